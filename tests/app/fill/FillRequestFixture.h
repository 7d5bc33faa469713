// Browser fill requests against the test relay and the browser harness as processes: this
// process plays the application with the request handling, the real core, the login vault and
// the browser registry of one identity folder.
#pragma once

#include "fill/BrowserRegistry.h"
#include "fill/FillEncoding.h"
#include "fill/FillRelayClient.h"
#include "fill/FillRequests.h"
#include "fill/VaultStore.h"
#include "platform/http/HttpClient.h"

#include "activity/ActivityStore.h"
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Operations.h"
#include "platform/Clock.h"

#include "BuildPaths.h"
#include "ClockTestSupport.h"
#include "RelayChild.h"
#include "Waits.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <memory>

// Texts in failure messages as text.
inline void PrintTo(const QString &text, std::ostream *os) {
  *os << '"' << text.toStdString() << '"';
}

namespace fillreqtest {

using namespace tallowmark;
using namespace tallowmark::fill;
using json = nlohmann::json;

// The secret is taken by value so that it lives in the coroutine frame; a reference could dangle
// if the caller's copy went away before the task is done.
inline QCoro::Task<QByteArray> secretOf(QByteArray secret) {
  co_return secret;
}

// Neither override is a coroutine itself: the member is copied at the call, so the returned task
// does not depend on this object, and each secret can be asked for any number of times.
class FixedSecrets : public FillSecrets {
public:
  FixedSecrets(QByteArray primary, QByteArray encrypt) : m_primary(std::move(primary)), m_encrypt(std::move(encrypt)) {}
  QCoro::Task<QByteArray> primary() override { return secretOf(m_primary); }
  QCoro::Task<QByteArray> encrypt() override { return secretOf(m_encrypt); }

private:
  QByteArray m_primary, m_encrypt;
};

inline QCoro::Task<ambrel::FillKeys> keysOf(ambrel::FillKeys keys) {
  co_return keys;
}

// Wraps a choice that is already made, so that a scripted answer has the same type as a held one.
inline QCoro::Task<FillChoice> choiceOf(FillChoice choice) {
  co_return choice;
}

// Ends once the shared outcome is delivered. The pointer is held by value, which keeps the outcome
// alive while the coroutine is suspended, and several prompts can wait on the same one.
inline QCoro::Task<FillChoice> neverAnswered(std::shared_ptr<SharedOutcome<FillChoice>> release) {
  co_return co_await awaitShared(release);
}

// Answers each prompt with the script's choice; a held decider waits until released.
class ScriptedDecider : public FillDecider {
public:
  // Denies by default, so a test that sets no script cannot let a fill through by accident.
  std::function<FillChoice(const FillPrompt &)> script = [](const FillPrompt &) {
    return FillChoice::of(FillChoiceKind::deny);
  };
  // Null means that the script answers. While it is set the script is not called at all.
  std::shared_ptr<SharedOutcome<FillChoice>> hold;
  QList<FillPrompt> prompts;

  // Runs as a plain function, so the prompt is noted and the script called before any task is
  // awaited. Held prompts are noted too, which lets a test see a prompt that has no answer yet.
  QCoro::Task<FillChoice> decide(FillPrompt prompt) override {
    prompts.append(prompt);
    if (hold)
      return neverAnswered(hold);
    return choiceOf(script(prompt));
  }
};

using filltest::lineStartingWith;

// The grant is a snapshot from the time of pairing; the current status has to be read from the
// registry.
struct Browser {
  QString state; // the harness's state file
  BrowserGrant grant;
};

// Relay and harness are separate processes, while the application's side runs on this process's
// event loop. Helpers that wait for another process therefore have to keep that loop turning.
class FillRequestFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // These stores are shared by the whole process, so whatever an earlier test left is dropped
    // before anything here takes a reference to them.
    tallowmark::testing::clearPrefs();
    ActivityStore::instance().resetForTesting();
    testsupport::waitFor(ActivityStore::instance().load());
    VaultStore::resetForTesting();
    BrowserRegistry::resetForTesting();

    // A relay that fails to start ends SetUp here with requests still null; TearDown runs all the
    // same, and resetting a null pointer does nothing.
    ASSERT_NO_FATAL_FAILURE(m_relay.start(m_tmp.filePath(QStringLiteral("relay")), 240));
    relayUrl = m_relay.url();

    folder = m_tmp.filePath(QStringLiteral("identity"));
    const filltest::CoreIdentity id = filltest::generateIdentity(folder);
    m_primary = id.primary;
    m_encrypt = id.encrypt;
    keys = id.keys;

