// The fill service's long polls against the test relay: one per relay while focused, the
// back-off on the movable clock, registration after a 403 and after a new attach.
#include "FillServiceFixture.h"

using namespace tallowmark;
using namespace tallowmark::fill;
using testsupport::runUntil;

namespace {

class FillPollTest : public testsupport::FillServiceFixture {};

} // namespace

// The two grants differ in id but name the same relay, so this fails if loops are started per
// browser instead of per relay URL.
TEST_F(FillPollTest, TwoBrowsersOnOneRelayShareOneLongPoll) {
  testsupport::waitFor(registry().add(grant(QStringLiteral("a"), m_relay.url())));
  testsupport::waitFor(registry().add(grant(QStringLiteral("b"), m_relay.url())));
  service().start();
  // A poll that must not happen cannot be awaited, so the test lets time pass before it reads the
  // counter.
  idle(200);
  EXPECT_EQ(polls(), 0) << "nothing polls before an attach";

  testsupport::waitFor(service().attach(m_dir, m_me.id, QStringLiteral("Me")));
  ASSERT_TRUE(untilPolling());
  EXPECT_EQ(service().pollingRelays(), QSet<QString>{m_relay.url()});
  idle();
  const int before = polls();
  EXPECT_EQ(m_relay.waitingPolls(), 1);

  m_relay.send(address(), QStringLiteral("request"), QStringLiteral("r1"));
  // The item ends the held poll and the loop asks again at once: one more poll in the count, and
  // again exactly one held by the relay. Checking both keeps a poll that has just ended from
  // passing as the new one.
  ASSERT_TRUE(runUntil([&] { return polls() == before + 1 && m_relay.waitingPolls() == 1; }));
  idle();
  EXPECT_EQ(polls(), before + 1);
  // Handling r1 fails and is logged, yet the next poll has already gone out: a bad item neither
  // stops the loop nor counts as a failed poll.
  EXPECT_TRUE(testsupport::loggedLines().contains(
      QStringLiteral("fill: item failed: request handling not built yet")))
      << testsupport::loggedLines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(FillPollTest, LosingFocusEndsTheLoopAfterItsPassAndRegainingItStartsOne) {
  testsupport::waitFor(registry().add(grant(QStringLiteral("a"), m_relay.url())));
  service().start();
  testsupport::waitFor(service().attach(m_dir, m_me.id, QStringLiteral("Me")));
  ASSERT_TRUE(untilPolling());
  const int before = polls();

  // Regained while the pass still waits: that loop goes on, no second one starts.
  AppFocus::instance().forceForTesting(false);
  // No event loop runs between the two calls, so the held poll cannot end while focus is away.
  AppFocus::instance().forceForTesting(true);
  idle();
  EXPECT_EQ(polls(), before);

  AppFocus::instance().forceForTesting(false);
  // Losing focus does not cut the held poll; the relay still has it. The item lets that pass
  // finish, and the loop then leaves pollingRelays instead of asking again.
  m_relay.send(address(), QStringLiteral("request"), QStringLiteral("r1"));
  ASSERT_TRUE(runUntil([&] { return service().pollingRelays().isEmpty(); }));
  idle();
  EXPECT_EQ(polls(), before) << "no poll after the current one";
  EXPECT_EQ(m_relay.waitingPolls(), 0);

  AppFocus::instance().forceForTesting(true);
  ASSERT_TRUE(untilPolling());
  idle();
  // Exactly one more than before: the regained focus started a single loop.
  EXPECT_EQ(polls(), before + 1);
}

TEST_F(FillPollTest, FailuresBackOffOnTheMovableClockAndASuccessResetsIt) {
  testsupport::waitFor(registry().add(grant(QStringLiteral("a"), m_relay.url())));
  // Queued before the attach, so the very first poll meets them. They are used up in order: polls
  // 1 to 7 get 500, poll 8 gets 204 and poll 9 gets 500.
  m_relay.fault({{"path", "/v1/inbox"}, {"status", 500}, {"count", 7}});
  m_relay.fault({{"path", "/v1/inbox"}, {"status", 204}, {"count", 1}});
  m_relay.fault({{"path", "/v1/inbox"}, {"status", 500}, {"count", 1}});
  service().start();
  testsupport::waitFor(service().attach(m_dir, m_me.id, QStringLiteral("Me")));

  Clock &clock = Clock::instance();
  // The wait doubles from 2 s and stops at 60 s: after 32 s comes 60, not 64, and the seventh
  // failure shows that it stays there.
  const QList<qint64> gaps{2, 4, 8, 16, 32, 60, 60};
  for (qsizetype i = 0; i < gaps.size(); ++i) {
    // A pending timer means the loop has seen the failure and gone to sleep. Advancing the clock
    // before that would pass by a timer that does not exist yet, and the loop would then wait for
    // good.
    ASSERT_TRUE(runUntil([&] { return clock.pendingTimers() == 1; })) << "failure " << i + 1;
    EXPECT_EQ(clock.nextTimerInForTesting(), std::chrono::seconds(gaps[i])) << "failure " << i + 1;
    EXPECT_EQ(polls(), i + 1) << "no poll before the clock reached its time";
    clock.advanceTimersForTesting(std::chrono::seconds(gaps[i]));
  }
  // The 204 is a success: the failure after it waits 2 s again.
  ASSERT_TRUE(runUntil([&] { return clock.pendingTimers() == 1; }));
  EXPECT_EQ(clock.nextTimerInForTesting(), std::chrono::seconds(2));
  // Seven failures, the 204 and the failure after it make nine. The poll after the 204 went out
  // without a timer, since the test did not advance the clock for it.
  EXPECT_EQ(polls(), 9);
}

TEST_F(FillPollTest, A403RegistersWithTheRelayAndThenWaits) {
  testsupport::waitFor(registry().add(grant(QStringLiteral("a"), m_relay.url())));
  service().start();
  testsupport::waitFor(service().attach(m_dir, m_me.id, QStringLiteral("Me")));
  ASSERT_TRUE(untilPolling());
  const int registered = registrations();

  // The poll already held is past the fault. The item sent next ends it, so the poll that follows
  // meets the 403.
  m_relay.fault({{"path", "/v1/inbox"}, {"status", 403}, {"body", R"({"error":"not-registered"})"}});
  m_relay.send(address(), QStringLiteral("request"), QStringLiteral("r1"));
  Clock &clock = Clock::instance();
  ASSERT_TRUE(runUntil([&] { return clock.pendingTimers() == 1; }));
  EXPECT_EQ(clock.nextTimerInForTesting(), std::chrono::seconds(2));
  // Checked without waiting: by the time the back-off timer is pending, the registration has
  // already been made.
  ASSERT_EQ(registrations(), registered + 1);
  const std::string body = m_relay.requests("POST", "/v1/push/register").back()["body"];
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\{"to":"[A-Za-z0-9_-]+","fcmToken":null\}$)"))
                  .match(QString::fromStdString(body))
                  .hasMatch())
      << body;
  std::vector<nlohmann::json> exchanges;
  // The test's own control calls under /_test/ are in the same log; they are dropped so that the
  // last two entries are the service's exchanges.
  for (const auto &e : m_relay.log())
    if (e["path"].get<std::string>().rfind("/_test/", 0) != 0)
      exchanges.push_back(e);
  ASSERT_GE(exchanges.size(), 2u);
  EXPECT_EQ(exchanges.back()["path"], "/v1/push/register");
  EXPECT_EQ(exchanges[exchanges.size() - 2]["status"], 403) << "the registration follows the refused poll";

  tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::seconds(2));
  EXPECT_TRUE(untilPolling());
}

TEST_F(FillPollTest, AttachingAgainRegistersOnlyWhenTheNicknameChanged) {
  testsupport::waitFor(registry().add(grant(QStringLiteral("a"), m_relay.url())));
  service().start();
  testsupport::waitFor(service().attach(m_dir, m_me.id, QStringLiteral("Me")));
  ASSERT_TRUE(untilPolling());
  const int registered = registrations();
  // Directory, identity and nickname are the same in the next attach, so neither the generation
  // nor the registration count may move.
  const quint64 generation = service().generation();

  testsupport::waitFor(service().attach(m_dir, m_me.id, QStringLiteral("Me")));
  idle();
  EXPECT_EQ(service().generation(), generation);
  EXPECT_EQ(registrations(), registered);

  testsupport::waitFor(service().attach(m_dir, m_me.id, QStringLiteral("Me too")));
  EXPECT_EQ(service().generation(), generation + 1);
  // The generation has changed by the time attach finishes, but the registration follows on its
  // own, hence the wait here and none above.
  EXPECT_TRUE(runUntil([&] { return registrations() == registered + 1; }));
  EXPECT_EQ(service().vault()->nickname, QStringLiteral("Me too"));
}
