// The normal form of a site's origin and the comparisons built on it.
#pragma once

#include <QString>

#include <optional>

namespace tallowmark::fill {

// scheme "://" host [":" port], the port only when it is not the scheme's default; "https://" is
// assumed when the text names no scheme. Only "http" and "https"; none for anything else.
std::optional<QString> normalizeOrigin(const QString &text);

// The URL's host, percent-decoded and lower-cased; empty when the URL cannot be parsed.
QString originHost(const QString &url);

// The URL's scheme in lower case; empty when the URL cannot be parsed.
QString originScheme(const QString &url);

// True when host is domain or lies below it (a whole label boundary, any case).
bool hostWithin(const QString &host, const QString &domain);

} // namespace tallowmark::fill
