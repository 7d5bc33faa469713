// The main window's background work: the message poll and its cadence, the direct drain on
// peer-node events, new-message notifications, identity changes, first run, and the road of a
// pasted request to its review.
#include "MainShellTestSupport.h"

#include "ambrel/bindings/Records.h"
#include "base/TextHelpers.h"
#include "fill/FillWiring.h"
#include "identity/ui/IdentitySetupPage.h"
#include "messaging/GroupConversations.h"
#include "peers/PeerNodeController.h"
#include "signin/ui/AuthorizeSheet.h"
#include "signin/ui/RequestIngestPage.h"

#include <QLabel>
#include <QPlainTextEdit>

using namespace shelltest;
using namespace tallowmark;

namespace {

// Fixture for tests that drive the window through a test clock and read the results from counters.
// It supplies one identity with two contacts, and each test calls open() itself, so that groups,
// further identities or a replaced FillWiring can be in place before the window exists.
class MainShellPoll : public ShellFixture {
protected:
  void SetUp() override {
    ShellFixture::SetUp();
    me = addIdentity(QStringLiteral("Me"));
    addContact(me.id, alice, QStringLiteral("Alice"));
    addContact(me.id, bob, QStringLiteral("Bob"));
  }
  // Builds a record for the active thread owner, dated by the app's Clock plus secondsAhead, so 2
  // gives a time 2,000,000 microseconds later. Group tests set the sender on the result
  // afterwards.
  MessageRecord incoming(const QString &thread, const QString &body, qint64 secondsAhead = 0) const {
    const LocalTime t =
        LocalTime::fromInstantMicros(Clock::instance().nowPrecise().instantMicros() + secondsAhead * 1000000);
    return MessageRecord{me.id, thread, body, false, t, true, QString(), false, QString(), false};
  }
  // Moves the timers by hand, then lets the event loop turn so that whatever a due timer started
  // can make progress. A test of 60 seconds therefore takes almost no real time.
  void advance(qint64 ms) {
    tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(ms));
    runFor(1);
  }
  // The sheet is a window of its own, so it is looked up among the application's top-level widgets
  // rather than under the frame. A hidden sheet does not count, and null means none is showing.
  static AuthorizeSheet *sheet() {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *s = qobject_cast<AuthorizeSheet *>(w); s && s->isVisible())
        return s;
    return nullptr;
  }

  IdentityRecord me;
  // A contact's id also serves as the thread key of the one-to-one conversation, which is how
  // incoming() and the lookup by threadKey below use it.
  const QString alice = QStringLiteral("aa01aa01");
  const QString bob = QStringLiteral("bb02bb02");
};

TEST_F(MainShellPoll, MailboxPollRunsOnlyOnMessagesWithFocus) {
  open();
  // Later counts are relative to this one, so drains made while the window opened do not matter.
  const int startDrains = mailboxDrains;
  advance(60000);
  EXPECT_EQ(mailboxDrains, startDrains) << "no poll while Home shows";
  EXPECT_FALSE(shell->isPolling());

  shell->go(Section::message);
  runFor(1);
  EXPECT_EQ(mailboxDrains, startDrains + 1) << "entering Messages polls at once";
  EXPECT_TRUE(shell->isPolling());
  // One millisecond short of the 15000 interval, so the count must hold here; the single
  // millisecond after it completes the interval and brings the second drain.
  advance(14999);
  EXPECT_EQ(mailboxDrains, startDrains + 1);
  advance(1);
  EXPECT_EQ(mailboxDrains, startDrains + 2);
  // Two whole intervals, hence two more drains: from +2 to +4.
  advance(30000);
  EXPECT_EQ(mailboxDrains, startDrains + 4);

  AppFocus::instance().forceForTesting(false);
  // Three intervals pass unfocused. The timer keeps its beat meanwhile, so when focus returns the
  // next tick is again a full 15000 away, which is why the count stays at +4 until then.
  advance(45000);
  EXPECT_EQ(mailboxDrains, startDrains + 4) << "ticks without focus poll nothing";
  AppFocus::instance().forceForTesting(true);
  runFor(1);
  EXPECT_EQ(mailboxDrains, startDrains + 4) << "focus returning does not poll by itself";
  advance(15000);
  EXPECT_EQ(mailboxDrains, startDrains + 5);

  shell->go(Section::dashboard);
  // Checked without running the event loop: leaving Messages stops the poll within go() itself.
  // The 60000 that follow would have held four ticks.
  EXPECT_FALSE(shell->isPolling());
  advance(60000);
  EXPECT_EQ(mailboxDrains, startDrains + 5);
  shell->go(Section::message);
  runFor(1);
  EXPECT_EQ(mailboxDrains, startDrains + 6) << "choosing Messages again polls at once";
}

