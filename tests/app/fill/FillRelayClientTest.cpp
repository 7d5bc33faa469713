/*
 * Runs FillRelayClient over TLS against a local TestRelay and compares what the relay logged with
 * what the client signed, returned or threw. The fixture starts the relay under /relay and makes
 * its certificate authority known before each test. A key must register before its inbox answers,
 * so most tests begin with registerAt, which becomes entry 0 of the log. They then queue faults
 * that shape later answers and make calls through waitFor, which passes on the coroutine's
 * exception. Test authorities and timeouts are static settings, so TearDown restores both.
 */
#include "fill/FillRelayClient.h"
#include "fill/RelayException.h"
#include "platform/http/HttpClient.h"

#include "HarnessRelayAuth.h"
#include "TestRelay.h"
#include "Waits.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QTimer>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tallowmark::fill;
using tallowmark::testrelay::Fault;
using tallowmark::testrelay::TestRelay;
using namespace std::chrono_literals;

namespace {

// One call to the signer: what the client asked to have signed, to be held against what the relay
// received.
struct Signed {
  QString method, path;
  QByteArray body;
};

class FillRelayClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    m_relay.setPathPrefix("/relay");
    m_relay.start();
    // m_client was constructed before SetUp runs, so these authorities have to take effect on a
    // client that already exists.
    platform::http::setTestAuthoritiesForTesting(QList<QSslCertificate>{m_relay.certificates().authority});
  }
  void TearDown() override {
    platform::http::setTestAuthoritiesForTesting(std::nullopt);
    // Done here and not at the end of the test that shortens them, because a fatal assertion
    // leaves the test body early and the short deadlines would reach later tests.
    FillRelayClient::setTimeoutsForTesting(std::nullopt, std::nullopt);
  }

  // Signs with the harness's relay authentication under a key of this test, recording each call.
  RelaySigner signer(harness::Bytes secret = harness::Bytes(32, 0x42)) {
    // The parameters live in the coroutine frame, but this and secret stay in the closure. Nothing
    // is awaited here; with a co_await, the closure would have to outlive the suspension.
    return [this, secret](QString method, QString path, qint64 time, QByteArray body) -> QCoro::Task<RelayHeaders> {
      // Recorded in call order, so m_signed[i] belongs to log entry i as long as each signed
      // request reaches the relay.
      m_signed.append({method, path, body});
      const harness::RelayAuth auth = harness::signRelayRequest(secret, method.toStdString(), path.toStdString(),
                                                                time, harness::Bytes(body.begin(), body.end()));
      RelayHeaders headers;
      headers.insert("x-tm-pub", QByteArray::fromStdString(auth.pub));
      headers.insert("x-tm-ts", QByteArray::fromStdString(auth.ts));
      headers.insert("x-tm-sig", QByteArray::fromStdString(auth.sig));
      co_return headers;
    };
  }
  // The default base ends in three slashes on purpose: the client has to cut them, or paths would
  // read /relay///v1/... and match neither the signature nor the log.
  FillRelayClient client(const QString &base = QStringLiteral("/relay///"),
                         harness::Bytes secret = harness::Bytes(32, 0x42)) {
    return FillRelayClient(m_relay.url(base), &m_client, signer(secret));
  }
  // Binds m_address to the client's key at the relay. Later calls under the same key are accepted;
  // another key gets a 409 for this address.
  void registerAt(FillRelayClient &c) {
    testsupport::waitFor(c.registerIdentity(std::nullopt, m_address));
  }
  // The path is given without the /relay prefix, although the log shows it with one, and its
  // beginning is enough: /v1/resp/ catches /v1/resp/AQL_.
  Fault fault(const char *path, int status, QByteArray body = {}) {
    Fault f;
    f.path = path;
    f.status = status;
    f.body = std::move(body);
    return f;
  }
  QList<QByteArray> loggedPaths() const {
    QList<QByteArray> paths;
    for (const auto &e : m_relay.log())
      paths.append(e.path);
    return paths;
  }

  // Declared before the client, so it is destroyed after it and still exists while the client
  // shuts down.
  TestRelay m_relay{60s};
  QNetworkAccessManager m_http;
  platform::http::HttpClient m_client;
  QList<Signed> m_signed;
  QByteArray m_address = QByteArray(32, '\x07');
};

