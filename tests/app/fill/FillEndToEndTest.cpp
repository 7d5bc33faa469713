// Browser fill on the wire, end to end: the test relay and the browser harness run as processes
// on loopback; this process plays the application with its relay client and the real core.
#include "fill/FillEncoding.h"
#include "fill/FillRelayClient.h"
#include "fill/OriginPolicy.h"
#include "fill/RelayException.h"
#include "platform/http/HttpClient.h"

#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Errors.h"
#include "ambrel/bindings/Operations.h"

#include "BuildPaths.h"
#include "RelayChild.h"
#include "Waits.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace tallowmark::fill;
using json = nlohmann::json;
using filltest::lineStartingWith;

namespace {

// Blocks until the coroutine has finished, so the tests read as plain sequences. The task is moved
// in because it has a single owner.
template <typename T> T run(QCoro::Task<T> task) {
  return testsupport::waitFor(std::move(task));
}

// A free coroutine: a coroutine lambda with captures is not safe with this compiler.
QCoro::Task<QByteArray> countedRead(int *reads, const QByteArray *secret) {
  // Both pointers are followed when the read runs, so a secret the test assigns later is the one
  // returned. What they point to has to outlive the signer.
  ++*reads;
  co_return *secret;
}

class FillEndToEnd : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // The test framework can run a suite's setup again when tests are repeated in one process; the
    // flag keeps the core from being initialized twice.
    static bool done = false;
    if (!done) {
      testsupport::waitFor(ambrel::CoreLib::instance().init());
      done = true;
    }
  }

  void SetUp() override {
    // A failed ASSERT inside start() only leaves start(). The wrapper ends the setup as well,
    // before a relay that is not running is asked for its address.
    ASSERT_NO_FATAL_FAILURE(m_relay.start(m_tmp.filePath(QStringLiteral("relay")), 90));
    m_relayUrl = m_relay.url();

    m_folder = m_tmp.filePath(QStringLiteral("identity"));
    m_id = filltest::generateIdentity(m_folder);
  }
  void TearDown() override {
    // The test authorities are set for the whole process and not for this fixture, so they are
    // cleared before the next test.
    platform::http::setTestAuthoritiesForTesting(std::nullopt);
    m_relay.stop();
  }

  QString caFile() const { return m_relay.caFile(); }
  QString stateFile() const { return m_tmp.filePath(QStringLiteral("browser.json")); }

  // Each call builds a new client around the fixture's shared HTTP client. The result holds a
  // pointer to it and must not outlive the fixture.
  FillRelayClient client() {
    const QByteArray primary = m_id.primary;
    SecretSource source = [primary]() -> QCoro::Task<QByteArray> { co_return primary; };
    return FillRelayClient(FillRelayClient::parseRelayUri(m_relayUrl), &m_client, ffiRelaySigner(source));
  }

  void startHarness(QProcess &p, QStringList args) {
    // Every harness run of a test uses the same state file, which is how a later request or
    // outcome process knows the pairing made by an earlier one.
    args << QStringLiteral("--ca") << caFile() << QStringLiteral("--state") << stateFile() << QStringLiteral("--timeout")
         << QStringLiteral("30");
    // Error output goes to the test's own stderr, which leaves stdout to the lines and the JSON
    // parsed here.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(testpaths::path(TM_HARNESS), args);
    ASSERT_TRUE(p.waitForStarted(10000));
  }

  json harnessJson(QProcess &p) {
    // The wait of 40 s is longer than the harness's own timeout of 30 s, so a stuck harness gives
    // up first and its exit code can be checked.
    EXPECT_TRUE(testsupport::processEnded(p, 40000));
    EXPECT_EQ(p.exitCode(), 0);
    // Exceptions are turned off for parsing: malformed output gives a discarded value.
    return json::parse(p.readAllStandardOutput().trimmed().toStdString(), nullptr, false);
  }

  // Pairs the harness with the identity; returns the browser's signing key.
  QByteArray pair() {
    QProcess harness;
    startHarness(harness, {QStringLiteral("pair"), QStringLiteral("--relay"), m_relayUrl});
    // The harness prints its offer and keeps running, so the application side of the pairing
    // happens while that process waits.
    const QString code = lineStartingWith(harness, QStringLiteral("code: "));
    EXPECT_TRUE(code.startsWith(QStringLiteral("tm-pair:")));
    const ambrel::ParsedOffer offer = run(ambrel::fill::fillParseOffer(code, systemNowSeconds()));
    EXPECT_EQ(offer.relay, m_relayUrl);
    // Computed from the offer and this identity before anything is posted. The harness works out
    // its own six digits, and the two are compared once it has the pairing envelope.
    const QString sas = run(ambrel::fill::fillPairingSas(offer, m_id.primary));
    FillRelayClient relay = client();
    // The identity is registered before the pairing is posted, so the relay already knows the
    // address and its key when the browser starts to use them.
    run(relay.registerIdentity(std::nullopt, m_id.keys.inboxKey));
    const ambrel::PairAccepted accepted =
        run(ambrel::fill::fillPairAccept(m_folder, offer, QStringLiteral("Alice"), QStringLiteral("Harness"),
                                         m_id.primary, m_id.encrypt, systemNowSeconds()));
    run(relay.postPairing(accepted.pairingEnvelope, offer.pairingId));
    EXPECT_EQ(lineStartingWith(harness, QStringLiteral("sas: ")), sas);
    EXPECT_EQ(sas.size(), 6);
    EXPECT_TRUE(testsupport::processEnded(harness, 20000));
    EXPECT_EQ(harness.exitCode(), 0);
    m_grantId = accepted.grantId;
    return offer.extSignPub;
  }

  // Waits for the next inbox item at the relay.
  InboxItem nextItem() {
    FillRelayClient relay = client();
    QList<InboxItem> items = run(relay.inbox(25));
    // Exactly one item is expected, so a request that was read earlier and handed out again would
    // fail here too.
    EXPECT_EQ(items.size(), 1);
    // value(0) gives a default item for an empty list, where first() would not be allowed.
    return items.value(0);
  }

  // Members are destroyed in reverse order, so the directory outlives the relay object whose files
  // lie in it.
  QTemporaryDir m_tmp;
  filltest::RelayChild m_relay;
  QString m_relayUrl, m_folder;
  filltest::CoreIdentity m_id;
  QByteArray m_grantId;
  QNetworkAccessManager m_http;
  platform::http::HttpClient m_client;
};

