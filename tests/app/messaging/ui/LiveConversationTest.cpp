// The one-to-one conversation against a scripted transport: opening, refreshes and the offline
// strip, read receipts, typing marks, sending with the owner's confirmation, and what the
// bubbles and the header show.
#include "messaging/ChatTransport.h"
#include "messaging/ui/ChatComposer.h"
#include "messaging/ui/ChatHeader.h"
#include "messaging/ui/ChatLayout.h"
#include "messaging/ui/LinkPreviewCards.h"
#include "messaging/ui/LiveConversationView.h"
#include "messaging/ui/MessageListView.h"
#include "messaging/ui/MessageTextSelection.h"

#include "Waits.h"

#include "ChatTestSupport.h"
#include "FakeCore.h"
#include "ambrel/bindings/CoreLib.h"
#include "base/TimeLabels.h"
#include "lock/ConfirmActionAuth.h"
#include "messaging/ConnectionStatus.h"
#include "messaging/ConversationDrafts.h"
#include "messaging/LinkPreviewService.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "platform/AppFocus.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "platform/Timer.h"
#include "settings/SettingsController.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Sheet.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

using namespace tallowmark;

namespace {

using chattest::kOwner;
const QString kAlice = QStringLiteral("aa01aa01aa01aa01");

template <typename T> T run(QCoro::Task<T> &&task) {
  return testsupport::waitFor(std::move(task));
}

using chattest::runUntil;

QCoro::Task<void> pause(int ms) {
  QTimer t;
  t.setSingleShot(true);
  t.start(ms);
  co_await t;
}

void settle() {
  for (int i = 0; i < 10; ++i)
    QApplication::processEvents();
}

class LiveConversation : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    platform::Preferences::instance().setStorageDirForTesting(tmp.filePath(QStringLiteral("prefs")));
    Clock::instance().setNowForTesting(QDateTime(QDate(2026, 3, 14), QTime(9, 30)));
    tallowmark::Clock::instance().useTimersForTesting(true);
    SettingsController::instance().resetForTesting();
    MessagingStore::instance().resetForTesting();
    run(MessagingStore::instance().load());
    LinkPreviewService::instance().resetForTesting();
    ConnectionStatus::instance().resetForTesting();
    ConversationDrafts::instance().clear();
    AppFocus::instance().forceForTesting(true);
    transport.refresh = [this](OwnerContext) -> QCoro::Task<int> {
      ++refreshes;
      // As Messaging's check does, for the strip and the chips.
      ConnectionStatus::instance().checkFinished(nextRefresh >= 0);
      co_return nextRefresh;
    };
    transport.sendControl = [this](OwnerContext, QString peer, QString type) -> QCoro::Task<void> {
      controls << peer + ":" + type;
      co_return;
    };
    transport.send = [this](OwnerContext ctx, QString peer,
                            QString text) -> QCoro::Task<std::optional<QString>> {
      const QString owner = ctx.id;
      sent << text;
      // A copy: returning the member itself would move it away.
      const std::optional<QString> error = sendError;
      if (error)
        co_return error;
      MessageRecord r{owner, peer,      text,  true,      Clock::instance().stamp(),
                      true,  QString(), false, QString(), false};
      co_await MessagingStore::instance().addMessage(r);
      co_return std::nullopt;
    };
    setConfirmActionAuthForTesting([this](QObject *, const QString &reason) -> QCoro::Task<bool> {
      reasons << reason;
      co_return confirmAnswer;
    });
  }
  void TearDown() override {
    view.reset();
    setConfirmActionAuthForTesting({});
    tallowmark::Clock::instance().useTimersForTesting(false);
    AppFocus::instance().forceForTesting(std::nullopt);
    Clock::instance().clearNowForTesting();
    MessagingStore::instance().resetForTesting();
    SettingsController::instance().resetForTesting();
    LinkPreviewService::setAllowLoopbackForTesting(false);
  }
  void set(const std::function<void(SettingsController &)> &f) { SettingsController::instance().mutate(f); }
  // A contact the user added, unless added is false (one that a message made).
  Contact contact(const QString &nickname = QStringLiteral("Alice"), bool verified = true,
                  bool added = true) {
    Contact c{kOwner, kAlice, nickname, verified, true, added};
    run(MessagingStore::instance().addOrUpdateContact(c));
    return c;
  }
  void message(const QString &body, bool mine = false, bool verified = true, const QString &error = {},
               const QString &pending = {}) {
    MessageRecord r{kOwner,   kAlice, body,  mine,      Clock::instance().stamp(),
                    verified, error,  false, QString(), false};
    r.pending = pending;
    run(MessagingStore::instance().addMessage(r));
  }
  LiveConversationView *open(const Contact &c, const QString &folder = QStringLiteral("/folder")) {
    view = std::make_unique<LiveConversationView>(
        transport, OwnerContext{folder, kOwner, QStringLiteral("/ip4/boot")}, c);
    new MessageBarHost(view.get());
    view->resize(700, 600);
    view->show();
    settle();
    return view.get();
  }
  QStringList reads() const { return controls.filter(QStringLiteral(":read")); }
  QStringList typings() const { return controls.filter(QStringLiteral(":typing")); }
  void type(const QString &text) { QTest::keyClicks(view->composer()->editor(), text); }
  void enter() {
    QTest::keyClick(view->composer()->editor(), Qt::Key_Return);
    settle();
  }

  QTemporaryDir tmp;
  ChatTransport transport = ChatTransport::messaging();
  std::unique_ptr<LiveConversationView> view;
  int refreshes = 0;
  int nextRefresh = 0;
  QStringList controls, sent, reasons;
  std::optional<QString> sendError;
  bool confirmAnswer = true;
};

TEST_F(LiveConversation, OpeningRefreshesMarksReadAndSendsOneReceipt) {
  set([](SettingsController &s) { s.readReceipts = true; });
  const Contact alice = contact();
  for (int i = 0; i < 3; ++i)
    message(QStringLiteral("earlier %1").arg(i));
  ASSERT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 3);
  open(alice);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 0);
  EXPECT_EQ(reads(), QStringList{kAlice + ":read"});
  EXPECT_EQ(view->list()->messageCount(), 3);

  // A fourth message from the contact sends a second receipt; an own message none.
  message(QStringLiteral("fourth"));
  settle();
  EXPECT_EQ(reads().size(), 2);
  message(QStringLiteral("mine"), true);
  settle();
  EXPECT_EQ(reads().size(), 2);
  EXPECT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 0);

  // Each opening sends one again; with receipts off none.
  view.reset();
  open(alice);
  EXPECT_EQ(reads().size(), 3);
  set([](SettingsController &s) { s.readReceipts = false; });
  view.reset();
  open(alice);
  message(QStringLiteral("fifth"));
  settle();
  EXPECT_EQ(reads().size(), 3);
}