TEST_F(FillRelayClientTest, PathsBodiesAndSignatures) {
  FillRelayClient c = client();
  EXPECT_EQ(c.prefix(), QStringLiteral("/relay"));
  registerAt(c);
  ASSERT_EQ(m_relay.log().size(), 1);
  const auto &reg = m_relay.log()[0];
  EXPECT_EQ(reg.path, "/relay/v1/push/register");
  EXPECT_EQ(reg.status, 200); // the relay verified the signature over this path and body
  // The whole text is compared, so key order and the lack of spaces count too. The 32 address
  // bytes become 43 characters once the padding is left off.
  EXPECT_EQ(reg.body, "{\"to\":\"" + QByteArray(32, '\x07').toBase64(QByteArray::Base64UrlEncoding |
                                                                      QByteArray::OmitTrailingEquals) +
                          "\",\"fcmToken\":null}");
  EXPECT_EQ(reg.headers.value("content-type"), "application/json");
  EXPECT_EQ(m_signed[0].path, QStringLiteral("/relay/v1/push/register"));
  // The signature covers the body's exact bytes, so the body must be serialised once and used for
  // both signing and sending.
  EXPECT_EQ(m_signed[0].body, reg.body);

  // A 204 carries no body and is read as an empty list, not as an error.
  EXPECT_TRUE(testsupport::waitFor(c.inbox(0)).isEmpty());
  const auto &poll = m_relay.log()[1];
  EXPECT_EQ(poll.method, "GET");
  EXPECT_EQ(poll.path, "/relay/v1/inbox");
  EXPECT_EQ(poll.query, "wait=0");
  EXPECT_EQ(poll.status, 204);
  EXPECT_FALSE(poll.headers.contains("content-type"));
  EXPECT_TRUE(poll.body.isEmpty());
  EXPECT_EQ(m_signed[1].path, QStringLiteral("/relay/v1/inbox")); // without the query
  EXPECT_TRUE(m_signed[1].body.isEmpty());

  testsupport::waitFor(c.postResponse(QStringLiteral("tme1.a.b.c"), QByteArray("\x01\x02\xff", 3)));
  // The bytes 01 02 ff are AQL/ in plain base64. The URL alphabet turns the slash into an
  // underscore, which keeps the id a single path segment.
  EXPECT_EQ(m_relay.log()[2].path, "/relay/v1/resp/AQL_");
  EXPECT_EQ(m_relay.log()[2].body, "{\"env\":\"tme1.a.b.c\"}");
  testsupport::waitFor(c.postPairing(QStringLiteral("tme1.p"), QByteArray("\xfb", 1)));
  // The byte fb gives +w== in plain base64; here the plus becomes a minus and the padding goes.
  EXPECT_EQ(m_relay.log()[3].path, "/relay/v1/pair/-w");
  testsupport::waitFor(c.handover(QByteArray(32, '\x09'), QByteArray(32, '\x08')));
  EXPECT_EQ(m_relay.log()[4].path, "/relay/v1/push/handover");
  // The body's order is the reverse of the arguments: the second argument, bytes of 08, is the
  // address in "to" (CAgI...), and the first, bytes of 09, is the new key (CQkJ...).
  EXPECT_TRUE(m_relay.log()[4].body.startsWith("{\"to\":\"CAgI"));
  EXPECT_TRUE(m_relay.log()[4].body.contains("\",\"newPub\":\"CQkJ"));
}