TEST_F(FillEndToEnd, PairRequestAnswerOutcome) {
  const QByteArray browserKey = pair();

  QProcess harness;
  startHarness(harness, {QStringLiteral("request"), QStringLiteral("--origin"), QStringLiteral("https://login.example.com"),
                         QStringLiteral("--rp-id"), QStringLiteral("example.com"), QStringLiteral("--code"),
                         QStringLiteral("42-17"), QStringLiteral("--codes"), QStringLiteral("08-93,42-17,61-25")});
  const InboxItem item = nextItem();
  EXPECT_EQ(item.kind, QStringLiteral("request"));
  // The header is read from the envelope alone, without a key. Opening the content below takes the
  // sender's signing key and this identity's encryption key.
  const ambrel::EnvelopeHeaderInfo header = run(ambrel::fill::fillEnvelopeHeader(item.env));
  EXPECT_EQ(header.contentType, QStringLiteral("application/vnd.tallowmark.fill-request+cbor"));
  EXPECT_EQ(header.recipient, m_id.keys.inboxKey);
  EXPECT_EQ(header.sender, browserKey);
  EXPECT_EQ(header.grantId, m_grantId);
  const ambrel::OpenedRequest request =
      run(ambrel::fill::fillOpenRequest(item.env, browserKey, m_id.encrypt, systemNowSeconds()));
  // The relay's reqId is the text form of the id sealed inside the envelope; the two have to
  // agree, since the answer is posted under the sealed one.
  EXPECT_EQ(b64u(request.requestId), item.reqId);
  EXPECT_EQ(request.origin, QStringLiteral("https://login.example.com"));
  EXPECT_EQ(request.code, QStringLiteral("42-17"));
  // An empty result means that the policy has no objection.
  EXPECT_FALSE(originPolicyProblem(request.origin, request.secondOrigin, request.thirdOrigin, request.site));
  const ambrel::FillDecision ok{QStringLiteral("ok"), std::nullopt, QStringLiteral("alice"), QStringLiteral("pw"),
                                std::nullopt, false};
  const QString sealed = run(ambrel::fill::fillSealResponse(request, ok, m_id.primary, systemNowSeconds()));
  FillRelayClient relay = client();
  run(relay.postResponse(sealed, request.requestId));

  // The first harness process has been waiting since it sent the request, and it can end only now
  // that the response is posted.
  const json answer = harnessJson(harness);
  EXPECT_EQ(answer["reqId"], item.reqId.toStdString());
  EXPECT_EQ(answer["decision"], "ok");
  EXPECT_EQ(answer["username"], "alice");
  EXPECT_EQ(answer["password"], "pw");

  QProcess report;
  startHarness(report, {QStringLiteral("outcome"), QStringLiteral("--req"), item.reqId, QStringLiteral("--outcome"),
                        QStringLiteral("filled")});
  EXPECT_EQ(harnessJson(report)["sent"], true);
  const InboxItem outcomeItem = nextItem();
  EXPECT_EQ(outcomeItem.kind, QStringLiteral("outcome"));
  const ambrel::OutcomeInfo outcome =
      run(ambrel::fill::fillOpenOutcome(outcomeItem.env, browserKey, m_id.encrypt, systemNowSeconds()));
  EXPECT_EQ(outcome.requestId, request.requestId);
  EXPECT_EQ(outcome.outcome, QStringLiteral("filled"));
}