TEST_F(MainShellPoll, PeerEventsDrainTheFullPeerStore) {
  open();
  // The id of the active log arrives asynchronously. The test must wait for it, both to
  // dereference it below and because events are matched against it.
  ASSERT_TRUE(runUntil([this] { return shell->activeLogId().has_value(); }));
  const int start = directDrains;
  // Sends the event through the controller singleton, as a real node event would come, and gives
  // the drain a turn of the loop to be counted.
  auto emitEvent = [](ambrel::PeerNodeEventKind kind, const QString &logId) {
    ambrel::PeerNodeEvent e;
    e.kind = kind;
    e.logId = logId;
    emit PeerNodeController::instance().events(e);
    runFor(1);
  };
  emitEvent(ambrel::PeerNodeEventKind::messageStored, QStringLiteral("log:someone-else"));
  EXPECT_EQ(directDrains, start);
  emitEvent(ambrel::PeerNodeEventKind::messageStored, *shell->activeLogId());
  EXPECT_EQ(directDrains, start + 1);
  // This kind carries no log id and still drains, so the id filter applies to stored messages and
  // not to a lagged stream.
  emitEvent(ambrel::PeerNodeEventKind::lagged, QString());
  EXPECT_EQ(directDrains, start + 2);
  emitEvent(ambrel::PeerNodeEventKind::connectionEstablished, QString());
  EXPECT_EQ(directDrains, start + 2);
}

TEST_F(MainShellPoll, GroupMessagesFollowTheNotificationSettingsAndTheOpenGroup) {
  const QString gid = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
  const QString thread = groupThreadKey(gid);
  // A member of the group who is not among the contacts added in SetUp.
  const QString stranger = QStringLiteral("cc03cc03cc03cc03cc03cc03");
  const GroupChat team{
      me.id, gid, QStringLiteral("Team"), alice, {alice, bob, stranger}, Clock::instance().nowPrecise(),
      false, true};
  run(MessagingStore::instance().putGroup(team));
  open();
  shell->go(Section::message);
  runFor(1);
  // Group messages share one thread key, so the sender has to be set on each record; the first
  // half of the notification title comes from it.
  const auto fromMember = [&](const QString &sender, const char *body, qint64 ahead) {
    MessageRecord m = incoming(thread, QString::fromUtf8(body), ahead);
    m.sender = sender;
    return m;
  };
  struct Case {
    const char *what;
    QList<MessageRecord> records;
    bool notifyMessages;
    bool preview;
    // An empty optional means that the case must produce no notification at all.
    std::optional<std::pair<QString, QString>> expected; // title, body
  };
  const QList<Case> cases{
      {"a member who is a contact", {fromMember(bob, "hi team", 1)}, true, true, {{"Bob · Team", "hi team"}}},
      {"previews off", {fromMember(bob, "secret", 1)}, true, false, {{"Bob · Team", "New message"}}},
      {"message notifications off", {fromMember(bob, "quiet", 1)}, false, true, std::nullopt},
  };
  for (const Case &c : cases) {
    SettingsController::instance().mutate([&](SettingsController &s) {
      s.notifyMessages = c.notifyMessages;
      s.notificationPreview = c.preview;
    });
    // Both settings are set anew for every case and the list is emptied, so no case depends on the
    // one before it. The batch queued next is handed over by the tick that the 15000 advance
    // brings.
    notified.clear();
    nextMailbox = c.records;
    advance(15000);
    // Waiting for the batch to be taken proves that the poll ran. Without it, an empty list in the
    // silent case could just mean that nothing had been fetched yet.
    ASSERT_TRUE(runUntil([&] { return nextMailbox.isEmpty(); })) << c.what;
    runFor(5);
    if (!c.expected) {
      EXPECT_TRUE(notified.isEmpty()) << c.what;
      continue;
    }
    ASSERT_EQ(notified.size(), 1) << c.what;
    EXPECT_EQ(notified[0].category, NotifyCategory::message) << c.what;
    EXPECT_EQ(notified[0].title, c.expected->first) << c.what;
    EXPECT_EQ(notified[0].body, c.expected->second) << c.what;
  }

  // The open group conversation is not notified; another thread still is.
  SettingsController::instance().mutate([](SettingsController &s) {
    s.notifyMessages = true;
    s.notificationPreview = true;
  });
  shell->openConversation(groupConversationLast(MessagingStore::instance(), team));
  ASSERT_TRUE(shell->selectedConversation());
  // Makes sure the group's thread is really the open one, or the silence checked next would prove
  // nothing.
  ASSERT_EQ(shell->selectedConversation()->threadKey, thread);
  notified.clear();
  nextMailbox = {fromMember(bob, "seen here", 1)};
  advance(15000);
  ASSERT_TRUE(runUntil([&] { return nextMailbox.isEmpty(); }));
  runFor(5);
  EXPECT_TRUE(notified.isEmpty());
  // One batch with a message for the open thread and one for another. The single notification for
  // Alice shows that suppression works per message and that the earlier silence was not due to
  // notifications being off.
  nextMailbox = {fromMember(bob, "seen here too", 1), incoming(alice, "elsewhere", 2)};
  advance(15000);
  ASSERT_TRUE(runUntil([&] { return notified.size() == 1; }));
  EXPECT_EQ(notified[0].title, "Alice");
  EXPECT_EQ(notified[0].body, "elsewhere");
}

