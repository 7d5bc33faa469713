// The "--peers" start option: parsing, and adding the named VLADs as contacts with retries.
#include "FakeCore.h"
#include "tests/app/messaging/MessagingTestIdentity.h"
#include "tests/app/messaging/MessagingTestSupport.h"

#include "peers/PeerAutowire.h"
#include "platform/Clock.h"
#include "settings/SettingsController.h"

#include <gtest/gtest.h>

using namespace tallowmark;
using namespace tmtest;

namespace {

struct ParseCase {
  const char *name;
  QStringList args;
  QStringList expected;
};

// A list is split at commas, lowercased, and freed of blanks and duplicates, so "ABCD01,
// ,abcd01,ef0203" gives abcd01 and ef0203. When the option appears more than once, in either form,
// the last one that has a value replaces the earlier list. A final "--peers" with nothing after it
// changes nothing, and "--peersx=" does not count as the option.
TEST(PeerAutowireParse, Table) {
  const QString a = QStringLiteral("abcd01");
  const QString b = QStringLiteral("ef0203");
  const ParseCase cases[] = {
      {"none", {QStringLiteral("tallowmark")}, {}},
      {"equalsForm", {QStringLiteral("x"), QStringLiteral("--peers=ABCD01, ,abcd01,ef0203")}, {a, b}},
      {"separateForm",
       {QStringLiteral("x"), QStringLiteral("--peers"), QStringLiteral("ABCD01, ,abcd01,ef0203")},
       {a, b}},
      {"laterWins",
       {QStringLiteral("--peers=ef0203"), QStringLiteral("--peers"), QStringLiteral("abcd01")},
       {a}},
      {"laterWinsOtherWay",
       {QStringLiteral("--peers"), QStringLiteral("abcd01"), QStringLiteral("--peers=ef0203")},
       {b}},
      {"flagLast", {QStringLiteral("--peers=abcd01"), QStringLiteral("--peers")}, {a}},
      {"emptyValue", {QStringLiteral("--peers=")}, {}},
      // The value after "--peers" is examined as an argument of its own too.
      {"valueIsOption", {QStringLiteral("--peers"), QStringLiteral("--peers=ef0203")}, {b}},
      {"otherOptionsIgnored", {QStringLiteral("--instance=work"), QStringLiteral("--peersx=abcd01")}, {}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(PeerAutowire::parse(c.args), c.expected) << c.name;
}

// Runs the auto-wiring against the fake core with timers that move only when a test advances them,
// so the waits between attempts take no real time. The default peer is padded with blanks to show
// that it is trimmed before use.
class PeerAutowireTest : public MessagingFixture {
protected:
  void SetUp() override {
    MessagingFixture::SetUp();
    Clock::instance().useTimersForTesting(true);
    SettingsController::instance().defaultPeer = QStringLiteral("  /ip4/127.0.0.1/udp/1984/quic-v1 ");
  }
  // Puts the process-wide clock back to normal for later tests, and tears down the identities
  // before the base fixture whose m_tmp they were built on.
  void TearDown() override {
    Clock::instance().useTimersForTesting(false);
    Clock::instance().clearNowForTesting();
    identities.tearDown();
    MessagingFixture::TearDown();
  }
  // Scripts the fake core to resolve this VLAD. One that was never passed here, such as "0bad"
  // below, stays unresolved.
  void found(const QString &vlad) {
    core->resolve.insert(vlad, ambrel::ResolveResult{true, 0, 0, {}, true, {}});
  }

  ActiveIdentity identities{m_tmp};
};

// No identity is active here either, yet nothing is logged: the empty list is handled before the
// identity check.
TEST_F(PeerAutowireTest, EmptyListDoesNothing) {
  EXPECT_EQ(run(PeerAutowire::run({})), 0);
  EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(PeerAutowireTest, NeedsAnActivePublishedIdentity) {
  EXPECT_EQ(run(PeerAutowire::run({QStringLiteral("abcd")})), 0);
  EXPECT_TRUE(log.contains(QStringLiteral("[peers] no active published identity; skipping auto-wire")));
}

// The identity has a bootstrap of its own, but the blank default peer still ends the run: that
// address is not used as a substitute. The check comes before any attempt to connect.
TEST_F(PeerAutowireTest, NeedsABootstrap) {
  identities.activate(QStringLiteral("/ip4/9.9.9.9/udp/1"));
  SettingsController::instance().defaultPeer = QStringLiteral("   ");
  EXPECT_EQ(run(PeerAutowire::run({QStringLiteral("abcd")})), 0);
  EXPECT_TRUE(log.contains(QStringLiteral("[peers] no bootstrap/defaultPeer set; skipping auto-wire")));
  EXPECT_EQ(core->connectCalls, 0);
}

// A failed connection ends the run with 0 added and is not retried; only unresolved VLADs are.
TEST_F(PeerAutowireTest, GivesUpWhenItCannotConnect) {
  identities.activate();
  core->connectError = QStringLiteral("unreachable");
  EXPECT_EQ(run(PeerAutowire::run({QStringLiteral("abcd")})), 0);
  EXPECT_TRUE(log.contains(
      QStringLiteral("[peers] could not connect to /ip4/127.0.0.1/udp/1984/quic-v1; skipping auto-wire")));
  EXPECT_EQ(core->connectBootstraps, QStringList{QStringLiteral("/ip4/127.0.0.1/udp/1984/quic-v1")});
}

// The result counts the contacts that exist at the end, not just the new ones: abcd01 is added and
// ef0203 was there before, which makes 2. The own VLAD is left out of the total as well, hence
// "2/2" for a list of three.
TEST_F(PeerAutowireTest, AddsSkipsSelfAndCountsExistingContacts) {
  identities.activate();
  const QString self = identities.vladHex();
  found(QStringLiteral("abcd01"));
  run(store().addOrUpdateContact(Contact{identities.id(), QStringLiteral("ef0203"), QString(), false, true}));
  // Read after the setup, so that only lookups made by the run itself are counted.
  const int resolvesBefore = core->resolveCalls;
  EXPECT_EQ(run(PeerAutowire::run({self, QStringLiteral("abcd01"), QStringLiteral("ef0203")})), 2);
  EXPECT_EQ(core->resolveCalls, resolvesBefore + 1) << "only the new VLAD is resolved";
  EXPECT_EQ(core->publishCalls, 1);
  EXPECT_TRUE(log.contains(QStringLiteral("[peers] published self")));
  EXPECT_TRUE(log.contains(QStringLiteral("[peers] auto-wire done: 2/2 contacts added")));
  EXPECT_TRUE(store().contact(identities.id(), QStringLiteral("abcd01")));
  EXPECT_FALSE(store().contact(identities.id(), self));
}

// One VLAD resolves at once and the other never does, which takes six attempts with five waits of
// 5 s between them. The failed publish must not stop the run.
TEST_F(PeerAutowireTest, UnresolvableIsTriedSixTimes) {
  identities.activate();
  core->publishError = QStringLiteral("dht busy");
  found(QStringLiteral("abcd01"));
  const QStringList vlads{QStringLiteral("abcd01"), QStringLiteral("0bad")};
  // Empty until the coroutine finishes, which tells "still running" apart from a result of 0.
  std::optional<int> added;
  // The lambda outlives its call: the coroutine reads its captures through it.
  auto runner = [&]() -> QCoro::Task<void> { added = co_await PeerAutowire::run(vlads); };
  auto running = runner();
  Clock &clock = Clock::instance();
  for (int retry = 1; retry <= 5; ++retry) {
    // The timer must be pending before the clock is moved; advancing earlier would fire nothing
    // and the loop would fall out of step with the attempts.
    ASSERT_TRUE(runUntil([&] { return clock.pendingTimers() == 1; })) << retry;
    EXPECT_EQ(clock.nextTimerInForTesting(), std::chrono::seconds(5)) << retry;
    clock.advanceTimersForTesting(std::chrono::seconds(5));
  }
  ASSERT_TRUE(runUntil([&] { return added.has_value(); }));
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_EQ(added, 1);
  EXPECT_TRUE(log.contains(QStringLiteral("[peers] publish failed (continuing): dht busy")));
  for (int attempt = 1; attempt <= 5; ++attempt)
    EXPECT_TRUE(
        log.contains(QStringLiteral("[peers] attempt %1: 1/2 added, 1 pending; retry in 5s").arg(attempt)))
        << attempt;
  // The sixth attempt announces no retry and goes straight to the closing summary.
  EXPECT_FALSE(log.hasPrefix(QStringLiteral("[peers] attempt 6")));
  EXPECT_TRUE(log.contains(QStringLiteral("[peers] auto-wire done: 1/2 contacts added (1 unresolved)")));
  // One resolve per VLAD in the first attempt, then one per attempt for the one left.
  EXPECT_EQ(core->resolveCalls, 1 + 6);
}

} // namespace