TEST_F(LiveConversation, RefreshTicksFollowFocusAndTheOfflineStrip) {
  open(contact());
  EXPECT_EQ(refreshes, 1);
  tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(3000));
  settle();
  EXPECT_EQ(refreshes, 2);
  // In the background the ticks fetch nothing; back in front, one refresh at once.
  AppFocus::instance().forceForTesting(false);
  tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(9000));
  settle();
  EXPECT_EQ(refreshes, 2);
  AppFocus::instance().forceForTesting(true);
  settle();
  EXPECT_EQ(refreshes, 3);

  auto *strip = view->findChild<QLabel *>("offlineStrip");
  EXPECT_FALSE(strip->isVisible());
  nextRefresh = -1;
  tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(3000));
  settle();
  EXPECT_TRUE(view->isOffline());
  EXPECT_TRUE(strip->isVisible());
  EXPECT_EQ(strip->text(), "Couldn't check for new messages — retrying.");
  nextRefresh = 0;
  tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(3000));
  settle();
  EXPECT_FALSE(strip->isVisible());

  // Closed, the view ticks no more.
  const int before = refreshes;
  view.reset();
  tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(9000));
  settle();
  EXPECT_EQ(refreshes, before);
}

// Someone the user never added learns nothing back from reading or typing, and the header says
// so; once the user saves the contact, both go to it.
TEST_F(LiveConversation, StrangersGetNoReceiptsOrTypingMarks) {
  set([](SettingsController &s) {
    s.readReceipts = true;
    s.typingIndicators = true;
  });
  const Contact stranger = contact(QString(), true, false);
  message(QStringLiteral("hello"));
  open(stranger);
  settle();
  EXPECT_EQ(view->subtitleText(), "Not in your contacts · no read receipts or typing sent");
  type(QStringLiteral("who is this"));
  message(QStringLiteral("it's me"));
  settle();
  EXPECT_TRUE(reads().isEmpty());
  EXPECT_TRUE(typings().isEmpty());

  run(MessagingStore::instance().setContactNickname(kOwner, kAlice, QStringLiteral("Alice")));
  message(QStringLiteral("again"));
  settle();
  Clock::instance().advanceForTesting(5000000);
  type(QStringLiteral("?"));
  EXPECT_FALSE(reads().isEmpty());
  EXPECT_EQ(reads().filter(kAlice).size(), reads().size());
  EXPECT_EQ(typings(), QStringList{kAlice + ":typing"});
  EXPECT_NE(view->subtitleText(), "Not in your contacts · no read receipts or typing sent");
}

TEST_F(LiveConversation, TypingMarksAreThreeSecondsApart) {
  const Contact alice = contact();
  open(alice);
  type(QStringLiteral("abc"));
  EXPECT_TRUE(typings().isEmpty()) << "typing indicators are off";
  set([](SettingsController &s) { s.typingIndicators = true; });
  view->composer()->clear();
  type(QStringLiteral("abc"));
  EXPECT_EQ(typings().size(), 1);
  Clock::instance().advanceForTesting(2900000);
  type(QStringLiteral("d"));
  EXPECT_EQ(typings().size(), 1);
  Clock::instance().advanceForTesting(100000);
  type(QStringLiteral("e"));
  EXPECT_EQ(typings().size(), 2);
  // Clearing the text sends nothing.
  Clock::instance().advanceForTesting(5000000);
  view->composer()->clear();
  EXPECT_EQ(typings().size(), 2);
  EXPECT_EQ(ConversationDrafts::instance().draft(kOwner, kAlice), "");
}

TEST_F(LiveConversation, SendingConfirmsOnceAndRestoresTheTextOnError) {
  open(contact());
  // Declined: the text stays unsent.
  confirmAnswer = false;
  type(QStringLiteral("hello"));
  enter();
  EXPECT_EQ(reasons, QStringList{"Confirm sending signed messages to Alice"});
  EXPECT_TRUE(sent.isEmpty());
  EXPECT_EQ(view->composer()->text(), "hello");

  confirmAnswer = true;
  enter();
  ASSERT_TRUE(runUntil([&] { return view->list()->messageCount() == 1; }));
  EXPECT_EQ(sent, QStringList{"hello"});
  EXPECT_EQ(view->composer()->text(), "");
  type(QStringLiteral("again"));
  enter();
  ASSERT_TRUE(runUntil([&] { return sent.size() == 2; }));
  EXPECT_EQ(reasons.size(), 2) << "asked once per view";

  // A failed send puts the text back and says why.
  sendError = QStringLiteral("Not connected — check your network and try again.");
  type(QStringLiteral("lost?"));
  enter();
  ASSERT_TRUE(runUntil([&] { return !view->isSending() && sent.size() == 3; }));
  EXPECT_EQ(view->composer()->text(), "lost?");
  auto *bar = MessageBarHost::of(view.get());
  ASSERT_TRUE(bar && bar->isBarShown());
  EXPECT_EQ(bar->barText(), *sendError);
  // Blank text does nothing.
  view->composer()->setText(QStringLiteral("   "));
  enter();
  EXPECT_EQ(sent.size(), 3);

  // A failure about the contact names them as the chat list does, not by their key.
  for (const QString &key : {QStringLiteral("aa01aa01…aa01"), kAlice}) {
    SCOPED_TRACE(key.toStdString());
    sendError =
        QStringLiteral("Send failed: the recipient ") + key + QStringLiteral(" was not found on the network");
    view->composer()->setText(QStringLiteral("anyone there?"));
    const qsizetype before = sent.size();
    enter();
    ASSERT_TRUE(runUntil([&] { return !view->isSending() && sent.size() == before + 1; }));
    EXPECT_EQ(bar->barText(), "Send failed: the recipient Alice was not found on the network");
  }
}