TEST_F(MainShellPoll, TheOpenConversationIsNotNotifiedAndOverlappingDrainsNotifyTheirOwn) {
  open();
  shell->go(Section::message);
  runFor(1);
  // Picked by thread key, so the test does not depend on the order of the chat list.
  Conversation withAlice;
  for (const Conversation &c : shell->conversations())
    if (c.threadKey == alice)
      withAlice = c;
  shell->openConversation(withAlice);
  notified.clear();
  nextMailbox = {incoming(alice, "seen already", 1)};
  advance(15000);
  runFor(5);
  EXPECT_TRUE(notified.isEmpty());

  // A mailbox poll and a direct drain that overlap: each notifies the records it stored.
  shell->openConversation(withAlice);
  // Escape drops the selection. With Alice's thread still open, her message below would be left
  // out and only one notification would come.
  press(Qt::Key_Escape);
  ASSERT_FALSE(shell->selectedConversation());
  notified.clear();
  // Each drain takes from its own queue: the poll from nextMailbox, the peer event from
  // nextDirect.
  nextMailbox = {incoming(bob, "from the mailbox", 1)};
  nextDirect = {incoming(alice, "from the full peer", 2)};
  ambrel::PeerNodeEvent lagged;
  lagged.kind = ambrel::PeerNodeEventKind::lagged;
  // Emitted without a turn of the event loop before the clock moves, so that the poll's tick falls
  // while the direct drain is still under way.
  emit PeerNodeController::instance().events(lagged);
  advance(15000);
  ASSERT_TRUE(runUntil([this] { return notified.size() == 2; }));
  // Two have arrived by now; the extra time would let a duplicate show up before the size is
  // checked again.
  runFor(20);
  ASSERT_EQ(notified.size(), 2);
  // Either drain may finish first, so the titles are compared in sorted order.
  QStringList titles{notified[0].title, notified[1].title};
  titles.sort();
  EXPECT_EQ(titles, (QStringList{"Alice", "Bob"})) << "each message once, in its own drain's notification";
}