TEST_F(FillRelayClientTest, WaitIsClampedAndChoosesTheTimeout) {
  // The wait is held to 0..25, so -5 is sent as 0 and 40 as 25. A wait of 0 has the 20 s deadline,
  // a longer one 35 s, which leaves 10 s beyond the longest wait the relay is asked for.
  struct Case {
    int wait;
    const char *query;
    std::chrono::milliseconds timeout;
  } cases[] = {{-5, "wait=0", 20s}, {0, "wait=0", 20s}, {1, "wait=1", 35s}, {25, "wait=25", 35s}, {40, "wait=25", 35s}};
  FillRelayClient c = client();
  registerAt(c);
  for (const Case &k : cases) {
    // inboxTimeout is given the raw value here, so it has to cope with -5 and 40 itself.
    EXPECT_EQ(FillRelayClient::inboxTimeout(k.wait), k.timeout) << k.wait;
    // The relay's answer ends the long poll at once.
    m_relay.addFault(fault("/v1/inbox", 204));
    testsupport::waitFor(c.inbox(k.wait));
    EXPECT_EQ(m_relay.log().last().query, k.query) << k.wait;
  }
}

TEST_F(FillRelayClientTest, DeadlinesAbortForTheAnswerAndForTheBody) {
  FillRelayClient c = client();
  // Registered under the ordinary deadlines: a loaded machine may take longer than the short
  // ones below to set up the connection.
  registerAt(c);
  // The long poll's deadline well above the delay: a new TLS connection on a loaded machine.
  FillRelayClient::setTimeoutsForTesting(300ms, 1500ms);
  Fault slow = fault("/v1/inbox", 204);
  // 600 ms lies between the two deadlines: the same fault times out inbox(0) at 300 ms and lets
  // inbox(3) finish within 1500 ms.
  slow.delay = 600ms;
  m_relay.addFault(slow);
  try {
    testsupport::waitFor(c.inbox(0));
    FAIL() << "no time-out";
  } catch (const RelayNetworkError &e) {
    EXPECT_TRUE(e.timedOut());
    EXPECT_EQ(QString::fromUtf8(e.what()), "the relay 127.0.0.1 did not answer within 0.3 s");
  }
  m_relay.addFault(slow); // the long poll's deadline is longer
  EXPECT_TRUE(testsupport::waitFor(c.inbox(3)).isEmpty());

  Fault trickle = fault("/v1/resp/", 201, {});
  // A deadline that restarted with each byte received would not run out here.
  trickle.trickle = 50ms; // data keeps coming, so only a real deadline ends it
  m_relay.addFault(trickle);
  QElapsedTimer clock;
  clock.start();
  try {
    testsupport::waitFor(c.postResponse(QStringLiteral("e"), QByteArray("r")));
    FAIL() << "no time-out";
  } catch (const RelayNetworkError &e) {
    // The head came in time: the body had the whole exchange's time, and the text says so.
    EXPECT_EQ(QString::fromUtf8(e.what()), "the relay 127.0.0.1 did not finish its answer within 0.6 s");
  }
  // Leaves room for a slow machine while still showing that the call ended by its deadline and not
  // with the trickle.
  EXPECT_LT(clock.elapsed(), 3000);
}

TEST_F(FillRelayClientTest, InboxKeepsWellFormedItemsOnly) {
  FillRelayClient c = client();
  registerAt(c);
  // Of the five entries r1 and r4 stay. The second r-item has no env, the outcome has a number as
  // reqId, and "junk" is no object. An unfamiliar kind is no reason to drop an item; that is left
  // to the caller.
  m_relay.addFault(fault("/v1/inbox", 200,
                         R"({"items":[{"kind":"request","reqId":"r1","env":"e1"},{"kind":"request","reqId":"r2"},)"
                         R"({"kind":"outcome","reqId":7,"env":"e3"},"junk",{"kind":"other","reqId":"r4","env":"e4"}]})"));
  const QList<InboxItem> items = testsupport::waitFor(c.inbox(0));
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0], (InboxItem{QStringLiteral("request"), QStringLiteral("r1"), QStringLiteral("e1")}));
  EXPECT_EQ(items[1].kind, QStringLiteral("other"));

  // Each of these is valid JSON of the wrong shape: items that is no array, no items at all, and
  // an array at the top. That is a RelayException with bad-body; text that does not parse is a
  // FormatError, as below.
  for (const char *body : {R"({"items":5})", R"({"x":[]})", R"([1,2])"}) {
    m_relay.addFault(fault("/v1/inbox", 200, body));
    try {
      testsupport::waitFor(c.inbox(0));
      // Unlike FAIL, this does not leave the test, so the remaining bodies are still tried.
      ADD_FAILURE() << body;
    } catch (const RelayException &e) {
      EXPECT_EQ(e.status(), 200);
      EXPECT_EQ(e.error(), QStringLiteral("bad-body"));
    }
  }
  m_relay.addFault(fault("/v1/inbox", 200, "not json"));
  EXPECT_THROW(testsupport::waitFor(c.inbox(0)), FormatError);
}

