// The normal form of a site's origin and the comparisons built on it.
#pragma once

#include <QString>

#include <optional>

namespace tallowmark::fill {

// scheme "://" host [":" port], the port only when it is not the scheme's default; "https://" is
// assumed when the text names no scheme. Only "http" and "https"; none for anything else.
std::optional<QString> normalizeOrigin(const QString &text);

// The URL's host in its canonical form (below); empty when the URL or its host cannot be read.
QString originHost(const QString &url);

// The URL's scheme in lower case; empty when the URL cannot be parsed.
QString originScheme(const QString &url);

// The one form in which browser fill compares and shows a host: percent escapes decoded; an IPv4
// address in dotted decimal (also from the short, octal and hex forms browsers accept); an IPv6
// address in its compressed form, without brackets; a name in lower-case ACE form (UTS 46), so
// "еxample.com" in Cyrillic reads "xn--xample-2of.com". None for an empty host, a name that does
// not convert, and a name whose last label is a number but that is no IPv4 address.
std::optional<QString> canonicalHost(const QString &host);

// True for a text that names an address rather than a domain: an IPv6 address, or a host whose
// last label is a number (which browsers read as IPv4).
bool isAddressHost(const QString &host);

// True when host is domain or lies below it (a whole label boundary, any case). An address is
// within nothing but itself: "10.1.1.1" does not lie within "1.1".
bool hostWithin(const QString &host, const QString &domain);

} // namespace tallowmark::fill