TEST_F(MainShellPoll, SwitchingIdentityClearsTheSelectionAndDisconnects) {
  const IdentityRecord other = addIdentity(QStringLiteral("Other"));
  // Adding a second identity may have changed which one is active, so the starting point is set
  // explicitly.
  run(IdentityController::instance().setActive(me.id));
  open();
  shell->go(Section::message);
  shell->openConversation(shell->conversations().first());
  ASSERT_TRUE(shell->selectedConversation());
  const int disconnects = core->disconnects;

  // Only the nickname is filled in. The active id stays the same, so the shell must not treat this
  // as a switch.
  IdentityChanges rename;
  rename.nickname = QStringLiteral("Me again");
  run(IdentityController::instance().updateIdentity(me.id, rename));
  runFor(1);
  EXPECT_TRUE(shell->selectedConversation()) << "a rename keeps the selection";
  EXPECT_EQ(core->disconnects, disconnects);

  // The first lookup is slow; the change after it wins.
  const QString otherDir = IdentityController::instance().dirForId(other.id);
  const QString myDir = IdentityController::instance().dirForId(me.id);
  core->logIdDelay[otherDir] = 200;
  run(IdentityController::instance().setActive(other.id));
  // The lookup for the other folder still has most of its 200 to wait. The selection, the
  // disconnect and the folder must therefore change at once, without waiting for the log id.
  runFor(1);
  EXPECT_FALSE(shell->selectedConversation());
  EXPECT_EQ(core->disconnects, disconnects + 1);
  EXPECT_EQ(shell->activeFolder(), otherDir);
  run(IdentityController::instance().setActive(me.id));
  ASSERT_TRUE(runUntil([this] { return shell->activeLogId().has_value(); }));
  // Longer than the 200 delay, so the late answer for the other identity arrives within this wait
  // and would overwrite the id if it were accepted.
  runFor(300);
  EXPECT_EQ(shell->activeLogId(), QStringLiteral("log:") + me.id) << "the superseded answer is dropped";
  EXPECT_EQ(shell->activeFolder(), myDir);
}

// Stands in for the real wiring and records calls. An attach is noted when it starts and counted
// when it ends, so a test can tell a running attach from a finished one.
class RecordingFill : public FillWiring {
public:
  QStringList attached; // active identity id at each attach's start
  // Read when an attach reaches its pause, so a test can slow down later attaches after the first
  // has gone through.
  int delayMs = 0;
  int starts = 0;
  int finished = 0;
  bool hooked = false;
  void setWindowHooks(std::optional<FillWindowHooks> hooks) override { hooked = hooks.has_value(); }
  // The id is read before the pause, so the list holds who was active when the attach began, even
  // if that changes while it waits.
  QCoro::Task<void> attachFromIdentities(IdentityController &ids) override {
    attached << ids.activeId().value_or(QString());
    co_await ShellCore::pause(delayMs);
    ++finished;
  }
  void start() override { ++starts; }
};

TEST_F(MainShellPoll, FillFollowsIdentityChangesInOrder) {
  auto fill = std::make_shared<RecordingFill>();
  // Must be in place before open(), which hands its hooks to the current instance. The test keeps
  // its own shared pointer so that it can still read the counters once the window is gone.
  FillWiring::setInstance(fill);
  const IdentityRecord second = addIdentity(QStringLiteral("Second"));
  const IdentityRecord third = addIdentity(QStringLiteral("Third"));
  run(IdentityController::instance().setActive(me.id));
  open();
  ASSERT_TRUE(runUntil([&] { return fill->starts == 1; }));
  EXPECT_TRUE(fill->hooked);
  EXPECT_EQ(fill->attached, QStringList{me.id});
  // Changes one after another attach one after another.
  fill->delayMs = 100;
  run(IdentityController::instance().setActive(second.id));
  run(IdentityController::instance().setActive(third.id));
  ASSERT_TRUE(runUntil([&] { return fill->attached.size() == 3; }));
  // Lets the third attach finish its 100, bringing finished to 3. If it were still running, the
  // next change to me would only be queued and could be replaced itself.
  runFor(250);
  EXPECT_EQ(fill->attached, (QStringList{me.id, second.id, third.id}));
  // With nothing running, me attaches at once. Second is asked for meanwhile and then replaced by
  // third, so two attaches are added, not three, and finished goes from 3 to 5.
  run(IdentityController::instance().setActive(me.id));
  run(IdentityController::instance().setActive(second.id));
  run(IdentityController::instance().setActive(third.id));
  // The attach running goes on; of those asked meanwhile only the last one follows it.
  ASSERT_TRUE(runUntil([&] { return fill->finished == 5; }));
  EXPECT_EQ(fill->attached.mid(3), (QStringList{me.id, third.id})) << "the superseded attach is dropped";
  EXPECT_EQ(fill->starts, 1);
  // Closes the window while the recorder lives on, so the withdrawal of the hooks can be observed.
  frame.reset();
  EXPECT_FALSE(fill->hooked) << "the window takes its hooks away when it closes";
  FillWiring::setInstance(nullptr);
}

