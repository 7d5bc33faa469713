// The full peer controller against a scripted core: start rules, listen port and bootstrap,
// events and their coalesced refresh, start/stop ordering and the event stream's end.
#include "FakeCore.h"
#include "tests/app/messaging/MessagingTestIdentity.h"
#include "tests/app/messaging/MessagingTestSupport.h"

#include "peers/PeerNodeController.h"
#include "platform/Clock.h"
#include "settings/SettingsController.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>

using namespace tallowmark;
using namespace std::chrono_literals;
using namespace tmtest;
using ambrel::PeerNodeEvent;
using ambrel::PeerNodeEventKind;

namespace {

// The controller is a singleton, so it is reset before and after each test. Timers are driven by
// hand, which lets the tests check the refresh interval and the back-off exactly and without
// waiting.
class PeerNodeControllerTest : public MessagingFixture {
protected:
  void SetUp() override {
    MessagingFixture::SetUp();
    node().resetForTesting();
    Clock::instance().useTimersForTesting(true);
  }
  void TearDown() override {
    Clock::instance().useTimersForTesting(false);
    node().resetForTesting();
    identities.tearDown();
    MessagingFixture::TearDown();
  }
  static PeerNodeController &node() { return PeerNodeController::instance(); }

  void activate(const QString &bootstrap = QString()) { identities.activate(bootstrap); }

  // Adds an event to the stream with the given index, or to the newest one when the index is
  // negative. The assertion returns from this helper only, so a test that has no stream records a
  // failure but runs on.
  void emitEvent(PeerNodeEventKind kind, int stream = -1) {
    ASSERT_FALSE(core->eventStreams.empty());
    auto s = stream < 0 ? core->eventStreams.back() : core->eventStreams.at(stream);
    s->add(PeerNodeEvent{kind, QStringLiteral("log-1"), {}, {}});
  }

