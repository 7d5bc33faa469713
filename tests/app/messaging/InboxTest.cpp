// The inbox on its own: scripted drains, the test clock driving its poll, the full peer's events
// handed in, and what it announces.
#include "MessagingTestSupport.h"

#include "base/TextHelpers.h"
#include "messaging/ChatTransport.h"
#include "messaging/GroupConversations.h"
#include "messaging/Inbox.h"
#include "messaging/MessagingRecords.h"
#include "messaging/MessagingStore.h"
#include "platform/Clock.h"
#include "platform/Coroutines.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

// Named: the unity build puts this file beside the transport's tests.
namespace inboxtest {

using namespace tallowmark;
using namespace tmtest;

const QString kOwner = QStringLiteral("me");
const QString kBoot = QStringLiteral("/ip4/127.0.0.1/udp/1984");
const QString alice = QStringLiteral("aa01aa01");
const QString bob = QStringLiteral("bb02bb02");
// SetUp adds no contact for this one, so titles that mention it have to fall back to a shortened
// VLAD.
const QString stranger = QStringLiteral("cc03cc03cc03cc03cc03cc03");
const QString kGroupId = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

// The core answers the log id lookups; the first of a folder may be held back.
class InboxCore : public FakeCore {
public:
  QHash<QString, std::shared_ptr<tallowmark::SharedOutcome<bool>>> logIdGate;
  int logIdCalls = 0;

  // The gate is taken out of the hash, so it holds one lookup and later ones for the same folder
  // pass. The call is counted before the wait, so a held lookup counts too. The log id is made
  // from the last part of the folder path: a folder ending in /one gives log:one.
  QCoro::Task<std::optional<QString>> coreApiIdentityIdentityLogId(QString folder) override {
    ++logIdCalls;
    if (auto gate = logIdGate.take(folder))
      co_await tallowmark::awaitShared(gate);
    co_return QStringLiteral("log:") + folder.section(QLatin1Char('/'), -1);
  }
};

// A drain that stores what the test queued, optionally only once its gate opened.
struct ScriptedDrain {
  int calls = 0;
  QList<MessageRecord> next;
  std::shared_ptr<tallowmark::SharedOutcome<bool>> gate;

  // The function keeps a pointer to this object, so the drain must outlive each Inbox that was
  // given it.
  std::function<QCoro::Task<DrainResult>(OwnerContext)> fn() {
    return [this](OwnerContext) -> QCoro::Task<DrainResult> {
      ++calls;
      DrainResult r;
      // The queued records and the gate are both taken before the first wait. A second drain that
      // starts while this one is held therefore finds an empty queue and no gate, and cannot store
      // the same records again.
      r.stored = std::exchange(next, {});
      if (auto g = std::exchange(gate, nullptr))
        co_await tallowmark::awaitShared(g);
      // The records are in the store before the result is returned, so whatever is announced from
      // it can already be read there.
      for (const auto &m : r.stored)
        co_await MessagingStore::instance().addMessage(m);
      r.count = int(r.stored.size());
      co_return r;
    };
  }
};

class InboxTest : public MessagingFixture {
protected:
  // The core is installed after the base SetUp, so the log id lookups reach this one, and the
  // contacts are added once the base has prepared the store.
  void SetUp() override {
    MessagingFixture::SetUp();
    inboxCore = std::make_shared<InboxCore>();
    ambrel::CoreLib::instance().installApiForTesting(inboxCore);
    addContact(alice, QStringLiteral("Alice"));
    addContact(bob, QStringLiteral("Bob"));
  }
  // The inbox goes first, because its callbacks point into this fixture and its drains write to
  // the store that the base takes down.
  void TearDown() override {
    inbox.reset();
    MessagingFixture::TearDown();
  }

