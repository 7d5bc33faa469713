/*
 * Builds the TLS settings for both ends of a loopback connection, each starting from Qt's default
 * configuration.
 */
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
  // The authority is appended to the existing list because setCaCertificates replaces the whole
  // list, and the default authorities would otherwise be lost.
  QList<QSslCertificate> trusted = configuration.caCertificates();
  trusted.append(certificates.authority);
  configuration.setCaCertificates(trusted);
  return configuration;
}

} // namespace tallowmark::testsite