// The transport itself on a full disk: a send whose record cannot be written is refused before
// it leaves, in plain words every time, the text goes back and no bubble stays; once the space
// is back the next Return sends it, once.
TEST_F(LiveConversation, FullDiskRefusesTheSendBeforeItLeavesAndTheNextOneGoesOnce) {
  auto core = std::make_shared<testsupport::FakeCore>();
  ambrel::CoreLib::instance().installApiForTesting(core);
  transport = ChatTransport::messaging();
  Messaging::resetForTesting();
  const QString folder = tmp.filePath(QStringLiteral("identity"));
  QDir().mkpath(folder + QStringLiteral("/keys"));
  QFile key(folder + QStringLiteral("/keys/primary.mk.wrapped"));
  ASSERT_TRUE(key.open(QIODevice::WriteOnly));
  key.write(QByteArray(1, '\0') + "primary-secret");
  key.close();
  std::atomic<bool> full{true};
  MessagingStore::instance().setWriteHookForTesting([&](const QString &, size_t) {
    if (full)
      throw platform::IoError("cannot write /somewhere/tm.tm_messaging_v1.journal: No space left on device");
  });
  open(contact(), folder);
  auto *bar = MessageBarHost::of(view.get());
  ASSERT_TRUE(bar);
  type(QStringLiteral("hello"));
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    enter();
    ASSERT_TRUE(runUntil([&] { return !view->isSending() && bar->isBarShown(); }));
    EXPECT_EQ(bar->barText(), "The disk is full — your message was not saved.");
    EXPECT_EQ(view->composer()->text(), "hello");
    EXPECT_EQ(view->list()->messageCount(), 0);
    EXPECT_TRUE(core->sent.empty()) << "nothing left";
    bar->hideBar();
  }

  full = false; // the space is back, without a restart
  enter();
  ASSERT_TRUE(runUntil([&] { return !view->isSending() && view->list()->messageCount() == 1; }));
  EXPECT_EQ(view->composer()->text(), "");
  ASSERT_EQ(core->sent.size(), 1u);
  EXPECT_EQ(core->sent[0].body, "hello");
  EXPECT_EQ(view->list()->messages()[0].status, BubbleStatus::delivered);
  EXPECT_TRUE(MessagingStore::instance().flush());
  MessagingStore::instance().setWriteHookForTesting(nullptr);
  view.reset();
  Messaging::resetForTesting();
  ambrel::CoreLib::instance().resetForTesting();
}

TEST_F(LiveConversation, EnterDuringARunningSendDoesNothing) {
  auto gate = std::make_shared<bool>(false);
  transport.refresh = [](OwnerContext) -> QCoro::Task<int> { co_return 0; };
  transport.send = [this, gate](OwnerContext, QString, QString text) -> QCoro::Task<std::optional<QString>> {
    sent << text;
    while (!*gate)
      co_await pause(5);
    co_return std::nullopt;
  };
  open(contact());
  type(QStringLiteral("one"));
  enter();
  ASSERT_TRUE(view->isSending());
  type(QStringLiteral("two"));
  enter();
  EXPECT_EQ(view->composer()->text(), "two") << "no line break, no send";
  EXPECT_EQ(sent, QStringList{"one"});
  *gate = true;
  ASSERT_TRUE(runUntil([&] { return !view->isSending(); }));
}

TEST_F(LiveConversation, BubblesHeaderAndEmptyState) {
  Contact unnamed = contact(QString(), false);
  open(unnamed);
  EXPECT_TRUE(view->findChild<QWidget *>("conversationEmpty")->isVisible());
  EXPECT_EQ(view->subtitleText(), "Unknown contact · tap to resolve");

  message(QString(), false, false, QStringLiteral("decrypt failed"));
  message(QStringLiteral("hi https://example.com/x"), false, false, QStringLiteral("bad signature"));
  message(QStringLiteral("mine"), true);
  message(QStringLiteral("two\r\nlines \u202Egnp.exe\u2066 \U0001F468\u200D\U0001F467"));
  settle();
  const auto &msgs = view->list()->messages();
  ASSERT_EQ(msgs.size(), 4);
  // A peer's words keep their lines and emoji, and lose what hides or reorders characters.
  EXPECT_EQ(msgs[3].text, QStringLiteral("two\nlines gnp.exe \U0001F468\u200D\U0001F467"));
  EXPECT_EQ(msgs[0].text, "Could not read this message");
  EXPECT_TRUE(msgs[0].muted);
  EXPECT_FALSE(msgs[0].note);
  EXPECT_EQ(view->cards()->card(0), nullptr) << "no preview for an unreadable message";
  EXPECT_EQ(msgs[1].note, "bad signature");
  EXPECT_EQ(msgs[1].status, BubbleStatus::signatureUnverified);
  EXPECT_EQ(msgs[2].status, BubbleStatus::delivered);
  EXPECT_EQ(MessageBubble::statusTooltip(msgs[2].status), "Delivered");

  run(MessagingStore::instance().markMineRead(kOwner, kAlice));
  run(MessagingStore::instance().addOrUpdateContact(
      Contact{kOwner, kAlice, QStringLiteral("Alice"), true, true}));
  settle();
  EXPECT_EQ(view->list()->messages()[2].status, BubbleStatus::read);
  EXPECT_EQ(view->subtitleText(), "Verified identity");
  EXPECT_EQ(view->header()->title(), "Alice");
}

// My message the network has not confirmed shows the pending mark until it settles: the tick
// once a storing node took it, the not-sent mark with the reason when the network refused it.
TEST_F(LiveConversation, PendingAndNotSentMarks) {
  open(contact());
  message(QStringLiteral("waits"), true, true, {}, QStringLiteral("id1"));
  message(QStringLiteral("refused"), true, true, {}, QStringLiteral("id2"));
  settle();
  auto msgs = view->list()->messages();
  ASSERT_EQ(msgs.size(), 2);
  EXPECT_EQ(msgs[0].status, BubbleStatus::pending);
  EXPECT_EQ(msgs[1].status, BubbleStatus::pending);
  EXPECT_FALSE(msgs[0].note);

  const QHash<QString, std::optional<QString>> outcomes{
      {QStringLiteral("id1"), std::nullopt}, {QStringLiteral("id2"), QStringLiteral("the mailbox is full")}};
  run(MessagingStore::instance().settleSends(kOwner, outcomes));
  settle();
  msgs = view->list()->messages();
  EXPECT_EQ(msgs[0].status, BubbleStatus::delivered);
  EXPECT_EQ(msgs[1].status, BubbleStatus::notSent);
  EXPECT_EQ(msgs[1].note, "Not sent: the mailbox is full");
  EXPECT_EQ(MessageBubble::statusTooltip(msgs[1].status), "Not sent");
}

TEST_F(LiveConversation, NewMessagesScrollOnlyAReaderAtTheEnd) {
  const Contact alice = contact();
  for (int i = 0; i < 80; ++i)
    message(QStringLiteral("line %1").arg(i));
  // Read before: the conversation opens at its end.
  run(MessagingStore::instance().markThreadRead(kOwner, kAlice));
  open(alice);
  settle();
  QScrollBar *bar = view->list()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 300);
  EXPECT_TRUE(isNearBottom(view->list())) << "opened at the end";
  message(QStringLiteral("new at the end"));
  settle();
  EXPECT_EQ(bar->value(), bar->maximum());
  bar->setValue(bar->maximum() - 300);
  const int kept = bar->value();
  message(QStringLiteral("while reading"));
  settle();
  EXPECT_EQ(bar->value(), kept);
}