TEST_F(FillRelayClientTest, InboxLongPollAnswersWhenAnItemLands) {
  FillRelayClient c = client();
  registerAt(c);
  // The timer fires in the event loop that waitFor runs, so the item lands while the poll is being
  // held.
  QTimer::singleShot(200ms, &m_relay, [this] {
    m_relay.send(QString::fromLatin1(m_address.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)),
                 {QStringLiteral("request"), QStringLiteral("q1"), QStringLiteral("tme1.x")});
  });
  QElapsedTimer clock;
  clock.start();
  const QList<InboxItem> items = testsupport::waitFor(c.inbox(20));
  // Far below the 20 s asked for, so it was the item that ended the poll.
  EXPECT_LT(clock.elapsed(), 5000);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].reqId, QStringLiteral("q1"));
}

TEST_F(FillRelayClientTest, ErrorsNameTheRelaysCode) {
  // The code is the body's "error" if that is a string; otherwise it is http- and the status, as
  // with the number 5, the text oops or an empty body. Even a 200 is an error for this call, and
  // its "error" string is used in the same way.
  struct Case {
    int status;
    const char *body;
    const char *error;
  } cases[] = {
      {500, R"({"error":5})", "http-500"},
      {500, "oops", "http-500"},
      {409, R"({"error":"bound-to-other-key"})", "bound-to-other-key"},
      {404, "", "http-404"},
      {200, "{}", "http-200"},         // 201 is due
      {200, R"({"error":"x"})", "x"},
  };
  FillRelayClient c = client();
  registerAt(c);
  for (const Case &k : cases) {
    m_relay.addFault(fault("/v1/resp/", k.status, k.body));
    try {
      testsupport::waitFor(c.postResponse(QStringLiteral("e"), QByteArray("r")));
      ADD_FAILURE() << k.body;
    } catch (const RelayException &e) {
      EXPECT_EQ(e.status(), k.status);
      EXPECT_EQ(e.error(), QString::fromLatin1(k.error));
      EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("relay %1 %2").arg(k.status).arg(k.error));
    }
  }
  // The relay's own refusals: an inbox of an unregistered key, an address bound to another key.
  FillRelayClient stranger = client(QStringLiteral("/relay"), harness::Bytes(32, 0x43));
  try {
    testsupport::waitFor(stranger.inbox(0));
    ADD_FAILURE();
  } catch (const RelayException &e) {
    EXPECT_EQ(e.status(), 403);
  }
  try {
    testsupport::waitFor(stranger.registerIdentity(std::nullopt, m_address));
    ADD_FAILURE();
  } catch (const RelayException &e) {
    EXPECT_EQ(e.status(), 409);
    EXPECT_EQ(e.error(), QStringLiteral("bound-to-other-key"));
  }
}

