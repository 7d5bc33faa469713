// A relay that answers every poll at once with thousands of junk items: the service handles a
// bounded number of them, backs off, writes one log line per answer, and a real request in the
// flooded answer still reaches the user.
#include "FillServiceFixture.h"

#include "fill/FillRequests.h"

#include "BuildPaths.h"
#include "Waits.h"

#include <QProcess>

#include <sys/resource.h>

using namespace tallowmark;
using namespace tallowmark::fill;
using testsupport::runUntil;

namespace {

// A separate coroutine lets decide() stay an ordinary function, which records the prompt as soon
// as it is called and not when the returned task is awaited.
QCoro::Task<FillChoice> denied() {
  co_return FillChoice::of(FillChoiceKind::deny);
}

class RecordingDecider : public FillDecider {
public:
  QList<FillPrompt> prompts;
  QCoro::Task<FillChoice> decide(FillPrompt prompt) override {
    prompts.append(prompt);
    return denied();
  }
};

std::chrono::microseconds cpuUsed() {
  rusage usage{};
  // RUSAGE_SELF covers this process alone, so the work of the relay and harness processes is left
  // out. User and system time are added: 0.3 s and 0.1 s give 400000 µs.
  getrusage(RUSAGE_SELF, &usage);
  const auto of = [](const timeval &t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return of(usage.ru_utime) + of(usage.ru_stime);
}

class FillFloodTest : public testsupport::FillServiceFixture {
protected:
  void installRequests() {
    FillRequestEnv env;
    // The callbacks capture nothing and ask the service afresh on each call, so they follow
    // changes to its clock, keys and generation.
    env.clock = [] { return FillService::instance().clock(); };
    env.keysFor = [](FillVault vault) { return FillService::instance().keysFor(vault); };
    env.client = [](const FillVault &vault, const QString &relay) {
      return FillService::instance().client(vault, relay);
    };
    env.generation = [] { return FillService::instance().generation(); };
    m_requests = std::make_shared<FillRequests>(env);
    // The decider is set before the handler is installed, because a request that arrives without
    // one is denied unseen.
    m_requests->decider = m_decider;
    service().setRequestHandler(m_requests);
  }

  std::shared_ptr<RecordingDecider> m_decider = std::make_shared<RecordingDecider>();
  std::shared_ptr<FillRequests> m_requests;
};

} // namespace

TEST_F(FillFloodTest, AFloodedAnswerCostsLittleAndARealRequestInItIsStillShown) {
  // Out of focus nothing polls: the browser's request waits at the relay, to be taken off it
  // here and sent again inside the flood.
  AppFocus::instance().forceForTesting(false);
  service().start();
  testsupport::waitFor(service().attach(m_dir, m_me.id, QStringLiteral("Me")));
  installRequests();
  const QString state = m_tmp.filePath(QStringLiteral("browser.json"));
  {
    testsupport::HarnessPairing harness;
    harness.start(m_relay, state);
    const ambrel::ParsedOffer offer =
        testsupport::waitFor(ambrel::fill::fillParseOffer(harness.code(), systemNowSeconds()));
    testsupport::waitFor(service().pair(QStringLiteral("Work Firefox"), offer));
    ASSERT_FALSE(harness.paired().isEmpty());
  }
  // If the service were polling, it would take the browser's request before the test could.
  ASSERT_TRUE(service().pollingRelays().isEmpty());
  QProcess browser;
  browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  browser.start(testpaths::path(TM_HARNESS),
                {QStringLiteral("request"), QStringLiteral("--no-wait"), QStringLiteral("--origin"),
                 QStringLiteral("https://login.example.com"), QStringLiteral("--ca"), m_relay.caFile(),
                 QStringLiteral("--state"), state, QStringLiteral("--timeout"), QStringLiteral("20")});
  ASSERT_TRUE(testsupport::processEnded(browser, 20000));
  FillRelayClient relay = service().client(*service().vault(), m_relay.url());
  const QList<InboxItem> sent = testsupport::waitFor(relay.inbox(0));
  ASSERT_EQ(sent.size(), 1);

  constexpr int kJunk = 20000;
  // The item is rebuilt in the relay's JSON form, so the service meets a genuine envelope that
  // still opens, surrounded by junk.
  const nlohmann::json real{{"kind", sent[0].kind.toStdString()},
                            {"reqId", sent[0].reqId.toStdString()},
                            {"env", sent[0].env.toStdString()}};
  // This answer is given once and holds the one real request among 20000 junk items. The next
  // fault covers the polls after it, up to 1000, with junk only.
  m_relay.fault({{"path", "/v1/inbox"},
                 {"status", 200},
                 {"body", nlohmann::json{{"items", {real}}}.dump()},
                 {"junk", kJunk},
                 {"count", 1}});
  m_relay.fault({{"path", "/v1/inbox"},
                 {"status", 200},
                 {"body", R"({"items":[]})"},
                 {"junk", kJunk},
                 {"count", 1000}});

  // Log, CPU time and poll count all get their baseline before focus returns, since regaining
  // focus is what starts the polling.
  testsupport::loggedLines().clear();
  const auto cpuBefore = cpuUsed();
  const int pollsBefore = polls();
  AppFocus::instance().forceForTesting(true);
  // Thirty seconds of the movable clock; every wait the service starts passes on it.
  for (int second = 0; second < 30; ++second) {
    // The event loop gets a turn before each step, so the work of one answer can finish before the
    // clock moves on to the next timer.
    idle(50);
    Clock::instance().advanceTimersForTesting(std::chrono::seconds(1));
  }
  idle(200);
  const auto cpu = cpuUsed() - cpuBefore;
  const int answers = polls() - pollsBefore;
  RecordProperty("cpu_us", std::to_string(cpu.count()));

  // Exactly one prompt: the request got through the cap, and no junk item became a prompt. The
  // assertion also guards first() below.
  ASSERT_EQ(m_decider->prompts.size(), 1);
  EXPECT_EQ(m_decider->prompts.first().request.site, QStringLiteral("example.com"));
  // The first answer holds the real request, so a second one is needed to show that the service
  // went on polling.
  EXPECT_GE(answers, 2);
  EXPECT_LE(answers, 8) << "junk answers back off";
  EXPECT_LT(cpu, std::chrono::seconds(1)) << cpu.count() << " µs over " << answers << " answers";
  // One line per junk item would be at least 40000 lines for two answers; the limit leaves room
  // for a few lines per answer.
  EXPECT_LT(testsupport::loggedLines().size(), 100) << testsupport::loggedLines().join('\n').toStdString();
  EXPECT_TRUE(testsupport::loggedLines().first().contains(QStringLiteral("dropped over the cap")))
      << testsupport::loggedLines().first().toStdString();
}