  void addContact(const QString &vlad, const QString &nickname) {
    const Contact c{kOwner, vlad, nickname, true, true, true};
    run(store().addOrUpdateContact(c));
  }
  // Alice is the admin and a contact, Bob is a contact, and the stranger is a member without a
  // contact, which covers the ways a sender can appear in a title.
  GroupChat addTeam() {
    const GroupChat team{kOwner,
                         kGroupId,
                         QStringLiteral("Team"),
                         alice,
                         {alice, bob, stranger},
                         Clock::instance().nowPrecise(),
                         false,
                         true};
    run(store().putGroup(team));
    return team;
  }
  // secondsAhead is turned into microseconds and added to the test clock's time, so it sets which
  // record is the newest without moving the clock. The sender matters for group threads; in a
  // one-to-one thread the thread itself is the other side.
  MessageRecord incoming(const QString &thread, const QString &body, qint64 secondsAhead = 0,
                         const QString &sender = QString()) const {
    const LocalTime t =
        LocalTime::fromInstantMicros(Clock::instance().nowPrecise().instantMicros() + secondsAhead * 1000000);
    MessageRecord m{kOwner, thread, body, false, t, true, QString(), false, QString(), false};
    m.sender = sender;
    return m;
  }
  // Each call destroys the Inbox made before it, so a reference from an earlier call must not be
  // used again. Owner and open thread are read through callbacks, so a test may change them after
  // make() and the inbox sees the new values.
  Inbox &make() {
    ChatTransport t;
    t.drain = mailbox.fn();
    t.drainDirect = direct.fn();
    inbox = std::make_unique<Inbox>(
        t, [this] { return owner; }, [this] { return openThread; });
    QObject::connect(inbox.get(), &Inbox::announce, inbox.get(),
                     [this](const QString &title, const QString &body) {
                       announced.append({title, body});
                     });
    return *inbox;
  }
  // Moving the clock only fires the timers; the short run of the event loop afterwards lets the
  // drains they started get on. With 0 ms it just lets pending work run.
  void advance(qint64 ms) {
    Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(ms));
    runFor(1);
  }

  ClockTimers timers;
  std::shared_ptr<InboxCore> inboxCore;
  ScriptedDrain mailbox;
  ScriptedDrain direct;
  OwnerContext owner{folder(), kOwner, kBoot};
  std::optional<QString> openThread;
  std::unique_ptr<Inbox> inbox;
  QList<std::pair<QString, QString>> announced;
};

// The poll as a script: what happens, and how many mailbox drains ran by then.
TEST_F(InboxTest, ThePollRunsAtOnceThenEveryIntervalWithFocus) {
  Inbox &in = make();
  enum class Step { pollOn, pollOff, advance, unfocus, focus };
  struct Case {
    const char *what;
    Step step;
    qint64 ms;
    int drains;
    bool polling;
  };
  // The drain counts are totals since the start, so each row depends on those before it. One
  // millisecond short of the interval leaves 1, the missing millisecond makes 2, and two more
  // intervals make 4. Without focus the timer stays on, so isPolling is still true, but its ticks
  // drain nothing.
  const Case script[] = {
      {"off: nothing", Step::advance, 60000, 0, false},
      {"on polls at once", Step::pollOn, 0, 1, true},
      {"not before the interval", Step::advance, Inbox::kPollIntervalMs - 1, 1, true},
      {"at the interval", Step::advance, 1, 2, true},
      {"two intervals more", Step::advance, 2 * Inbox::kPollIntervalMs, 4, true},
      {"losing focus", Step::unfocus, 0, 4, true},
      {"ticks without focus poll nothing", Step::advance, 3 * Inbox::kPollIntervalMs, 4, true},
      {"focus returning does not poll by itself", Step::focus, 0, 4, true},
      {"the next tick polls", Step::advance, Inbox::kPollIntervalMs, 5, true},
      {"off stops the timer", Step::pollOff, 0, 5, false},
      {"off: nothing later", Step::advance, 60000, 5, false},
      {"on again polls at once", Step::pollOn, 0, 6, true},
  };
  for (const Case &c : script) {
    switch (c.step) {
    case Step::pollOn:
      in.setPolling(true);
      break;
    case Step::pollOff:
      in.setPolling(false);
      break;
    case Step::advance:
      break;
    case Step::unfocus:
      in.setFocused(false);
      break;
    case Step::focus:
      in.setFocused(true);
      break;
    }
    advance(c.ms);
    EXPECT_EQ(mailbox.calls, c.drains) << c.what;
    EXPECT_EQ(in.isPolling(), c.polling) << c.what;
  }
  EXPECT_EQ(direct.calls, 0) << "the poll never drains the full peer";
}