// The signer reads the secret anew for every request: after the secret changes, the next
// request is signed with the new key (and the relay holds the address for the old one).
TEST_F(FillEndToEnd, SignerReadsTheSecretForEveryRequest) {
  int reads = 0;
  QByteArray secret = m_id.primary;
  // The lambda is not a coroutine itself; it only starts the free one with pointers to these
  // locals, which are declared before the client and so outlive it.
  SecretSource source = [&reads, &secret] { return countedRead(&reads, &secret); };
  FillRelayClient relay(FillRelayClient::parseRelayUri(m_relayUrl), &m_client, ffiRelaySigner(source));
  run(relay.registerIdentity(std::nullopt, m_id.keys.inboxKey));
  run(relay.inbox(0));
  // Two signed requests, registration and inbox, gave two reads. A signer that cached the secret
  // would have stopped at 1.
  EXPECT_EQ(reads, 2);
  QTemporaryDir other;
  // Only the primary secret is exchanged. The inbox key stays the same, so the relay sees a known
  // address signed with a different key.
  secret = run(ambrel::identity::generateIdentity(other.filePath(QStringLiteral("id")))).primarySecret;
  try {
    run(relay.registerIdentity(std::nullopt, m_id.keys.inboxKey));
    FAIL();
  } catch (const RelayException &e) {
    EXPECT_EQ(e.error(), QStringLiteral("bound-to-other-key"));
  }
  // The refused registration was signed too, so it counts as the third read.
  EXPECT_EQ(reads, 3);
}

// What the harness's negative generators send reaches the application and is refused there,
// by the core or by the origin policy.
TEST_F(FillEndToEnd, NegativeRequestsAreRefused) {
  const QByteArray browserKey = pair();
  struct Case {
    const char *kind;
    const char *problem; // the core's text, or the policy's when the core opens it
  } cases[] = {
      {"far-exp", "the envelope's lifetime is longer than 300 s"},
      {"rewrap", "the envelope does not open with this identity's key"},
      {"bad-codes", "the request is malformed: the code choices must be three distinct NN-NN codes including the code"},
      {"http-origin", "Insecure origin http://example.com (Tallowmark only fills on https)"},
      {"suffix-rpid", "Not a registrable domain: \"github.io\""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    QProcess harness;
    startHarness(harness, {QStringLiteral("request"), QStringLiteral("--no-wait"), QStringLiteral("--negative"),
                           QString::fromLatin1(c.kind)});
    EXPECT_EQ(harnessJson(harness)["sent"], true);
    // Each round has to take its own item off the relay, or the next round would find two.
    const InboxItem item = nextItem();
    QString problem;
    try {
      const ambrel::OpenedRequest r =
          run(ambrel::fill::fillOpenRequest(item.env, browserKey, m_id.encrypt, systemNowSeconds()));
      // If a request passes both checks the problem stays empty, and the comparison below fails
      // for that case.
      problem = originPolicyProblem(r.origin, r.secondOrigin, r.thirdOrigin, r.site).value_or(QString());
    } catch (const ambrel::CoreError &e) {
      problem = e.message();
    }
    EXPECT_EQ(problem, QString::fromUtf8(c.problem));
  }
}

} // namespace
