// The tolerant URI reader of browser fill: what an origin or relay address names, or nothing
// when the text is not a well-formed URI.
#pragma once

#include <QString>

#include <optional>

namespace tallowmark::fill {

struct ParsedUri {
  QString scheme; // lower case; empty for a reference without one
  QString host;   // lower case, percent escapes kept, a Unicode name in ACE form, no brackets; may be empty
  std::optional<int> port; // an explicit port, 0..65535
  QString path;            // everything from the first "/" after the authority to "?" or "#"
  QString query;           // without "?"
};

// RFC 3986 syntax: scheme ":" ["//" authority] path ["?" query] ["#" fragment]. The authority
// is [userinfo "@"] host [":" port] with a bracketed IPv6 address or a registered name of
// unreserved, sub-delimiter, percent-escape and non-ASCII characters. None for anything
// malformed: a bad scheme, control or space characters, a broken escape, a bad port or host, a
// non-ASCII name that has no ACE form.
std::optional<ParsedUri> parseUri(const QString &text);

// The host with its percent escapes decoded as UTF-8; the host as given when that fails.
QString decodedHost(const QString &host);

// 80 for "http", 443 for every other scheme.
int defaultPort(const QString &scheme);

} // namespace tallowmark::fill