// A message counts as read, and is receipted, only once the user saw it: its row in view while
// the window has focus and nothing stands over the conversation.
TEST_F(LiveConversation, AMessageIsReadAndReceiptedOnceWhenSeen) {
  struct Case {
    const char *name;
    std::function<void()> hide, reveal;
  };
  // The sheet deletes itself once it was answered.
  QPointer<Sheet> sheet;
  const std::vector<Case> cases = {
      {"window without focus", [] { AppFocus::instance().forceForTesting(false); },
       [] { AppFocus::instance().forceForTesting(true); }},
      {"list scrolled up", [this] { view->list()->verticalScrollBar()->setValue(0); },
       [this] {
         QScrollBar *bar = view->list()->verticalScrollBar();
         bar->setValue(bar->maximum());
       }},
      {"sheet over the conversation",
       [this, &sheet] {
         sheet = new Sheet(QStringLiteral("Contact"), 400);
         sheet->open(view.get());
       },
       [&sheet] { sheet->finish({}); }},
  };
  set([](SettingsController &s) { s.readReceipts = true; });
  const Contact alice = contact();
  for (int i = 0; i < 60; ++i)
    message(QStringLiteral("earlier %1").arg(i));
  run(MessagingStore::instance().markThreadRead(kOwner, kAlice));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    controls.clear();
    open(alice);
    settle();
    ASSERT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 0);
    ASSERT_EQ(reads().size(), 1);
    c.hide();
    settle();
    message(QStringLiteral("while away"));
    settle();
    EXPECT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 1);
    EXPECT_EQ(reads().size(), 1);
    // A refresh tick on the test clock changes nothing of it.
    tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::milliseconds(3000));
    settle();
    EXPECT_EQ(reads().size(), 1);
    c.reveal();
    settle();
    EXPECT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 0);
    EXPECT_EQ(reads().size(), 2);
    // Seen once is receipted once, whatever comes and goes after.
    AppFocus::instance().forceForTesting(false);
    settle();
    AppFocus::instance().forceForTesting(true);
    settle();
    EXPECT_EQ(reads().size(), 2);
    view.reset();
  }
}

// Opening marks where the unread messages start; more of them than fit open at that line, and
// the pill counts the ones still below until End (or a click on it) brings them into view.
TEST_F(LiveConversation, TheUnreadLineAndTheNewMessagesPill) {
  set([](SettingsController &s) { s.readReceipts = true; });
  const Contact alice = contact();
  for (int i = 0; i < 3; ++i)
    message(QStringLiteral("read %1").arg(i));
  run(MessagingStore::instance().markThreadRead(kOwner, kAlice));
  for (int i = 0; i < 4; ++i)
    message(QStringLiteral("unread %1").arg(i));
  open(alice);
  settle();
  MessageListView *list = view->list();
  EXPECT_EQ(list->unreadFrom(), 3);
  const int line = list->messageModel()->rowOfMessage(3) - 1;
  ASSERT_EQ(list->messageModel()->at(line).kind, MessageRow::Kind::unread);
  EXPECT_EQ(list->messageModel()->index(line).data(Qt::AccessibleTextRole).toString(), "UNREAD MESSAGES");
  EXPECT_TRUE(list->followsEnd()) << "they fit: opened at the end";
  EXPECT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 0);
  EXPECT_FALSE(list->newMessagesPill()->isVisible());
  view.reset();

  for (int i = 0; i < 60; ++i)
    message(QStringLiteral("many %1").arg(i));
  controls.clear();
  open(alice);
  settle();
  list = view->list();
  EXPECT_EQ(list->unreadFrom(), 7);
  EXPECT_FALSE(list->followsEnd()) << "opened at the line, not the end";
  const int unread = MessagingStore::instance().unreadWith(kOwner, kAlice);
  EXPECT_GT(unread, 0);
  EXPECT_LT(unread, 60);
  EXPECT_TRUE(reads().isEmpty()) << "the newest were not seen";
  ASSERT_TRUE(list->newMessagesPill()->isVisible());
  EXPECT_EQ(list->newMessagesPill()->text(), QString::number(unread) + " new messages");

  // Scrolled up further, arrivals add to the pill and are not read.
  list->verticalScrollBar()->setValue(0);
  settle();
  message(QStringLiteral("arrived"));
  settle();
  EXPECT_EQ(list->newMessagesPill()->text(), QString::number(unread + 1) + " new messages");
  EXPECT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), unread + 1);

  list->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(list, Qt::Key_End);
  settle();
  EXPECT_FALSE(list->newMessagesPill()->isVisible());
  EXPECT_TRUE(list->followsEnd());
  EXPECT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 0);
  EXPECT_EQ(reads().size(), 1);

  // The pill's click does what End does.
  list->verticalScrollBar()->setValue(0);
  settle();
  message(QStringLiteral("one more"));
  settle();
  ASSERT_TRUE(list->newMessagesPill()->isVisible());
  EXPECT_EQ(list->newMessagesPill()->text(), "1 new message");
  list->newMessagesPill()->click();
  settle();
  EXPECT_FALSE(list->newMessagesPill()->isVisible());
  EXPECT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 0);
  EXPECT_EQ(reads().size(), 2);
}

// Scrolled up, a message seen partly through the thread reads only what was in view.
TEST_F(LiveConversation, ScrolledUpOnlyWhatWasInViewIsRead) {
  set([](SettingsController &s) { s.readReceipts = true; });
  const Contact alice = contact();
  for (int i = 0; i < 40; ++i)
    message(QStringLiteral("earlier %1").arg(i));
  run(MessagingStore::instance().markThreadRead(kOwner, kAlice));
  open(alice);
  settle();
  QScrollBar *bar = view->list()->verticalScrollBar();
  bar->setValue(0);
  settle();
  for (int i = 0; i < 40; ++i)
    message(QStringLiteral("new %1").arg(i));
  settle();
  EXPECT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 40);
  // Halfway down the new ones: the ones above the fold are read, no receipt tells "all read".
  const int newest = view->list()->messageCount() - 1;
  view->list()->scrollTo(
      view->list()->messageModel()->index(view->list()->messageModel()->rowOfMessage(newest - 20)),
      QAbstractItemView::PositionAtBottom);
  settle();
  const int unread = MessagingStore::instance().unreadWith(kOwner, kAlice);
  EXPECT_GE(unread, 19);
  EXPECT_LE(unread, 21);
  EXPECT_EQ(reads().size(), 1);
  view->list()->scrollToEnd();
  settle();
  EXPECT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 0);
  EXPECT_EQ(reads().size(), 2);
}

