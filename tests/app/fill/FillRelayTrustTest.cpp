// A real process trusts a test relay's authority only through TALLOWMARK_TEST_RELAY_CA, and only
// in addition to verification. Its own program: the variable is read once, at the first request.
#include "fill/FillRelayClient.h"
#include "platform/http/HttpClient.h"

#include "HarnessRelayAuth.h"
#include "TestRelay.h"
#include "Waits.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tallowmark::fill;
using tallowmark::testrelay::TestRelay;

namespace {

// Both clients sign with this one fixed key, so a difference in outcome cannot come from the
// signature.
QCoro::Task<RelayHeaders> sign(QString method, QString path, qint64 time, QByteArray body) {
  const harness::RelayAuth a = harness::signRelayRequest(harness::Bytes(32, 3), method.toStdString(),
                                                         path.toStdString(), time, harness::Bytes(body.begin(), body.end()));
  RelayHeaders h;
  h.insert("x-tm-pub", QByteArray::fromStdString(a.pub));
  h.insert("x-tm-ts", QByteArray::fromStdString(a.ts));
  h.insert("x-tm-sig", QByteArray::fromStdString(a.sig));
  co_return h;
}

TEST(FillRelayTrust, TheEnvironmentAddsAnAuthority) {
  // Two relays with separate authorities; only the first one's is written to the file.
  TestRelay trusted, other;
  trusted.start();
  other.start();
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("ca.pem"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(trusted.certificates().authority.toPem());
  // Closing flushes the PEM text to disk, which has to happen before anything reads the file.
  file.close();
  qputenv("TALLOWMARK_TEST_RELAY_CA", path.toLocal8Bit());

  platform::http::HttpClient http;
  // Has to come after qputenv, or the variable would be read while still unset.
  http.addAuthorities(FillRelayClient::testRelayAuthorities());
  FillRelayClient good(trusted.url(), &http, sign);
  testsupport::waitFor(good.registerIdentity(std::nullopt, QByteArray(32, '\x01')));
  EXPECT_EQ(trusted.log().size(), 1);
  // Goes through the same HttpClient, so the added authority must not switch verification off for
  // other servers. The handshake fails, and this relay logs no request.
  FillRelayClient stranger(other.url(), &http, sign);
  EXPECT_THROW(testsupport::waitFor(stranger.registerIdentity(std::nullopt, QByteArray(32, '\x01'))),
               RelayNetworkError);
  EXPECT_TRUE(other.log().isEmpty());
}

} // namespace