  ActiveIdentity identities{m_tmp};
};

// The identity brings no bootstrap, so the default peer is the one handed to the core. The default
// instance listens on port 1984 on every IPv4 interface.
TEST_F(PeerNodeControllerTest, StartsTheNodeForTheActiveIdentity) {
  activate();
  SettingsController::instance().defaultPeer = QStringLiteral("/ip4/10.0.0.1/udp/1984/quic-v1");
  QSignalSpy changed(&node(), &PeerNodeController::changed);
  run(node().start());
  ASSERT_EQ(core->starts.size(), 1u);
  const auto &call = core->starts[0];
  EXPECT_EQ(call.folder, identities.folder());
  EXPECT_EQ(call.listenHost, QStringLiteral("0.0.0.0"));
  EXPECT_EQ(call.listenPort, 1984);
  EXPECT_EQ(call.bootstrap, QStringList{QStringLiteral("/ip4/10.0.0.1/udp/1984/quic-v1")});
  EXPECT_FALSE(call.flag);
  EXPECT_EQ(core->recordKeyCalls, 1);
  ASSERT_TRUE(node().info());
  EXPECT_TRUE(node().info()->running);
  // Only a lower bound, so the controller may announce several steps of one start.
  EXPECT_GE(changed.count(), 1);
  EXPECT_FALSE(node().starting());
  EXPECT_TRUE(node().subscribed());

  // Running: a second start does nothing.
  run(node().start());
  EXPECT_EQ(core->starts.size(), 1u);
}

// The delay keeps the first start in progress. The flag is expected straight after the call,
// before the event loop has run, so a second start can see it and return without reaching the
// core.
TEST_F(PeerNodeControllerTest, StartWhileStartingDoesNothing) {
  activate();
  core->startDelayMs = 50;
  auto first = node().start();
  EXPECT_TRUE(node().starting());
  run(node().start());
  run(std::move(first));
  EXPECT_EQ(core->starts.size(), 1u);
}

// The flag is false even before the task is run, so a start with no folder never enters the
// starting state. This test neither activates an identity nor loads the list; the next one loads
// it first, and there the node does start.
TEST_F(PeerNodeControllerTest, NoActiveFolderDoesNothing) {
  auto task = node().start();
  EXPECT_FALSE(node().starting());
  run(std::move(task));
  EXPECT_TRUE(core->starts.empty());
}

// Once the identities are loaded and there is none, the node runs from a "default" folder, which
// must exist by the time the core gets it. That folder has no key, which is logged but does not
// prevent the start. The first identity then moves the node by one stop and one start.
TEST_F(PeerNodeControllerTest, WithoutAnIdentityServesFromTheDefaultFolderUntilTheFirstOneIsActive) {
  auto &ic = IdentityController::instance();
  ic.resetForTesting();
  ic.setAppDataDirForTesting(m_tmp.filePath(QStringLiteral("appdata")));
  run(ic.load());
  run(node().start());
  ASSERT_EQ(core->starts.size(), 1u);
  EXPECT_EQ(core->starts[0].folder, ic.identitiesDir() + QStringLiteral("/default"));
  EXPECT_TRUE(QFileInfo(core->starts[0].folder).isDir());
  EXPECT_TRUE(node().inFallbackFolder());
  EXPECT_TRUE(log.hasPrefix(QStringLiteral("PeerNodeController: no peer record key (")));

  // The first identity: the node moves there once, however many changes announce it.
  const auto record = run(ic.addIdentity(QStringLiteral("me"), QStringLiteral("personal")));
  // The folder is named after the new record's id, so the key can only be written once the
  // identity exists.
  writeKey(ic.dirForId(record.id), QStringLiteral("primary"), primarySecret());
  run(node().followActiveIdentity());
  // Waits for the end of the second start as well as its call, so the rename below does not meet a
  // start in progress.
  ASSERT_TRUE(runUntil([this] { return core->starts.size() == 2u && !node().starting(); }));
  IdentityChanges rename;
  rename.nickname = QStringLiteral("me too");
  // A rename announces another identity change. The node has left the default folder by then, so
  // it must not be restarted; the short run that follows gives a wrong restart time to show up.
  run(ic.updateIdentity(record.id, rename));
  runFor(30);
  EXPECT_EQ(core->stopCalls, 1);
  ASSERT_EQ(core->starts.size(), 2u);
  EXPECT_EQ(core->starts[1].folder, ic.dirForId(record.id));
  EXPECT_FALSE(node().inFallbackFolder());
}

// Following the first identity only moves a running node. One that was stopped must not be started
// by it, so the core still sees a single start.
TEST_F(PeerNodeControllerTest, AStoppedNodeInTheDefaultFolderStaysStopped) {
  auto &ic = IdentityController::instance();
  ic.resetForTesting();
  ic.setAppDataDirForTesting(m_tmp.filePath(QStringLiteral("appdata")));
  run(ic.load());
  run(node().start());
  run(node().stop());
  run(ic.addIdentity(QStringLiteral("me"), QStringLiteral("personal")));
  run(node().followActiveIdentity());
  runFor(30);
  EXPECT_EQ(core->starts.size(), 1u);
}

// The record key is optional for a start: failing to read it is logged, no key reaches the core,
// and the node is started all the same.
TEST_F(PeerNodeControllerTest, MissingPrimaryKeyOnlyLogs) {
  identities.activate(QString(), false);
  run(node().start());
  EXPECT_TRUE(log.hasPrefix(QStringLiteral("PeerNodeController: no peer record key (")));
  EXPECT_EQ(core->recordKeyCalls, 0);
  EXPECT_EQ(core->starts.size(), 1u);
}

// There was no info before, so none may appear. The starting flag must be cleared on failure too,
// or every later start would return at once.
TEST_F(PeerNodeControllerTest, FailedStartKeepsTheOldInfo) {
  activate();
  core->startError = QStringLiteral("port 1984 in use");
  run(node().start());
  EXPECT_TRUE(log.contains(QStringLiteral("PeerNodeController.start failed: port 1984 in use")));
  EXPECT_FALSE(node().info());
  EXPECT_FALSE(node().starting());
}

// Commas, semicolons, blanks, tabs and line breaks all separate addresses, and several in a row
// count as one. The order is kept.
TEST_F(PeerNodeControllerTest, IdentityBootstrapWinsAndIsSplit) {
  activate(QStringLiteral("/ip4/1.1.1.1/udp/1, /ip4/2.2.2.2/udp/2;  /ip4/3.3.3.3/udp/3\t\n/dns4/x/udp/4"));
  run(node().start());
  ASSERT_EQ(core->starts.size(), 1u);
  EXPECT_EQ(core->starts[0].bootstrap,
            (QStringList{QStringLiteral("/ip4/1.1.1.1/udp/1"), QStringLiteral("/ip4/2.2.2.2/udp/2"),
                         QStringLiteral("/ip4/3.3.3.3/udp/3"), QStringLiteral("/dns4/x/udp/4")}));
}

// Text made only of separators gives an empty list and not a list of empty addresses, which would
// otherwise be passed to the core.
TEST_F(PeerNodeControllerTest, SplitBootstrap) {
  EXPECT_EQ(
      PeerNodeController::splitBootstrap(QStringLiteral("a, b;  c d")),
      (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
  EXPECT_TRUE(PeerNodeController::splitBootstrap(QStringLiteral(" ,; \t")).isEmpty());
  EXPECT_TRUE(PeerNodeController::splitBootstrap(QString()).isEmpty());
}

// Port 0 lets the system pick a free port, so a named instance does not collide with the default
// one on 1984.
TEST_F(PeerNodeControllerTest, NamedInstanceListensOnAnyPort) {
  activate();
  identities.useNamedInstance(QStringLiteral("work"));
  run(node().start());
  ASSERT_EQ(core->starts.size(), 1u);
  EXPECT_EQ(core->starts[0].listenPort, 0);
}

// Five connections opened and five closed are all passed on to listeners one by one, but together
// they cause a single read of the node's info.
TEST_F(PeerNodeControllerTest, BurstOfEventsCausesOneRefresh) {
  activate();
  run(node().start());
  // The start itself may read the info, so the count is taken after it.
  const int before = core->infoCalls;
  QSignalSpy seen(&node(), &PeerNodeController::events);
  // The burst is delivered at once; the refresh waits for its coalescing interval.
  for (int i = 0; i < 10; ++i)
    emitEvent(i % 2 ? PeerNodeEventKind::connectionEstablished : PeerNodeEventKind::connectionClosed);
  ASSERT_TRUE(runUntil([&] { return seen.count() == 10; }));
  EXPECT_EQ(core->infoCalls, before);
  // Moving the clock by 100 ms has to be enough for the pending refresh to fire.
  Clock::instance().advanceTimersForTesting(100ms);
  ASSERT_TRUE(runUntil([&] { return core->infoCalls > before; }));
  // Well past the interval: the burst asked for no second refresh.
  Clock::instance().advanceTimersForTesting(10s);
  runFor(10);
  EXPECT_EQ(core->infoCalls, before + 1);
}

// A stored message does not touch the node's info, so no refresh may follow even after 10 s. Two
// spies show that one listener does not use up the event for another.
TEST_F(PeerNodeControllerTest, MessageStoredReachesEveryListenerWithoutARefresh) {
  activate();
  run(node().start());
  QSignalSpy first(&node(), &PeerNodeController::events);
  QSignalSpy second(&node(), &PeerNodeController::events);
  const int before = core->infoCalls;
  emitEvent(PeerNodeEventKind::messageStored);
  ASSERT_TRUE(runUntil([&] { return first.count() == 1; }));
  Clock::instance().advanceTimersForTesting(10s);
  runFor(10);
  ASSERT_EQ(first.count(), 1);
  EXPECT_EQ(second.count(), 1);
  // The first index picks the emission, the second its argument.
  EXPECT_EQ(first.at(0).at(0).value<PeerNodeEvent>().logId, QStringLiteral("log-1"));
  EXPECT_EQ(core->infoCalls, before);
}

// Ends the stream once normally and once with an error, and expects a new subscription each time
// while the node runs. After a stop, the end of the stream must lead to none.
TEST_F(PeerNodeControllerTest, EndedStreamIsSubscribedAgainWhileRunning) {
  activate();
  run(node().start());
  ASSERT_EQ(core->eventStreams.size(), 1u);
  // Again after 1 s, then 2 s: the back-off doubles while the stream keeps ending.
  core->eventStreams[0]->close();
  ASSERT_TRUE(runUntil([&] { return !node().subscribed(); }));
  ASSERT_EQ(Clock::instance().nextTimerInForTesting(), std::chrono::microseconds(1s));
  Clock::instance().advanceTimersForTesting(1s);
  ASSERT_TRUE(runUntil([&] { return core->eventStreams.size() == 2u; }));
  // An error ends the stream as well; it is logged and the subscription is made again.
  core->eventStreams[1]->addError(std::make_exception_ptr(ambrel::CoreError(std::string("queue broken"))));
  ASSERT_TRUE(runUntil([&] { return !node().subscribed(); }));
  // The second subscription succeeded in between, yet the wait is 2 s: subscribing alone does not
  // bring the delay back to 1 s.
  ASSERT_EQ(Clock::instance().nextTimerInForTesting(), std::chrono::microseconds(2s));
  Clock::instance().advanceTimersForTesting(2s);
  ASSERT_TRUE(runUntil([&] { return core->eventStreams.size() == 3u; }));
  EXPECT_TRUE(log.contains(QStringLiteral("PeerNodeController: event stream error: queue broken")));
  // Shows that the third stream is really being read, as the event is added to the newest one.
  QSignalSpy spy(&node(), &PeerNodeController::events);
  emitEvent(PeerNodeEventKind::messageStored);
  EXPECT_TRUE(runUntil([&] { return spy.count() == 1; }));

  // A stopped node is not followed; the next start subscribes.
  run(node().stop());
  // Closed only after the stop, so the controller sees the end while the node is no longer
  // running. The 60 s that follow are far longer than either wait above, so a retry would have
  // shown.
  core->eventStreams[2]->close();
  ASSERT_TRUE(runUntil([&] { return !node().subscribed(); }));
  Clock::instance().advanceTimersForTesting(60s);
  runFor(10);
  EXPECT_EQ(core->eventStreams.size(), 3u);
  EXPECT_FALSE(node().subscribed());
  run(node().start());
  EXPECT_EQ(core->eventStreams.size(), 4u);
}

// The stop is requested while the start is still in progress and has to take effect after it. If
// it overtook the start, the node would end up running although the last request was to stop.
TEST_F(PeerNodeControllerTest, StopAfterASlowStartLeavesTheNodeStopped) {
  activate();
  core->startDelayMs = 80;
  auto start = node().start();
  auto stop = node().stop();
  run(std::move(start));
  run(std::move(stop));
  EXPECT_EQ(core->stopCalls, 1);
  ASSERT_TRUE(node().info());
  EXPECT_FALSE(node().info()->running);
  // Asks the fake core itself, since the controller's info could be out of date.
  EXPECT_FALSE(core->nodeRunning);
}

// The node stops even though its info cannot be read afterwards. The info is then emptied, so the
// old "running" state does not linger, and the next refresh that works fills it again.
TEST_F(PeerNodeControllerTest, StopReadsTheInfoAndIgnoresFailures) {
  activate();
  run(node().start());
  core->infoError = QStringLiteral("gone");
  run(node().stop());
  EXPECT_FALSE(node().info());
  core->infoError.reset();
  run(node().refresh());
  ASSERT_TRUE(node().info());
  EXPECT_FALSE(node().info()->running);
}

// The stop is needed because a start on a running node does nothing.
TEST_F(PeerNodeControllerTest, RestartStopsThenStarts) {
  activate();
  run(node().start());
  run(node().restartForActiveIdentity());
  EXPECT_EQ(core->stopCalls, 1);
  EXPECT_EQ(core->starts.size(), 2u);
  EXPECT_TRUE(node().info()->running);
}

// Works without a started node. An empty question is answered without asking the core, otherwise
// the answer holds those of the given peers that the core knows, so "bb" is left out. A failure in
// the core gives an empty set and not an exception.
TEST_F(PeerNodeControllerTest, KnownFullPeers) {
  EXPECT_TRUE(run(node().knownFullPeers({})).isEmpty());
  EXPECT_EQ(core->fullPeersCalls, 0);
  core->fullPeers = {QStringLiteral("aa")};
  EXPECT_EQ(run(node().knownFullPeers({QStringLiteral("aa"), QStringLiteral("bb")})),
            QSet<QString>{QStringLiteral("aa")});
  core->fullPeersError = QStringLiteral("no node");
  EXPECT_TRUE(run(node().knownFullPeers({QStringLiteral("aa")})).isEmpty());
}

} // namespace
