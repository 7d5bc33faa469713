#include "LoopbackHttps.h"

#include <QSslSocket>

namespace tallowmark::testsite {

QSslConfiguration serverConfiguration(const TestCertificates &certificates) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  configuration.setLocalCertificate(certificates.server);
  configuration.setPrivateKey(certificates.serverKey);
  configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
  return configuration;
}

QSslConfiguration clientConfiguration(const TestCertificates &certificates) {
  QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
  QList<QSslCertificate> trusted = configuration.caCertificates();
  trusted.append(certificates.authority);
  configuration.setCaCertificates(trusted);
  return configuration;
}

QByteArray reasonFor(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 204:
    return "No Content";
  case 206:
    return "Partial Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 409:
    return "Conflict";
  case 413:
    return "Payload Too Large";
  case 416:
    return "Range Not Satisfiable";
  case 500:
    return "Internal Server Error";
  case 503:
    return "Service Unavailable";
  default:
    return "Status";
  }
}

std::optional<RequestHead> requestHead(const QByteArray &buffer) {
  const qsizetype end = buffer.indexOf("\r\n\r\n");
  if (end < 0)
    return std::nullopt;
  RequestHead head;
  const QList<QByteArray> lines = buffer.left(end).split('\n');
  const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
  head.method = requestLine.value(0);
  head.target = requestLine.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0)
      head.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
  }
  head.bodyStart = end + 4;
  head.contentLength = head.headers.value("content-length", "0").toLongLong();
  return head;
}

} // namespace tallowmark::testsite