TEST_F(LiveConversation, PreviewCardsWaitForATapFromUnverifiedSenders) {
  LinkPreviewService::setAllowLoopbackForTesting(true);
  // Nothing listens there: a load finds no preview.
  const QString url = QStringLiteral("http://127.0.0.1:9/page");
  const Contact alice = contact(QStringLiteral("Alice"), false);
  message(QStringLiteral("look ") + url, false, false);
  open(alice);
  settle();
  const auto chip = view->cards()->element(0);
  ASSERT_TRUE(chip);
  EXPECT_EQ(chip->kind, BubblePreview::Kind::chip);
  settle();
  EXPECT_FALSE(LinkPreviewService::instance().isCached(url)) << "no request until clicked";
  view->cards()->tapped(0, view.get());
  EXPECT_EQ(view->cards()->element(0)->kind, BubblePreview::Kind::loading);
  ASSERT_TRUE(runUntil([&] { return view->cards()->card(0)->loaded; }, 10000));
  EXPECT_EQ(view->cards()->element(0)->kind, BubblePreview::Kind::chip) << "nothing found: the chip stays";

  // Data settings: the chip for own messages too; previews off: nothing at all.
  set([](SettingsController &s) { s.lowDataMode = true; });
  message(QStringLiteral("mine https://own.example/"), true);
  settle();
  ASSERT_TRUE(view->cards()->element(1));
  EXPECT_EQ(view->cards()->element(1)->kind, BubblePreview::Kind::chip);
  const MessageListModel *rows = view->list()->messageModel();
  const int withChip = rows->rowSize(rows->rowOfMessage(1)).height();
  set([](SettingsController &s) { s.linkPreviews = false; });
  EXPECT_FALSE(view->cards()->element(0));
  EXPECT_FALSE(view->cards()->element(1));
  settle();
  EXPECT_LT(rows->rowSize(rows->rowOfMessage(1)).height(), withChip)
      << "the row is laid out without its chip";
  EXPECT_FALSE(LinkPreviewService::instance().isCached(QStringLiteral("https://own.example/")));
}

// The settings the conversation shows reach it where they show: the composer's Enter key and
// the size of the message text.
TEST_F(LiveConversation, ShownSettingsApplyAsTheyChange) {
  const Contact alice = contact();
  for (int i = 0; i < 5; ++i)
    message(QStringLiteral("hello there, message %1 ").arg(i).repeated(3));
  open(alice);
  const int height = view->list()->bubbleRect(4).height();
  set([](SettingsController &s) { s.notifySign = false; });
  settle();
  EXPECT_EQ(view->list()->bubbleRect(4).height(), height);
  EXPECT_TRUE(view->composer()->enterToSend());
  set([](SettingsController &s) { s.enterToSend = false; });
  EXPECT_FALSE(view->composer()->enterToSend());
  set([](SettingsController &s) { s.messageTextScale = 1.15; });
  settle();
  EXPECT_GT(view->list()->bubbleRect(4).height(), height);
  EXPECT_LE(view->list()->bubbleRect(4).bottom(), view->list()->viewport()->height()) << "still at the end";
}

// A signed message from someone the user never added says only that its sender holds a key:
// it is not shown as verified, and its link is not fetched (which would tell the sender when it
// was read, and from where) until the user taps the card. Once the user saves the contact, its
// links load by themselves.
TEST_F(LiveConversation, StrangersLinksWaitForATapAddedContactsLoad) {
  LinkPreviewService::setAllowLoopbackForTesting(true);
  // Nothing listens there: a fetch ends at once with no preview, and leaves its mark in the cache.
  const QString strangers = QStringLiteral("http://127.0.0.1:9/from-a-stranger");
  const QString friends = QStringLiteral("http://127.0.0.1:9/from-a-friend");
  const Contact stranger = contact(QString(), true, false); // what an incoming signed message makes
  message(QStringLiteral("look ") + strangers);
  open(stranger);
  settle();
  EXPECT_FALSE(view->header()->verified());
  EXPECT_EQ(view->subtitleText(), "Not in your contacts · no read receipts or typing sent");
  const auto &msgs = view->list()->messages();
  ASSERT_EQ(msgs.size(), 1);
  EXPECT_EQ(msgs[0].status, BubbleStatus::signedByStranger);
  EXPECT_EQ(MessageBubble::statusTooltip(msgs[0].status), "Signed by an unknown sender");
  ASSERT_TRUE(view->cards()->element(0));
  EXPECT_EQ(view->cards()->element(0)->kind, BubblePreview::Kind::chip);
  EXPECT_FALSE(LinkPreviewService::instance().isCached(strangers)) << "nothing fetched before the tap";
  view->cards()->tapped(0, view.get());
  ASSERT_TRUE(runUntil([&] { return LinkPreviewService::instance().isCached(strangers); }, 10000));

  // The user names and saves the contact: from now on it is theirs.
  run(MessagingStore::instance().setContactNickname(kOwner, kAlice, QStringLiteral("Alice")));
  message(QStringLiteral("and ") + friends);
  settle();
  EXPECT_TRUE(view->header()->verified());
  EXPECT_EQ(view->subtitleText(), "Verified identity");
  EXPECT_EQ(view->list()->messages()[1].status, BubbleStatus::signatureVerified);
  ASSERT_TRUE(runUntil([&] { return LinkPreviewService::instance().isCached(friends); }, 10000))
      << "an added contact's link loads without a tap";
}

} // namespace

namespace {

// Screenshots of the conversation, light and dark (run by hand:
// TM_SCREENSHOT_DIR=/tmp/shots build/bin/tm_messaging_ui_test --gtest_also_run_disabled_tests
//   --gtest_filter='*DISABLED_Screens*').
TEST_F(LiveConversation, DISABLED_Screens) {
  const QString dir = qEnvironmentVariable("TM_SCREENSHOT_DIR", QStringLiteral("/tmp"));
  const Contact alice = contact();
  message(QStringLiteral("Hi! Did you get the photos from Saturday?"));
  message(QStringLiteral("Yes, they look great. Here is the album: https://example.com/album"), true);
  message(QString(), false, false, QStringLiteral("decrypt failed"));
  message(QStringLiteral("This one came with a signature that did not verify."), false, false,
          QStringLiteral("signature check failed"));
  message(QStringLiteral("See you tomorrow then"), true);
  message(QStringLiteral("Still on the way"), true, true, {}, QStringLiteral("id1"));
  message(QStringLiteral("This one the network refused"), true, true,
          QStringLiteral("the message was not delivered: the network refused it"));
  for (const auto &[name, palette] :
       {std::pair{"light", &TmPalette::light}, std::pair{"dark", &TmPalette::dark}}) {
    applyKitStyle(palette());
    open(alice);
    settle();
    view->grab().save(dir + QStringLiteral("/conversation-%1.png").arg(QLatin1String(name)));
    view.reset();
  }
  applyKitStyle(TmPalette::light());
}

} // namespace

