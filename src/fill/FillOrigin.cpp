#include "fill/FillOrigin.h"

#include "fill/UriParser.h"

namespace tallowmark::fill {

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
  QString host = decodedHost(uri->host).toLower();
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
  return uri ? decodedHost(uri->host).toLower() : QString();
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
  return h == d || h.endsWith(u'.' + d);
}

} // namespace tallowmark::fill
