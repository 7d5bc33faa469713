#include "fill/FillOrigin.h"

#include "fill/UriParser.h"

#include <QStringList>
#include <QUrl>

#include <arpa/inet.h>

namespace tallowmark::fill {

namespace {

// A label that browsers read as a number: decimal digits, or "0x" and hex digits.
bool isNumberLabel(QStringView label) {
  if (label.startsWith(u"0x", Qt::CaseInsensitive)) {
    for (QChar c : label.mid(2))
      if (!(c >= u'0' && c <= u'9') && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
        return false;
    return true;
  }
  if (label.isEmpty())
    return false;
  for (QChar c : label)
    if (c < u'0' || c > u'9')
      return false;
  return true;
}

std::optional<QString> canonicalIpv6(QString text) {
  if (text.startsWith(u'[') && text.endsWith(u']'))
    text = text.mid(1, text.size() - 2);
  const QByteArray latin = text.toLatin1();
  in6_addr addr{};
  if (latin.size() != text.size() || inet_pton(AF_INET6, latin.constData(), &addr) != 1)
    return std::nullopt;
  char out[INET6_ADDRSTRLEN] = {};
  // Printing the parsed bytes again leaves one spelling: "0:0:0:0:0:0:0:1" and "::1" both come out
  // as "::1".
  if (!inet_ntop(AF_INET6, &addr, out, sizeof out))
    return std::nullopt;
  return QString::fromLatin1(out);
}

std::optional<QString> canonicalIpv4(const QString &text) {
  const QByteArray latin = text.toLatin1();
  in_addr addr{};
  // inet_aton reads what a browser's address bar reads: "127.1", "0x7f.0.0.1", "0177.0.0.1".
  if (latin.size() != text.size() || inet_aton(latin.constData(), &addr) == 0)
    return std::nullopt;
  char out[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &addr, out, sizeof out))
    return std::nullopt;
  return QString::fromLatin1(out);
}

} // namespace

std::optional<QString> canonicalHost(const QString &host) {
  const QString decoded = decodedHost(host).toLower();
  if (decoded.isEmpty())
    return std::nullopt;
  if (decoded.contains(u':'))
    return canonicalIpv6(decoded);
  const QString ace = QString::fromLatin1(QUrl::toAce(decoded));
  if (ace.isEmpty())
    return std::nullopt;
  // Tested on the ACE form, where full-width digits have already become ASCII ones. A host such as
  // "example.2" ends in a number but does not parse as IPv4, so it yields none instead of passing
  // as a name.
  if (isAddressHost(ace))
    return canonicalIpv4(ace);
  return ace;
}

bool isAddressHost(const QString &host) {
  if (host.contains(u':'))
    return true;
  QStringView name(host);
  // One closing dot is ignored, so "127.0.0.1." still has "1" as its last label and counts as an
  // address.
  if (name.endsWith(u'.'))
    name.chop(1);
  const qsizetype dot = name.lastIndexOf(u'.');
  return isNumberLabel(dot < 0 ? name : name.mid(dot + 1));
}

std::optional<QString> normalizeOrigin(const QString &text) {
  QString trimmed = text.trimmed();
  if (trimmed.isEmpty())
    return std::nullopt;
  if (!trimmed.contains(QLatin1String("://")))
    trimmed.prepend(QLatin1String("https://"));
  const std::optional<ParsedUri> uri = parseUri(trimmed);
  if (!uri || uri->host.isEmpty())
    return std::nullopt;
  if (uri->scheme != QLatin1String("https") && uri->scheme != QLatin1String("http"))
    return std::nullopt;
  const std::optional<QString> canonical = canonicalHost(uri->host);
  if (!canonical)
    return std::nullopt;
  QString host = *canonical;
  // An IPv6 address keeps its brackets, so the port after it stays readable.
  if (host.contains(u':'))
    host = u'[' + host + u']';
  QString origin = uri->scheme + QLatin1String("://") + host;
  if (uri->port && *uri->port != defaultPort(uri->scheme))
    origin += u':' + QString::number(*uri->port);
  return origin;
}

QString originHost(const QString &url) {
  const std::optional<ParsedUri> uri = parseUri(url);
  return uri ? canonicalHost(uri->host).value_or(QString()) : QString();
}

QString originScheme(const QString &url) {
  const std::optional<ParsedUri> uri = parseUri(url);
  return uri ? uri->scheme : QString();
}

bool hostWithin(const QString &host, const QString &domain) {
  if (host.isEmpty() || domain.isEmpty())
    return false;
  const QString h = host.toLower();
  const QString d = domain.toLower();
  if (isAddressHost(h) || isAddressHost(d))
    return h == d;
  // The dot put before the domain guards the label boundary: "login.example.com" lies within
  // "example.com", "myexample.com" does not.
  return h == d || h.endsWith(u'.' + d);
}

} // namespace tallowmark::fill
