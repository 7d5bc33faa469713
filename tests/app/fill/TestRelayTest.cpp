// The test relay's own rules, as the application's relay client and an extension see them.
#include "fill/FillRelayClient.h"
#include "fill/RelayException.h"
#include "platform/http/HttpClient.h"

#include "HarnessRelayAuth.h"
#include "TestRelay.h"
#include "Waits.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tallowmark::fill;
using tallowmark::testrelay::TestRelay;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Runs the relay inside the test process on a clock that the tests move by hand, so expiry and
// stale signatures need no real waiting. Signed calls go through client(), unsigned ones through
// plain().
class TestRelayRules : public ::testing::Test {
protected:
  void SetUp() override {
    // The clock reads m_now at each call, so adding to m_now moves the relay and the signers made
    // by client() together.
    m_relay.setClock([this] { return m_now; });
    m_relay.start();
    platform::http::setTestAuthoritiesForTesting(QList<QSslCertificate>{m_relay.certificates().authority});
  }
  // The trusted authorities are a setting of the whole process, so they are reset here to keep one
  // test's authority from carrying over into the next.
  void TearDown() override { platform::http::setTestAuthoritiesForTesting(std::nullopt); }

  // The secret is the key byte repeated 32 times, so equal numbers give the same identity and
  // different numbers give rivals. The signer ignores the time it is handed and signs m_now
  // instead. It holds a pointer to the fixture, so a client must not be used after its test.
  FillRelayClient client(uint8_t key) {
    const harness::Bytes secret(32, key);
    RelaySigner signer = [this, secret](QString method, QString path, qint64, QByteArray body) -> QCoro::Task<RelayHeaders> {
      const harness::RelayAuth a = harness::signRelayRequest(secret, method.toStdString(), path.toStdString(), m_now,
                                                             harness::Bytes(body.begin(), body.end()));
      RelayHeaders h;
      h.insert("x-tm-pub", QByteArray::fromStdString(a.pub));
      h.insert("x-tm-ts", QByteArray::fromStdString(a.ts));
      h.insert("x-tm-sig", QByteArray::fromStdString(a.sig));
      co_return h;
    };
    return FillRelayClient(m_relay.url(), &m_client, signer);
  }

  // A plain request as an extension or a test makes it.
  std::pair<int, QByteArray> plain(const QByteArray &method, const QString &path, const QByteArray &body = {}) {
    QNetworkRequest request(m_relay.url(path));
    request.setSslConfiguration(m_relay.clientConfiguration());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = method == "GET" ? m_http.get(request) : m_http.post(request, body);
    // The request is asynchronous, so a local event loop runs until it has finished. Without an
    // HTTP answer the status attribute is unset and the returned status is 0.
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return {status, answer};
  }

  // Turns a relay refusal into its HTTP status, with 0 for success. Other exceptions pass through
  // and fail the test.
  int relayError(QCoro::Task<void> task) {
    try {
      testsupport::waitFor(std::move(task));
      return 0;
    } catch (const RelayException &e) {
      return e.status();
    }
  }

  TestRelay m_relay{60s};
  QNetworkAccessManager m_http;
  platform::http::HttpClient m_client;
  // A fixed start keeps the arithmetic exact. The late signer further down repeats this number, so
  // the two must stay equal.
  qint64 m_now = 1700000000;
  QByteArray m_address = QByteArray(32, '\x05'), m_newAddress = QByteArray(32, '\x06');
};

TEST_F(TestRelayRules, BindingsAreFirstComeAndExpire) {
  m_relay.setBindingLifetime(100);
  FillRelayClient a = client(1), b = client(2);
  testsupport::waitFor(a.registerIdentity(std::nullopt, m_address));
  EXPECT_EQ(relayError(b.registerIdentity(std::nullopt, m_address)), 409);
  EXPECT_EQ(relayError(a.registerIdentity(std::nullopt, m_address)), 0); // renewing one's own
  // One second past the lifetime of 100 s, counted from the renewal just above, which happened at
  // the same m_now as the first registration.
  m_now += 101;
  EXPECT_EQ(relayError(b.registerIdentity(std::nullopt, m_address)), 0);
  // The signature of a is still good and current, but its binding has lapsed and b holds the
  // address now, so the answer is 403 and not 401.
  try {
    testsupport::waitFor(a.inbox(0));
    FAIL();
  } catch (const RelayException &e) {
    EXPECT_EQ(e.status(), 403);
  }
}