TEST_F(FillRelayClientTest, RedirectsAreNotFollowed) {
  FillRelayClient c = client();
  Fault redirect = fault("/v1/push/register", 302);
  // The target is on the same relay, so a followed redirect would show in its log.
  redirect.redirect = m_relay.url(QStringLiteral("/relay/v1/elsewhere")).toEncoded();
  m_relay.addFault(redirect);
  try {
    registerAt(c);
    FAIL();
  } catch (const RelayException &e) {
    EXPECT_EQ(e.status(), 302);
    EXPECT_EQ(e.error(), QStringLiteral("http-302"));
  }
  QEventLoop pause; // let a follow-up request, if any were made, reach the relay
  QTimer::singleShot(200ms, &pause, &QEventLoop::quit);
  pause.exec();
  EXPECT_FALSE(loggedPaths().contains("/relay/v1/elsewhere"));
  EXPECT_EQ(m_relay.log().size(), 1);
}

TEST_F(FillRelayClientTest, AnswersAreReadUpToTheirLimit) {
  FillRelayClient c = client();
  registerAt(c);
  // One byte above the limit fails and exactly the limit passes. The body is nothing but spaces,
  // so an accepted 201 is not parsed as JSON.
  m_relay.addFault(fault("/v1/pair/", 201, QByteArray(platform::http::kDefaultMaxBodyBytes + 1, ' ')));
  EXPECT_THROW(testsupport::waitFor(c.postPairing(QStringLiteral("e"), QByteArray("p"))), FormatError);
  m_relay.addFault(fault("/v1/pair/", 201, QByteArray(platform::http::kDefaultMaxBodyBytes, ' ')));
  testsupport::waitFor(c.postPairing(QStringLiteral("e"), QByteArray("p")));

  // The inbox has a limit of its own, kMaxInboxBytes, and these 900 KiB fit in it. The unfamiliar
  // "pad" key is ignored.
  QByteArray big = R"({"items":[],"pad":")" + QByteArray(900 * 1024, 'a') + R"("})";
  m_relay.addFault(fault("/v1/inbox", 200, big));
  EXPECT_TRUE(testsupport::waitFor(c.inbox(0)).isEmpty());
  m_relay.addFault(fault("/v1/inbox", 200, QByteArray(FillRelayClient::kMaxInboxBytes + 1, ' ')));
  EXPECT_THROW(testsupport::waitFor(c.inbox(0)), FormatError);
}

TEST_F(FillRelayClientTest, TlsIsVerified) {
  // Takes back what SetUp installed, so the relay's certificate no longer leads to a known
  // authority. The connection fails before any request is sent, which is why the log stays empty.
  platform::http::setTestAuthoritiesForTesting(std::nullopt);
  FillRelayClient c = client();
  EXPECT_THROW(registerAt(c), RelayNetworkError);
  EXPECT_TRUE(m_relay.log().isEmpty());
}

TEST_F(FillRelayClientTest, RelayRefusesRepeatedHeadersAndLargeBodies) {
  FillRelayClient c = client();
  registerAt(c);
  // Replay the logged registration byte for byte: same headers, same body.
  const auto first = m_relay.log()[0];
  // Ignores what it is asked to sign and hands out the old headers. They still fit, because the
  // path and the address, and so the body, are the same; with another body the relay would see a
  // wrong signature and not a repeat.
  RelaySigner replay = [first](QString, QString, qint64, QByteArray) -> QCoro::Task<RelayHeaders> {
    RelayHeaders h;
    for (const char *name : {"x-tm-pub", "x-tm-ts", "x-tm-sig"})
      h.insert(name, first.headers.value(name));
    co_return h;
  };
  FillRelayClient replayer(m_relay.url(QStringLiteral("/relay")), &m_client, replay);
  try {
    testsupport::waitFor(replayer.registerIdentity(std::nullopt, m_address));
    FAIL();
  } catch (const RelayException &e) {
    EXPECT_EQ(e.status(), 401);
    EXPECT_EQ(e.error(), QStringLiteral("replayed"));
  }
  try {
    // 133,120 characters: the client sends them without a size check of its own, and the relay
    // refuses them.
    testsupport::waitFor(c.postResponse(QString(130 * 1024, u'e'), QByteArray("r")));
    FAIL();
  } catch (const RelayException &e) {
    EXPECT_EQ(e.status(), 413);
  }
}

} // namespace