namespace {

// A thread of `count` messages from the contact, stored in one batch: message i at `start` plus
// i times `step` (a step of hours makes the day change every few messages).
void storeThread(int count, const QDateTime &start, std::chrono::minutes step,
                 const std::function<QString(int)> &body = {}) {
  auto &store = MessagingStore::instance();
  run(store.batch([&]() -> QCoro::Task<void> {
    for (int i = 0; i < count; ++i) {
      const LocalTime time = LocalTime::fromDateTime(start.addSecs(qint64(step.count()) * 60 * i));
      const QString text = body ? body(i) : QStringLiteral("message %1").arg(i);
      const MessageRecord m{kOwner, kAlice, text, i % 4 == 0, time, true, QString(), false, QString(), false};
      co_await store.addMessage(m);
    }
  }));
}

// A thread of `count` messages from the morning of 1 January 2025, every one read.
void storeReadThread(int count, std::chrono::minutes step = std::chrono::minutes(5)) {
  storeThread(count, QDateTime(QDate(2025, 1, 1), QTime(8, 0)), step);
  run(MessagingStore::instance().markThreadRead(kOwner, kAlice));
}

// The day labels among the rows read stand exactly where the day of the thread's messages
// changes (the message before the first one read counts, though it is not read).
void expectDayLabelsWhereTheDayChanges(const MessageListView *list) {
  const MessageListModel *model = list->messageModel();
  const QList<MessageRecord> all = MessagingStore::instance().messagesWith(kOwner, kAlice);
  bool labelled = false;
  for (int row = 0; row < model->rowCount(); ++row) {
    const MessageRow &r = model->at(row);
    if (r.kind == MessageRow::Kind::day)
      labelled = true;
    if (r.kind != MessageRow::Kind::message)
      continue;
    const int i = r.message;
    const bool changes = i == 0 || fmtDay(all[i].time) != fmtDay(all[i - 1].time);
    ASSERT_EQ(labelled, changes) << "message " << i << " of the first read " << list->firstLoaded();
    labelled = false;
  }
}

// Whether the message's bubble is inside the list's viewport, at least partly.
bool inView(const MessageListView *list, int message) {
  const QRect box = list->bubbleRect(message);
  return !box.isNull() && list->viewport()->rect().intersects(box);
}

} // namespace

// A long thread opens with its newest rows read, the scroll bar sized by all of it; scrolling up
// a page at a time reads the older rows before they come into view, with the day labels where
// the days change, until the thread's first message shows.
TEST_F(LiveConversation, ALongThreadOpensFromItsEndAndReadsOlderRowsAsItScrolls) {
  contact();
  constexpr int kCount = 2000;
  storeReadThread(kCount, std::chrono::minutes(37));
  open(contact());
  settle();
  MessageListView *list = view->list();
  const MessageListModel *model = list->messageModel();
  EXPECT_EQ(list->messageCount(), kCount);
  EXPECT_GT(list->firstLoaded(), 0);
  EXPECT_LE(list->messages().size(), 4 * MessageListView::kOpenMessages) << "only the end is read";
  EXPECT_TRUE(list->followsEnd());
  EXPECT_TRUE(inView(list, kCount - 1));
  expectDayLabelsWhereTheDayChanges(list);
  // The range counts every message, read or not, at about the height of those read.
  QScrollBar *bar = list->verticalScrollBar();
  const double perRead = double(model->totalHeight() - model->earlierHeight()) / list->messages().size();
  EXPECT_GT(bar->maximum() + bar->pageStep(), 0.5 * perRead * kCount);
  EXPECT_LT(bar->maximum() + bar->pageStep(), 2.0 * perRead * kCount);

  int steps = 0;
  while (bar->value() > 0 && steps++ < kCount) {
    bar->setValue(bar->value() - list->viewport()->height());
    settle();
    // What is in view, and a viewport above it, is read.
    ASSERT_LE(model->earlierHeight(), std::max(0, bar->value() - list->viewport()->height()))
        << "at " << bar->value();
  }
  EXPECT_EQ(list->firstLoaded(), 0);
  EXPECT_TRUE(inView(list, 0));
  expectDayLabelsWhereTheDayChanges(list);
}

// The edges of what is read meet the days in every way: the day changes right before the first
// message read, or does not; reading older rows joins them without a label too many or missing.
TEST_F(LiveConversation, DayLabelsStandWhereTheDaysChangeAtTheEdgeOfWhatIsRead) {
  struct Case {
    const char *name;
    int count;
    std::chrono::minutes step;
  };
  // With kOpenMessages read, the first read message is 200 − kOpenMessages.
  const std::vector<Case> cases = {
      {"one message a day: a new day at every row", 200, std::chrono::minutes(24 * 60)},
      {"every message the same day", 200, std::chrono::minutes(1)},
      {"a day of 96 messages, changing inside what is read", 300, std::chrono::minutes(15)},
  };
  contact();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    MessagingStore::instance().resetForTesting();
    run(MessagingStore::instance().load());
    storeThread(c.count, QDateTime(QDate(2025, 6, 1), QTime(0, 0)), c.step);
    run(MessagingStore::instance().markThreadRead(kOwner, kAlice));
    open(contact());
    settle();
    ASSERT_GT(view->list()->firstLoaded(), 0);
    expectDayLabelsWhereTheDayChanges(view->list());
    view->list()->readFrom(view->list()->firstLoaded() - 7);
    expectDayLabelsWhereTheDayChanges(view->list());
    view->list()->verticalScrollBar()->setValue(0);
    settle();
    EXPECT_EQ(view->list()->firstLoaded(), 0);
    expectDayLabelsWhereTheDayChanges(view->list());
    view.reset();
  }
}