TEST_F(MainShellPoll, PastedSignInIsReviewedAndRecorded) {
  open();
  press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  // The main window is the navigator's root, so a depth of 2 means exactly one page on top of it.
  ASSERT_TRUE(runUntil([this] { return frame->navigator()->depth() == 2; }));
  auto *page = qobject_cast<RequestIngestPage *>(frame->navigator()->top());
  ASSERT_NE(page, nullptr);
  // Another Ctrl+Shift+V while the page is open opens nothing more.
  press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(frame->navigator()->depth(), 2);
  const QString nonce = QStringLiteral("0123456789abcdef0123456789abcdef");
  // The JSON is joined around the nonce because the expected detail is worked out from the same
  // value. It has no "t" member, and so it goes to sign-in, unlike the "sign" request in the next
  // test.
  page->field()->setPlainText(QStringLiteral(R"({"v":1,"sid":"s1","nonce":")") + nonce +
                              QStringLiteral(R"(","cb":"https://example.org/cb","rp":"Example"})"));
  page->review();
  ASSERT_TRUE(runUntil([] { return sheet() != nullptr; }));
  EXPECT_EQ(shell->section(), Section::auth);
  EXPECT_EQ(shell->authPendingCount(), 1);
  // Closing the sheet without an answer counts as a refusal: it is recorded as denied, and the
  // pending request is then cleared.
  sheet()->close();
  ASSERT_TRUE(runUntil([] { return !ActivityStore::instance().auth().isEmpty(); }));
  const AuthEvent e = ActivityStore::instance().auth().first();
  EXPECT_EQ(e.relyingParty, "Example");
  EXPECT_EQ(e.status, AuthStatus::denied);
  EXPECT_EQ(e.detail, QStringLiteral("Pasted · challenge ") + shortChallenge(nonce));
  ASSERT_TRUE(runUntil([this] { return !shell->pendingRequest(); }));
  EXPECT_EQ(shell->authPendingCount(), 0);
}

TEST_F(MainShellPoll, PastedSigningRequestOpensDocumentSigningAndStaysPending) {
  open();
  const auto request = LoginRequest::tryParse(QStringLiteral(
      R"({"v":1,"sid":"s2","nonce":"n2","cb":"https://docs.example/cb","rp":"Docs","t":"sign"})"));
  ASSERT_TRUE(request);
  // Sets the request directly, without the paste page, and then starts the review that the page
  // would lead to.
  shell->setPending(*request, QStringLiteral("Pasted"));
  shell->reviewPending();
  ASSERT_TRUE(runUntil([this] { return frame->navigator()->depth() == 2; }));
  EXPECT_EQ(shell->section(), Section::sign);
  EXPECT_EQ(frame->navigator()->top()->findChild<QLabel *>("pageTitle")->text(), "Document signing");
  // The shell's shortcuts are off under the page: no paste replaces the request being signed.
  press(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
  runFor(5);
  EXPECT_EQ(frame->navigator()->depth(), 2);
  // Leaves the page without signing. Unlike closing the sign-in sheet, this settles nothing, so
  // the request must still be there.
  frame->navigator()->pop();
  runFor(5);
  EXPECT_TRUE(shell->pendingRequest()) << "leaving early keeps the request and its banner";
  EXPECT_NE(shown("pendingRequestBanner"), nullptr);
  EXPECT_EQ(shell->signPendingCount(), 1);
}

TEST_F(MainShellPoll, FirstRunOpensTheSetUpOnce) {
  // Removes the identity that SetUp added, leaving none, which is the state that calls for the
  // set-up page.
  run(IdentityController::instance().remove(me.id));
  open(1200, 820, true);
  ASSERT_TRUE(runUntil([this] { return frame->navigator()->depth() == 2; }));
  EXPECT_NE(qobject_cast<IdentitySetupPage *>(frame->navigator()->top()), nullptr);
  frame->navigator()->pop();
  // There is still no identity, so the reason for the page still holds; this wait gives the shell
  // the chance to push it a second time.
  runFor(20);
  EXPECT_EQ(frame->navigator()->depth(), 1) << "closing it does not open it again";
}

} // namespace