    vault.identityId = QStringLiteral("id-1");
    vault.dir = folder;
    vault.nickname = QStringLiteral("Alice");
    vault.secrets = std::make_shared<FixedSecrets>(m_primary, m_encrypt);
    // A plain pointer into the per-folder stores, so it is taken after the reset above and not
    // before.
    vault.store = &VaultStore::forDir(folder);
    run(registry().ensureLoaded());

    FillRequestEnv env;
    // The keys are copied into the closure; the other callbacks capture this fixture and must not
    // run after it is gone.
    const ambrel::FillKeys k = keys;
    env.keysFor = [k](FillVault) { return keysOf(k); };
    env.client = [this](const FillVault &, const QString &relay) { return clientFor(relay); };
    env.notify = [this] { ++notified; };
    env.onError = [this](const QString &m) { errors.append(m); };
    env.onSuspended = [this](const BrowserGrant &g) { suspended.append(g.grantId); };
    requests = std::make_unique<FillRequests>(env);
    // The decider is shared with the fixture, so a test can change its script or hold after SetUp.
    requests->decider = decider;
  }

  // The request handling goes first, because its callbacks write to the fixture's members and its
  // clients use the relay that is stopped below.
  void TearDown() override {
    requests.reset();
    platform::http::setTestAuthoritiesForTesting(std::nullopt);
    Clock::instance().clearNowForTesting();
    m_relay.stop();
    ActivityStore::instance().resetForTesting();
  }

  template <typename T> static T run(QCoro::Task<T> task) { return testsupport::waitFor(std::move(task)); }

  QString caFile() const { return m_relay.caFile(); }
  BrowserRegistry &registry() { return BrowserRegistry::forDir(folder); }
  VaultStore &store() { return VaultStore::forDir(folder); }

  // A client that notes every path it signs, so a test can tell what was sent to the relay.
  FillRelayClient clientFor(const QString &relay) {
    // The signer asks for the secret through a task at its own time, so the closure carries its
    // own copy.
    const RelaySigner real = ffiRelaySigner([p = m_primary] { return secretOf(p); });
    QStringList *paths = &sentPaths;
    // The path is noted before the real signer runs, so a request counts even when signing or
    // sending then fails. The list is reached by pointer, so no client may outlive the fixture.
    RelaySigner noting = [real, paths](QString method, QString path, qint64 time, QByteArray body) {
      paths->append(method + u' ' + path);
      return real(method, path, time, body);
    };
    return FillRelayClient(FillRelayClient::parseRelayUri(relay), &m_client, noting);
  }
  // Counts signed attempts since the last pairing, not arrivals; relayResponses gives the relay's
  // view. The path may have a prefix before /v1/resp/.
  int responsesSent() const {
    return int(std::count_if(sentPaths.begin(), sentPaths.end(),
                             [](const QString &p) { return p.startsWith(QLatin1String("POST")) && p.contains(QLatin1String("/v1/resp/")); }));
  }

  // Answers the relay's own log names as POSTs to its answer path.
  int relayResponses() {
    QNetworkRequest request(QUrl(relayUrl + QStringLiteral("_test/log")));
    request.setSslConfiguration(m_relay.clientTls());
    QNetworkReply *reply = m_http.get(request);
    QDeadlineTimer deadline(10000);
    // The reply only advances while events are processed. After 10 seconds the loop gives up, and
    // a body that is not JSON makes the value call below throw instead of passing for a count of
    // zero.
    while (!reply->isFinished() && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const json log = json::parse(reply->readAll().toStdString(), nullptr, false);
    reply->deleteLater();
    int count = 0;
    for (const json &e : log.value("entries", json::array())) {
      // Searching backwards from position 0 is a prefix test: "/v1/resp/x" gives 0 and counts,
      // "/fill/v1/resp/x" does not.
      if (e.value("method", std::string()) == "POST" && e.value("path", std::string()).rfind("/v1/resp/", 0) == 0)
        ++count;
    }
    return count;
  }

  void startHarness(QProcess &p, const QString &state, QStringList args) {
    args << QStringLiteral("--ca") << caFile() << QStringLiteral("--state") << state << QStringLiteral("--timeout")
         << QStringLiteral("20");
    // The harness's error output goes straight to the test's own, which leaves standard output for
    // the code and the result.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(testpaths::path(TM_HARNESS), args);
    ASSERT_TRUE(p.waitForStarted(10000));
  }

  // Runs the event loop (the relay answers, decisions go on) until the process ends.
  json finish(QProcess &p, int ms = 40000) {
    QDeadlineTimer deadline(ms);
    // Alternates short waits with event processing: a single long wait would block the loop on
    // which this process answers the harness.
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      p.waitForFinished(20);
    }
    EXPECT_EQ(p.state(), QProcess::NotRunning);
    return json::parse(p.readAllStandardOutput().trimmed().toStdString(), nullptr, false);
  }

  // Pairs one more harness browser and records its grant as active.
  Browser pair(const QString &label) {
    Browser b;
    // The counter gives each browser a file of its own: browser-1.json, then browser-2.json.
    b.state = m_tmp.filePath(QStringLiteral("browser-%1.json").arg(++m_browsers));
    QProcess harness;
    startHarness(harness, b.state, {QStringLiteral("pair"), QStringLiteral("--relay"), relayUrl});
    const QString code = lineStartingWith(harness, QStringLiteral("code: "));
    const qint64 now = systemNowSeconds();
    const ambrel::ParsedOffer offer = run(ambrel::fill::fillParseOffer(code, now));
    FillRelayClient relay = clientFor(relayUrl);
    const std::optional<QString> noToken;
    const QByteArray address = keys.inboxKey;
    // The identity registers its inbox at the relay before the pairing envelope is posted, and the
    // harness is expected to end with code 0 only after that post.
    run(relay.registerIdentity(noToken, address));
    const QString nickname = vault.nickname;
    const ambrel::PairAccepted accepted =
        run(ambrel::fill::fillPairAccept(folder, offer, nickname, label, m_primary, m_encrypt, now));
    const QString envelope = accepted.pairingEnvelope;
    const QByteArray pairingId = offer.pairingId;
    run(relay.postPairing(envelope, pairingId));
    EXPECT_TRUE(testsupport::processEnded(harness, 20000));
    EXPECT_EQ(harness.exitCode(), 0);
    b.grant.grantId = b64u(accepted.grantId);
    b.grant.label = label;
    b.grant.browser = offer.browserName;
    b.grant.extSignPub = b64u(offer.extSignPub);
    b.grant.extEncPub = b64u(offer.extEncPub);
    b.grant.relay = relayUrl;
    b.grant.createdAt = now;
    b.grant.idSignPub = b64u(keys.idSignPub);
    b.grant.idEncPub = b64u(keys.idEncPub);
    b.grant.status = GrantStatus::active;
    run(registry().add(b.grant));
    // Pairing signs requests of its own; dropping them makes later counts start at zero.
    sentPaths.clear();
    return b;
  }

  // Hands every item waiting at the relay to the request handling; waits for one at least.
  int deliver(int atLeast = 1) {
    int handled = 0;
    QDeadlineTimer deadline(20000);
    // The count is checked between batches, so three waiting items give 3 even when one was asked
    // for. At the deadline the result can be lower than asked, so callers should check it.
    while (handled < atLeast && !deadline.hasExpired()) {
      FillRelayClient relay = clientFor(relayUrl);
      const QList<InboxItem> items = run(relay.inbox(handled < atLeast ? 5 : 0));
      for (const InboxItem &item : items) {
        const QString from = relayUrl;
        if (item.kind == QLatin1String("request"))
          run(requests->onRequest(vault, from, item));
        else
          run(requests->onOutcome(vault, item));
        ++handled;
      }
    }
    // The polls above are noted as GET lines; removing them leaves what the handling itself
    // posted.
    sentPaths.removeIf([](const QString &p) { return p.startsWith(QLatin1String("GET")); });
    return handled;
  }

  QList<AuthEvent> history() const { return ActivityStore::instance().auth(); }
  // Empty both for an unknown id and for an entry without detail; entry() tells the two apart.
  QString detailOf(const QString &id) const {
    for (const AuthEvent &e : ActivityStore::instance().auth()) {
      if (e.id == id)
        return e.detail.value_or(QString());
    }
    return {};
  }
  std::optional<AuthEvent> entry(const QString &id) const {
    for (const AuthEvent &e : ActivityStore::instance().auth()) {
      if (e.id == id)
        return e;
    }
    return std::nullopt;
  }

  VaultEntry addLogin(const QString &origin, const QString &user, const QString &password) {
    const QStringList origins{origin};
    return run(store().add(origins, user, password));
  }

  QString relayUrl, folder;
  ambrel::FillKeys keys;
  FillVault vault;
  std::shared_ptr<ScriptedDecider> decider = std::make_shared<ScriptedDecider>();
  std::unique_ptr<FillRequests> requests;
  QStringList errors;
  QStringList suspended;
  QStringList sentPaths;
  int notified = 0;

private:
  // Members are destroyed in reverse order, so the folder outlasts the relay. The HTTP client goes
  // before requests would, another reason for TearDown to reset requests.
  QTemporaryDir m_tmp;
  filltest::RelayChild m_relay;
  QByteArray m_primary, m_encrypt;
  QNetworkAccessManager m_http;
  platform::http::HttpClient m_client;
  int m_browsers = 0;
};

} // namespace fillreqtest