// A search hit far back in the thread opens the conversation at that message; the keyboard
// reaches the start with Home and comes back with End, reading the rows on the way.
TEST_F(LiveConversation, AMessageFarBackOpensInViewAndTheKeyboardReachesTheWholeThread) {
  contact();
  constexpr int kCount = 1500;
  storeReadThread(kCount);
  view = std::make_unique<LiveConversationView>(
      transport, OwnerContext{QStringLiteral("/folder"), kOwner, QStringLiteral("/ip4/boot")}, contact());
  view->resize(700, 600);
  view->openAt(40);
  view->show();
  settle();
  MessageListView *list = view->list();
  EXPECT_LE(list->firstLoaded(), 40);
  EXPECT_TRUE(inView(list, 40));
  EXPECT_FALSE(list->followsEnd());

  view->openAt(kCount - 1);
  settle();
  list->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(list, Qt::Key_Home);
  settle();
  EXPECT_EQ(list->firstLoaded(), 0);
  EXPECT_EQ(list->currentMessage(), 0);
  EXPECT_TRUE(inView(list, 0));
  QTest::keyClick(list, Qt::Key_End);
  settle();
  EXPECT_EQ(list->currentMessage(), kCount - 1);
  EXPECT_TRUE(list->followsEnd());
}

// The keyboard goes on past the rows read, up from the oldest one read and, after a jump far
// back, down from the newest one read, reading the next rows; the rows that stand for the ones
// not read tell a screen reader what they are.
TEST_F(LiveConversation, TheKeyboardMovesPastTheRowsRead) {
  struct Case {
    const char *name;
    bool fromStart; // Home first: the rows of the start are read, the newer ones not
    Qt::Key key;
    int step;
  };
  const std::vector<Case> cases = {{"up from the oldest read", false, Qt::Key_Up, -1},
                                   {"page up from the oldest read", false, Qt::Key_PageUp, -1},
                                   {"down from the newest read", true, Qt::Key_Down, 1},
                                   {"page down from the newest read", true, Qt::Key_PageDown, 1}};
  contact();
  storeReadThread(1200);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    open(contact());
    settle();
    MessageListView *list = view->list();
    const MessageListModel *model = list->messageModel();
    list->setFocus(Qt::OtherFocusReason);
    if (c.fromStart) {
      QTest::keyClick(list, Qt::Key_Home);
      settle();
      ASSERT_FALSE(list->readsToEnd());
      EXPECT_EQ(model->index(model->rowCount() - 1).data(Qt::AccessibleTextRole).toString(),
                "Newer messages");
    } else {
      ASSERT_GT(list->firstLoaded(), 0);
      EXPECT_EQ(model->index(0).data(Qt::AccessibleTextRole).toString(), "Earlier messages");
    }
    const int edge =
        c.step < 0 ? list->firstLoaded() : list->firstLoaded() + int(list->messages().size()) - 1;
    list->setCurrentIndex(model->index(model->rowOfMessage(edge)));
    QTest::keyClick(list, c.key);
    settle();
    const int now = list->currentMessage();
    if (c.step < 0) {
      EXPECT_LT(list->firstLoaded(), edge);
      EXPECT_LT(now, edge);
    } else {
      EXPECT_GT(list->firstLoaded() + int(list->messages().size()) - 1, edge);
      EXPECT_GT(now, edge);
    }
    EXPECT_TRUE(inView(list, now));
    if (c.key == Qt::Key_Up || c.key == Qt::Key_Down) {
      EXPECT_EQ(now, edge + c.step);
    }
    view.reset();
  }
}

// An arrival while the reader is far up the thread moves nothing and counts on the pill; far
// back, the newest rows are not read until the reader goes there (End reads them).
TEST_F(LiveConversation, AnArrivalWhileScrolledUpALongThreadKeepsThePlace) {
  contact();
  constexpr int kCount = 1200;
  storeReadThread(kCount);
  open(contact());
  settle();
  MessageListView *list = view->list();
  list->showMessage(300);
  settle();
  ASSERT_TRUE(inView(list, 300));
  const QRect before = list->bubbleRect(300);
  const int value = list->verticalScrollBar()->value();
  EXPECT_FALSE(list->readsToEnd());
  EXPECT_LE(list->messages().size(), 4 * MessageListView::kOpenMessages);
  const int range = list->verticalScrollBar()->maximum();
  message(QStringLiteral("arrived"));
  settle();
  EXPECT_EQ(list->messageCount(), kCount + 1);
  EXPECT_GT(list->verticalScrollBar()->maximum(), range) << "the range counts it";
  EXPECT_EQ(list->bubbleRect(300), before);
  EXPECT_EQ(list->verticalScrollBar()->value(), value);
  ASSERT_TRUE(list->newMessagesPill()->isVisible());
  EXPECT_EQ(list->newMessagesPill()->text(), "1 new message");
  list->newMessagesPill()->click();
  settle();
  EXPECT_TRUE(list->readsToEnd());
  EXPECT_EQ(list->messages().last().text, "arrived");
  EXPECT_TRUE(inView(list, kCount));
  EXPECT_FALSE(list->newMessagesPill()->isVisible());
}

// The scroll bar dragged far into a long thread reads the rows where it lands, not every row up
// to there; scrolling on from there reads the newer ones, and the bar dragged to its end reads
// the end again.
TEST_F(LiveConversation, TheScrollBarDraggedFarReadsTheRowsWhereItLands) {
  contact();
  constexpr int kCount = 3000;
  storeReadThread(kCount, std::chrono::minutes(37));
  open(contact());
  settle();
  MessageListView *list = view->list();
  const MessageListModel *model = list->messageModel();
  QScrollBar *bar = list->verticalScrollBar();
  const int h = list->viewport()->height();
  // Every row in view, and a viewport above and below, is read.
  auto expectReadAround = [&] {
    EXPECT_LE(model->earlierHeight(), std::max(0, bar->value() - h)) << "at " << bar->value();
    EXPECT_GE(model->laterTop(), std::min(model->totalHeight(), bar->value() + 2 * h))
        << "at " << bar->value();
  };

  bar->setValue(bar->maximum() / 2);
  settle();
  EXPECT_LE(list->messages().size(), 4 * MessageListView::kOpenMessages);
  EXPECT_GT(list->lastMessageInView(), kCount * 3 / 10);
  EXPECT_LT(list->lastMessageInView(), kCount * 7 / 10);
  EXPECT_FALSE(list->followsEnd());
  expectReadAround();
  expectDayLabelsWhereTheDayChanges(list);

  for (int i = 0; i < 30; ++i) {
    bar->setValue(bar->value() + h);
    settle();
    expectReadAround();
  }
  expectDayLabelsWhereTheDayChanges(list);

  // At its top the bar shows the thread's first row, the day label over its first message.
  bar->setValue(0);
  settle();
  EXPECT_EQ(list->firstLoaded(), 0);
  EXPECT_EQ(bar->value(), 0);
  ASSERT_EQ(model->at(0).kind, MessageRow::Kind::day);
  EXPECT_EQ(list->visualRect(model->index(0)).top(), 0);

  bar->setValue(bar->maximum());
  settle();
  EXPECT_TRUE(list->readsToEnd());
  EXPECT_TRUE(list->followsEnd());
  EXPECT_TRUE(inView(list, kCount - 1));
}

