#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>

namespace tallowmark::testsite {

// A certificate authority made for one test run, and a server certificate it signed for
// 127.0.0.1, ::1 and localhost. Nothing is written to disk; the tests trust the authority
// explicitly.
struct TestCertificates {
  QSslCertificate authority;
  QSslCertificate server;
  QSslKey serverKey;

  // Throws std::runtime_error when OpenSSL fails.
  static TestCertificates generate();
};

} // namespace tallowmark::testsite