TEST_F(InboxTest, NothingDrainsWithoutAnOwnerOrBeforeTheChatsAreRead) {
  struct Case {
    const char *what;
    OwnerContext owner;
  };
  const QList<Case> cases{
      {"no identity", OwnerContext{folder(), QString(), kBoot}},
      {"no folder", OwnerContext{QString(), kOwner, kBoot}},
  };
  for (const Case &c : cases) {
    // Set before make(), so the inbox never sees a usable owner in this loop, not even for the
    // poll that runs as soon as polling is switched on.
    owner = c.owner;
    Inbox &in = make();
    in.setPolling(true);
    run(in.pollDirect());
    EXPECT_EQ(mailbox.calls, 0) << c.what;
    EXPECT_EQ(direct.calls, 0) << c.what;
    in.setPolling(false);
  }

  // The chats not read yet: the drains wait for the load and run once it is done.
  owner = OwnerContext{folder(), kOwner, kBoot};
  // Pending writes are flushed before the reset, which puts the store back to not loaded.
  store().flush();
  store().resetForTesting();
  ASSERT_FALSE(store().loaded());
  Inbox &in = make();
  in.setPolling(true);
  // The call comes back although the chats are not read, and no drain has started. The request is
  // remembered: after load() each of the two drains runs once, without being asked again.
  run(in.pollDirect());
  EXPECT_EQ(mailbox.calls, 0);
  EXPECT_EQ(direct.calls, 0);
  run(store().load());
  EXPECT_TRUE(runUntil([&] { return mailbox.calls == 1 && direct.calls == 1; }));
}

TEST_F(InboxTest, PeerEventsForThisLogDrainTheFullPeer) {
  using Kind = ambrel::PeerNodeEventKind;
  const QString mine = QStringLiteral("log:one");
  struct Case {
    const char *what;
    bool logIdKnown;
    Kind kind;
    QString logId;
    bool drains;
  };
  // While the own log id is unknown, an event cannot be ruled out as somebody else's, so it
  // drains. Lost events may have included a message for this log, so they drain as well. A new
  // connection says nothing about messages and does not.
  const QList<Case> cases{
      {"stored for this log", true, Kind::messageStored, mine, true},
      {"stored for another log", true, Kind::messageStored, QStringLiteral("log:other"), false},
      {"stored while the log id is unknown", false, Kind::messageStored, QStringLiteral("log:other"), true},
      {"lost events", true, Kind::lagged, QString(), true},
      {"a link came up", true, Kind::connectionEstablished, QString(), false},
  };
  for (const Case &c : cases) {
    Inbox &in = make();
    if (c.logIdKnown) {
      run(in.refreshLogId());
      ASSERT_EQ(in.logId(), mine) << c.what;
    }
    // The counter runs on over all cases, so only the difference belongs to this one.
    const int before = direct.calls;
    ambrel::PeerNodeEvent e;
    e.kind = c.kind;
    e.logId = c.logId;
    in.onPeerEvent(e);
    // onPeerEvent gives back nothing to wait for, so the event loop has to run before the drain
    // can be counted.
    runFor(1);
    EXPECT_EQ(direct.calls - before, c.drains ? 1 : 0) << c.what;
  }
}

TEST_F(InboxTest, ALaterLogIdLookupSupersedesASlowerEarlierOne) {
  Inbox &in = make();
  auto slow = std::make_shared<tallowmark::SharedOutcome<bool>>();
  // The first lookup is held in the core while the owner changes to another folder, whose lookup
  // finishes first. When the gate opens, the older answer arrives last and must not replace the
  // newer log id.
  inboxCore->logIdGate.insert(folder(), slow);
  auto first = in.refreshLogId();
  owner = OwnerContext{emptyFolder(), kOwner, kBoot};
  run(in.refreshLogId());
  EXPECT_EQ(in.logId(), QStringLiteral("log:nokeys"));
  slow->set(true);
  run(std::move(first));
  EXPECT_EQ(in.logId(), QStringLiteral("log:nokeys")) << "the earlier identity's answer is dropped";
  // Both lookups reached the core, so the first answer really came in and was discarded; it was
  // not simply never asked for.
  EXPECT_EQ(inboxCore->logIdCalls, 2);
}