// More unread messages than are read on opening: the conversation opens at their line, far
// back, reading the rows there; the pill counts every unread one below, read or not.
TEST_F(LiveConversation, AnUnreadLineFarBackOpensThere) {
  contact();
  storeThread(1800, QDateTime(QDate(2025, 1, 1), QTime(8, 0)), std::chrono::minutes(5));
  run(MessagingStore::instance().markReadThrough(kOwner, kAlice, 999));
  const int unread = MessagingStore::instance().unreadWith(kOwner, kAlice);
  ASSERT_EQ(unread, 600) << "three in four are the contact's";
  // The line goes before the first of the contact's messages after the read ones (1000 is mine).
  const int first = 1001;
  open(contact());
  settle();
  MessageListView *list = view->list();
  EXPECT_EQ(list->unreadFrom(), first);
  EXPECT_FALSE(list->followsEnd());
  EXPECT_FALSE(list->readsToEnd());
  EXPECT_LE(list->messages().size(), 4 * MessageListView::kOpenMessages);
  const int line = list->messageModel()->rowOfMessage(first) - 1;
  ASSERT_GE(line, 0);
  ASSERT_EQ(list->messageModel()->at(line).kind, MessageRow::Kind::unread);
  EXPECT_GE(list->visualRect(list->messageModel()->index(line)).top(), 0) << "the line is in view";
  ASSERT_TRUE(list->newMessagesPill()->isVisible());
  const int left = MessagingStore::instance().unreadWith(kOwner, kAlice);
  EXPECT_GT(left, 500);
  EXPECT_EQ(list->newMessagesPill()->text(), QString::number(left) + " new messages");
  list->newMessagesPill()->click();
  settle();
  EXPECT_TRUE(list->readsToEnd());
  EXPECT_TRUE(inView(list, 1799));
  EXPECT_EQ(MessagingStore::instance().unreadWith(kOwner, kAlice), 0);
}

// A text selection stays open on its message while older rows are read above it.
TEST_F(LiveConversation, ASelectionStaysOnItsMessageAsOlderRowsAreRead) {
  contact();
  constexpr int kCount = 1000;
  storeReadThread(kCount);
  open(contact());
  settle();
  MessageListView *list = view->list();
  const int message = kCount - 2;
  ASSERT_TRUE(inView(list, message));
  const QRect box = list->bubbleRect(message);
  const MessageBubble bubble = list->messageModel()->bubble(list->messageModel()->rowOfMessage(message));
  const QPoint onText = box.topLeft() + bubble.textRect().center().toPoint();
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, onText);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, onText);
  MessageTextSelection *selection = list->textSelection();
  ASSERT_TRUE(selection->isOpen());
  ASSERT_EQ(selection->message(), message);
  const QPoint at = selection->pos();
  const int first = list->firstLoaded();
  list->readFrom(first - MessageListView::kReadMessages);
  settle();
  EXPECT_LT(list->firstLoaded(), first);
  EXPECT_TRUE(selection->isOpen());
  EXPECT_EQ(selection->message(), message);
  EXPECT_EQ(list->bubbleRect(message), box);
  EXPECT_EQ(selection->pos(), at);
}

// A jump far back on opening lands there also when the rows where it lands are estimated
// shorter than the newest ones, so that the scroll bar's range shrinks as they are read.
TEST_F(LiveConversation, AJumpFarBackOnOpeningLandsThereWhateverTheRowsHeights) {
  struct Case {
    const char *name;
    int searchHit; // -1: none, the conversation opens at its unread line
    int target;
  };
  // With messages up to 299 read, the unread line stands over 301 (300 is mine).
  const std::vector<Case> cases = {{"a search hit", 300, 300}, {"the unread line", -1, 301}};
  constexpr int kCount = 1500;
  const QString tall = QStringLiteral("a long message\n").repeated(12);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A store of its own for each case.
    platform::Preferences::instance().setStorageDirForTesting(tmp.filePath(QString::fromUtf8(c.name)));
    MessagingStore::instance().resetForTesting();
    run(MessagingStore::instance().load());
    contact();
    storeThread(kCount, QDateTime(QDate(2025, 1, 1), QTime(8, 0)), std::chrono::minutes(5),
                [&](int i) { return i >= kCount - 300 ? tall + QString::number(i) : QString::number(i); });
    run(MessagingStore::instance().markReadThrough(kOwner, kAlice, c.searchHit >= 0 ? kCount - 1 : 299));
    view = std::make_unique<LiveConversationView>(
        transport, OwnerContext{QStringLiteral("/folder"), kOwner, QStringLiteral("/ip4/boot")}, contact());
    view->resize(700, 600);
    if (c.searchHit >= 0)
      view->openAt(c.searchHit);
    view->show();
    settle();
    MessageListView *list = view->list();
    EXPECT_TRUE(inView(list, c.target)) << "the first read is " << list->firstLoaded();
    EXPECT_FALSE(list->followsEnd());
    view.reset();
  }
}

// The thread read again while the reader is far back (the contact was added, so signatures are
// marked otherwise) keeps the reader's place, not one estimated from the rows of its end.
TEST_F(LiveConversation, AThreadReadAgainFarBackKeepsThePlace) {
  constexpr int kCount = 1500;
  const QString tall = QStringLiteral("a long message\n").repeated(12);
  contact(QStringLiteral("Alice"), true, false);
  storeThread(kCount, QDateTime(QDate(2025, 1, 1), QTime(8, 0)), std::chrono::minutes(5),
              [&](int i) { return i >= kCount - 300 ? tall + QString::number(i) : QString::number(i); });
  run(MessagingStore::instance().markThreadRead(kOwner, kAlice));
  open(contact(QStringLiteral("Alice"), true, false));
  settle();
  MessageListView *list = view->list();
  list->showMessage(300);
  settle();
  ASSERT_TRUE(inView(list, 300));
  const QRect before = list->bubbleRect(300);
  contact();
  settle();
  EXPECT_EQ(list->bubbleRect(300), before) << "the first read is " << list->firstLoaded();
  EXPECT_FALSE(list->followsEnd());
}