TEST_F(TestRelayRules, HandoverForwardsTheOldAddress) {
  FillRelayClient before = client(1), after = client(2);
  testsupport::waitFor(before.registerIdentity(std::nullopt, m_address));
  // The public key belongs to the secret of client(2), 32 bytes of 2. That is how the handover
  // reaches `after`, which never registers itself.
  const harness::Bytes key = harness::ed25519Public(harness::Bytes(32, 2));
  const QByteArray newPub(reinterpret_cast<const char *>(key.data()), qsizetype(key.size()));
  testsupport::waitFor(before.handover(newPub, m_newAddress));
  // The address goes into the URL path, hence the URL-safe Base64 alphabet without padding.
  const QString oldAddress = QString::fromLatin1(m_address.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  EXPECT_EQ(plain("POST", QStringLiteral("/v1/send/") + oldAddress, R"({"kind":"request","reqId":"r","env":"e"})").first, 201);
  const QList<InboxItem> items = testsupport::waitFor(after.inbox(0));
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].env, QStringLiteral("e"));
}

TEST_F(TestRelayRules, OneEnvelopePerIdAndTimeWindow) {
  FillRelayClient a = client(1);
  testsupport::waitFor(a.registerIdentity(std::nullopt, m_address));
  testsupport::waitFor(a.postResponse(QStringLiteral("first"), QByteArray("id")));
  EXPECT_EQ(relayError(a.postResponse(QStringLiteral("second"), QByteArray("id"))), 409);
  // aWQ is "id" in unpadded Base64, the id both responses were posted under. Reading back "first"
  // shows that the refused second post did not replace it.
  const auto [status, body] = plain("GET", QStringLiteral("/v1/resp/aWQ?wait=0"));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(json::parse(body.toStdString())["env"], "first");
  EXPECT_EQ(plain("GET", QStringLiteral("/v1/resp/aWQ?wait=0")).first, 204); // handed out once

  // A signature made more than 300 s away from the relay's time is refused.
  m_now += 301;
  // A client from client() would sign the advanced time and be accepted, so this signer stays at
  // 1700000000 while the relay is at 1700000301. The secret is that of the registered client a,
  // which leaves the time as the reason for the 401.
  FillRelayClient late(
      m_relay.url(), &m_client,
      [](QString method, QString path, qint64, QByteArray body) -> QCoro::Task<RelayHeaders> {
        const harness::RelayAuth x =
            harness::signRelayRequest(harness::Bytes(32, 1), method.toStdString(), path.toStdString(),
                                      1700000000, harness::Bytes(body.begin(), body.end()));
        co_return RelayHeaders{{"x-tm-pub", QByteArray::fromStdString(x.pub)},
                               {"x-tm-ts", QByteArray::fromStdString(x.ts)},
                               {"x-tm-sig", QByteArray::fromStdString(x.sig)}};
      });
  try {
    testsupport::waitFor(late.inbox(0));
    FAIL();
  } catch (const RelayException &e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.error(), QStringLiteral("stale-ts"));
  }
}

TEST_F(TestRelayRules, TestRoutesOverHttp) {
  // The fault's path is shorter than /v1/send/x and still applies to it. With a count of 1 it is
  // used up by the first send, so the same request then gets 201.
  EXPECT_EQ(plain("POST", QStringLiteral("/_test/fault"), R"({"path":"/v1/send/","status":503,"body":"{\"error\":\"down\"}","count":1})").first, 200);
  const auto [status, body] = plain("POST", QStringLiteral("/v1/send/x"), R"({"kind":"request","reqId":"r","env":"e"})");
  EXPECT_EQ(status, 503);
  EXPECT_EQ(body, R"({"error":"down"})");
  EXPECT_EQ(plain("POST", QStringLiteral("/v1/send/x"), R"({"kind":"request","reqId":"r","env":"e"})").first, 201);
  const json log = json::parse(plain("GET", QStringLiteral("/_test/log")).second.toStdString());
  ASSERT_EQ(log["entries"].size(), 4u); // the fault, two sends, this log request
  EXPECT_EQ(log["entries"][1]["status"], 503);
  EXPECT_EQ(log["entries"][2]["path"], "/v1/send/x");
  EXPECT_EQ(plain("POST", QStringLiteral("/_test/reset")).first, 200);
  // The single entry is this log request itself, so the reset leaves no entry of its own.
  const json after = json::parse(plain("GET", QStringLiteral("/_test/log")).second.toStdString());
  EXPECT_EQ(after["entries"].size(), 1u);
}

} // namespace