TEST_F(InboxTest, NotificationTitles) {
  const GroupChat team = addTeam();
  const QString thread = groupThreadKey(team.groupId);
  MessageRecord mine = incoming(alice, "mine");
  mine.mine = true;
  MessageRecord forwarded = incoming(alice, "fwd");
  forwarded.forwarded = true;
  // An unreadable message has an error and an empty body, so there would be nothing to show.
  MessageRecord broken = incoming(alice, QString());
  broken.error = QStringLiteral("could not open");
  MessageRecord mineInGroup = incoming(thread, "sent by me", 1);
  mineInGroup.mine = true;
  MessageRecord sharedHistory = incoming(thread, "shared history", 1, alice);
  sharedHistory.forwarded = true;
  MessageRecord otherOwner = incoming(alice, "not mine to show", 1);
  otherOwner.ownerId = QStringLiteral("someone else");
  struct Case {
    const char *what;
    QList<MessageRecord> records;
    std::optional<QString> openThread;
    std::optional<std::pair<QString, QString>> expected; // title, newest body
  };
  // Records that are the user's own, forwarded, unreadable, of another owner or in the open thread
  // are left out before the newest is picked. With Alice's thread open, her record at 2 seconds is
  // ignored and Bob's at 1 second wins. Records from one thread are titled after the newest
  // sender, and records from several threads get a count: three from Alice and Bob give "3 new
  // messages".
  const QList<Case> cases{
      {"two threads",
       {incoming(alice, "a1", 1), incoming(alice, "a2", 2), incoming(bob, "b1", 3)},
       std::nullopt,
       {{"3 new messages", "b1"}}},
      {"one contact", {incoming(alice, "hello", 1)}, std::nullopt, {{"Alice", "hello"}}},
      {"no contact", {incoming(stranger, "who", 1)}, std::nullopt, {{shortHex(stranger), "who"}}},
      {"mine, forwarded, unreadable", {mine, forwarded, broken}, std::nullopt, std::nullopt},
      {"another owner's", {otherOwner}, std::nullopt, std::nullopt},
      {"the open thread", {incoming(alice, "seen already", 1)}, alice, std::nullopt},
      {"the open thread beside another",
       {incoming(alice, "seen here", 2), incoming(bob, "elsewhere", 1)},
       alice,
       {{"Bob", "elsewhere"}}},
      {"a member who is a contact",
       {incoming(thread, "hi team", 1, bob)},
       std::nullopt,
       {{"Bob · Team", "hi team"}}},
      {"a member who is not",
       {incoming(thread, "who am I", 1, stranger)},
       std::nullopt,
       {{shortId(stranger) + " · Team", "who am I"}}},
      {"newest of two in the group",
       {incoming(thread, "first", 1, bob), incoming(thread, "second", 2, alice)},
       std::nullopt,
       {{"Alice · Team", "second"}}},
      {"a group and a contact",
       {incoming(thread, "in the group", 2, bob), incoming(alice, "direct", 1)},
       std::nullopt,
       {{"2 new messages", "in the group"}}},
      {"mine and shared history in the group", {mineInGroup, sharedHistory}, std::nullopt, std::nullopt},
      {"the open group", {incoming(thread, "seen here", 1, bob)}, thread, std::nullopt},
  };
  for (const Case &c : cases) {
    MessageRecord newest;
    // The newest record is looked at only when there is a title; without one there is nothing to
    // announce.
    const std::optional<QString> title = Inbox::notificationTitle(kOwner, c.records, c.openThread, &newest);
    if (!c.expected) {
      EXPECT_FALSE(title) << c.what;
      continue;
    }
    ASSERT_TRUE(title) << c.what;
    EXPECT_EQ(*title, c.expected->first) << c.what;
    EXPECT_EQ(newest.body, c.expected->second) << c.what;
  }
}

// Each drain announces the records it stored, also when another drain ran meanwhile; the thread
// the user looks at is not announced.
TEST_F(InboxTest, EachDrainAnnouncesWhatItStored) {
  Inbox &in = make();
  openThread = alice;
  mailbox.next = {incoming(alice, "seen already", 1)};
  run(in.pollMessages());
  EXPECT_TRUE(announced.isEmpty());

  openThread.reset();
  mailbox.next = {incoming(bob, "from the mailbox", 1)};
  mailbox.gate = std::make_shared<tallowmark::SharedOutcome<bool>>();
  // The drain moves the gate out of the member when it starts, so the test needs its own copy to
  // open it later.
  const auto held = mailbox.gate;
  // This poll has already taken Bob's message and now waits at the gate. The full peer's drain
  // runs to its end meanwhile and announces Alice's message alone. Bob's is announced after the
  // gate opens, so neither drain swallows or repeats the other's records.
  auto poll = in.pollMessages();
  direct.next = {incoming(alice, "from the full peer", 2)};
  run(in.pollDirect());
  ASSERT_EQ(announced.size(), 1);
  EXPECT_EQ(announced[0], (std::pair<QString, QString>{"Alice", "from the full peer"}));
  held->set(true);
  run(std::move(poll));
  ASSERT_EQ(announced.size(), 2);
  EXPECT_EQ(announced[1], (std::pair<QString, QString>{"Bob", "from the mailbox"}));

  // An empty drain announces nothing.
  run(in.pollMessages());
  EXPECT_EQ(announced.size(), 2);
}

} // namespace inboxtest
