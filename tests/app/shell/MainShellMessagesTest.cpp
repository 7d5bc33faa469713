// The Messages section: the conversation list, search, deleting a chat, and the actions that
// need an identity.
#include "MainShellTestSupport.h"

#include "base/TextHelpers.h"
#include "base/TimeLabels.h"
#include "lock/ConfirmActionAuth.h"
#include "messaging/ChatTransport.h"
#include "messaging/ConversationDrafts.h"
#include "messaging/ui/ChatListView.h"
#include "messaging/ui/LiveConversationView.h"
#include "messaging/ui/MessageListView.h"
#include "shell/ConversationList.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/RailButton.h"
#include "ui/widgets/ResultBanner.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <tuple>

using namespace shelltest;
using namespace tallowmark;

namespace {

class MainShellMessages : public ShellFixture {
protected:
  void SetUp() override {
    ShellFixture::SetUp();
    me = addIdentity(QStringLiteral("Me"));
  }
  ChatListView *wideList() const {
    for (auto *l : frame->findChildren<ChatListView *>())
      if (l->isVisible())
        return l;
    return nullptr;
  }
  QStringList names() const {
    QStringList out;
    if (auto *l = wideList())
      for (const auto &c : l->rows())
        out << c.name;
    return out;
  }
  void search(const QString &text) {
    auto *edit = frame->findChild<QLineEdit *>("listSearchEdit");
    edit->setText(text);
    runFor(1);
  }
  QString barText() const {
    auto *host = MessageBarHost::of(shell);
    return host && host->isBarShown() ? host->barText() : QString();
  }

  IdentityRecord me;
};

TEST_F(MainShellMessages, ConversationRowsAndSearch) {
  addContact(me.id, QStringLiteral("aa01"), QStringLiteral("Alice"));
  addContact(me.id, QStringLiteral("bb02"), QStringLiteral("Sal"));
  addContact(me.id, QStringLiteral("cc03"), QStringLiteral("Bob"));
  const QString hexNamed = QStringLiteral("dd04dd04dd04dd04dd04dd04dd04dd04");
  addContact(me.id, hexNamed, shortHex(hexNamed));
  addMessage(me.id, QStringLiteral("aa01"), QStringLiteral("old"), false, 300);
  addMessage(me.id, QStringLiteral("aa01"), QStringLiteral("newer"), true, 200);
  addMessage(me.id, QStringLiteral("bb02"), QStringLiteral("from Sal"), false, 100);
  MessageRecord unreadable{
      me.id,
      QStringLiteral("cc03"),
      QString(),
      false,
      LocalTime::fromInstantMicros(Clock::instance().nowPrecise().instantMicros() - 400000000),
      false,
      QStringLiteral("decrypt failed"),
      false,
      QString(),
      false};
  run(MessagingStore::instance().addMessage(unreadable));
  open();
  shell->go(Section::message);

  // Newest first; a contact without messages counts as now.
  EXPECT_EQ(names(), (QStringList{shortId(hexNamed), "Sal", "Alice", "Bob"}));
  const auto rows = wideList()->rows();
  EXPECT_EQ(rows[0].last().text, "No messages yet");
  EXPECT_EQ(rows[2].last().text, "newer");
  EXPECT_TRUE(rows[2].last().mine);
  EXPECT_EQ(rows[3].last().text, "Could not read this message");
  const auto *model = wideList()->listView()->model();
  EXPECT_EQ(model->index(2, 0).data(ChatListModel::PreviewRole).toString(), "You: newer");
  EXPECT_EQ(model->index(2, 0).data(ChatListModel::KeyRole).toString(), "chat-" + me.id + "|aa01");

  struct Case {
    const char *query;
    QStringList expected;
  };
  const Case cases[] = {{"AL", {"Sal", "Alice"}}, {"   ", names()}, {"bob", {"Bob"}}, {"zz", {}}};
  for (const Case &c : cases) {
    search(QString::fromLatin1(c.query));
    EXPECT_EQ(names(), c.expected) << c.query;
  }
  EXPECT_TRUE(wideList()->showsPlaceholder());
  EXPECT_EQ(wideList()->findChild<QLabel *>("emptyStateTitle")->text(), "No conversations yet");
}

// A message that comes while the open conversation is covered (another section, a pushed page, a
// dialog) is in it when the user comes back, read and answered with one receipt.
TEST_F(MainShellMessages, ACoveredConversationIsCurrentWhenShownAgain) {
  QStringList receipts;
  // The fixture's drains stay.
  transport.refresh = [](OwnerContext) -> QCoro::Task<int> { co_return 0; };
  transport.sendControl = [&receipts](OwnerContext, QString peer, QString type) -> QCoro::Task<void> {
    receipts << peer + ":" + type;
    co_return;
  };
  SettingsController::instance().mutate([](SettingsController &s) { s.readReceipts = true; });
  const QString bob = QStringLiteral("bb02");
  addContact(me.id, bob, QStringLiteral("Bob"));
  addMessage(me.id, bob, QStringLiteral("hello"), false, 60);
  open();
  shell->go(Section::message);
  shell->openConversation(wideList()->rows().first());
  auto *view = qobject_cast<LiveConversationView *>(shown("liveConversationView"));
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(runUntil([&] { return receipts.size() == 1; }));
  const auto &store = MessagingStore::instance();

  QPointer<Dialog> dialog;
  struct Cover {
    const char *name;
    std::function<void()> cover, uncover;
  };
  const Cover covers[] = {
      {"another section", [&] { shell->go(Section::dashboard); }, [&] { shell->go(Section::message); }},
      {"a pushed page", [&] { frame->navigator()->push(new Page(QStringLiteral("Other"), new QWidget)); },
       [&] { frame->navigator()->pop(); }},
      {"a dialog",
       [&] {
         dialog = new Dialog(QStringLiteral("Covering"));
         dialog->open(shell);
       },
       [&] { dialog->finish({}); }},
  };
  int n = 0;
  for (const Cover &c : covers) {
    SCOPED_TRACE(c.name);
    c.cover();
    runFor(1);
    const QString body = QStringLiteral("while covered %1").arg(++n);
    addMessage(me.id, bob, body);
    runFor(1);
    c.uncover();
    runFor(1);
    ASSERT_EQ(shown("liveConversationView"), view) << "the same conversation, shown again";
    ASSERT_EQ(view->list()->messageCount(), n + 1);
    EXPECT_EQ(view->list()->messages().last().text, body);
    EXPECT_TRUE(view->list()->followsEnd());
    EXPECT_EQ(store.unreadWith(me.id, bob), 0);
    EXPECT_EQ(receipts.size(), n + 1) << "one receipt for the message";
  }
}

// An arrival moves its one row to the top and a read mark changes only the counts: the list is
// never built again for them, so the keyboard's row, the search and the rows stay as they were.
TEST_F(MainShellMessages, ArrivalsAndReadMarksChangeTheirRowsInPlace) {
  for (const auto &[vlad, name, ago] :
       {std::tuple{"aa01", "Alice", 300}, {"bb02", "Bob", 200}, {"cc03", "Cy", 100}}) {
    addContact(me.id, QString::fromLatin1(vlad), QString::fromLatin1(name));
    addMessage(me.id, QString::fromLatin1(vlad), QStringLiteral("hi"), false, ago);
  }
  open();
  shell->go(Section::message);
  ASSERT_EQ(names(), (QStringList{"Cy", "Bob", "Alice"}));
  shell->openConversation(wideList()->rows()[1]);
  ASSERT_TRUE(runUntil([this] { return shown("liveConversationView") != nullptr; }));
  QListView *list = wideList()->listView();
  list->selectionModel()->setCurrentIndex(list->model()->index(2, 0), QItemSelectionModel::NoUpdate);
  QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
  auto *railBadge = qobject_cast<RailButton *>(shown("rail2"));
  ASSERT_NE(railBadge, nullptr);
  // Read once its row was on screen, after the conversation laid it out.
  EXPECT_TRUE(runUntil([&] { return railBadge->badgeCount() == 2; }))
      << "Bob's message was read when his conversation opened";

  struct Case {
    const char *thread, *body;
    qint64 secondsAgo;
    QStringList order;
    int unread;
  };
  const Case cases[] = {
      {"aa01", "from Alice", 50, {"Alice", "Cy", "Bob"}, 3},
      // The open conversation reads its message once shown: a read mark that changes no row.
      {"bb02", "from Bob", 40, {"Bob", "Alice", "Cy"}, 3},
      {"cc03", "from Cy", 30, {"Cy", "Bob", "Alice"}, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    addMessage(me.id, QString::fromLatin1(c.thread), QString::fromLatin1(c.body), false, c.secondsAgo);
    EXPECT_EQ(names(), c.order);
    EXPECT_EQ(wideList()->rows().first().last().text, QString::fromLatin1(c.body));
    EXPECT_EQ(list->model()->index(0, 0).data(ChatListModel::PreviewRole).toString(),
              QString::fromLatin1(c.body));
    EXPECT_TRUE(runUntil([&] { return railBadge->badgeCount() == c.unread; })) << railBadge->badgeCount();
    EXPECT_EQ(list->model()->index(list->currentIndex().row(), 0).data(Qt::DisplayRole).toString(), "Alice")
        << "the keyboard stays on its row";
    ASSERT_TRUE(shell->selectedConversation());
    EXPECT_EQ(shell->selectedConversation()->name, "Bob");
  }
  run(MessagingStore::instance().markThreadRead(me.id, QStringLiteral("cc03")));
  EXPECT_EQ(railBadge->badgeCount(), 2);
  EXPECT_EQ(names(), (QStringList{"Cy", "Bob", "Alice"}));
  EXPECT_TRUE(resets.isEmpty()) << "the list was not built again";

  // A row the search leaves out stays out as its thread grows; a shown one moves.
  search(QStringLiteral("b"));
  ASSERT_EQ(names(), QStringList{"Bob"});
  addMessage(me.id, QStringLiteral("aa01"), QStringLiteral("hidden by the search"), false, 20);
  EXPECT_EQ(names(), QStringList{"Bob"});
  search(QString());
  EXPECT_EQ(names(), (QStringList{"Alice", "Cy", "Bob"}));

  // The narrow list takes arrivals the same way.
  frame->resize(600, 820);
  runFor(20);
  ASSERT_FALSE(shell->isWide());
  addMessage(me.id, QStringLiteral("bb02"), QStringLiteral("to the narrow list"), false, 10);
  EXPECT_EQ(names(), (QStringList{"Bob", "Alice", "Cy"}));
}

// While another section covers the list, the store's changes are kept and the list takes just
// those when Messages shows again: an arrival moves its row, a read mark sets the counts, and the
// rows of contacts without messages are labelled at the time they show; a new contact builds the
// list again.
TEST_F(MainShellMessages, ACoveredListTakesWhatChangedWhenShownAgain) {
  for (const auto &[vlad, name, ago] : {std::tuple{"aa01", "Alice", 300}, {"bb02", "Bob", 200}}) {
    addContact(me.id, QString::fromLatin1(vlad), QString::fromLatin1(name));
    addMessage(me.id, QString::fromLatin1(vlad), QStringLiteral("hi"), false, ago);
  }
  addContact(me.id, QStringLiteral("dd04"), QStringLiteral("Nell"));
  open();
  shell->go(Section::message);
  ASSERT_EQ(names(), (QStringList{"Nell", "Bob", "Alice"}));
  QListView *list = wideList()->listView();
  QSignalSpy resets(list->model(), &QAbstractItemModel::modelReset);
  auto *railBadge = qobject_cast<RailButton *>(shown("rail2"));
  ASSERT_NE(railBadge, nullptr);
  auto timeOf = [list](int row) {
    return list->model()->index(row, 0).data(ChatListModel::TimeRole).toString();
  };
  const LocalTime nellAdded = *MessagingStore::instance().contact(me.id, QStringLiteral("dd04"))->addedAt;

  struct Case {
    const char *what;
    std::function<void()> whileCovered;
    int unread;
    QStringList order;
    int resets;
  };
  const Case cases[] = {
      {"an arrival",
       [this] { addMessage(me.id, QStringLiteral("aa01"), QStringLiteral("from Alice"), false, 50); },
       3,
       {"Nell", "Alice", "Bob"},
       0},
      {"a read mark, two hours on",
       [this] {
         Clock::instance().advanceForTesting(qint64(2) * 3600 * 1000000);
         run(MessagingStore::instance().markThreadRead(me.id, QStringLiteral("aa01")));
       },
       1,
       {"Nell", "Alice", "Bob"},
       0},
      {"a new contact",
       [this] { addContact(me.id, QStringLiteral("ee05"), QStringLiteral("Eve")); },
       1,
       // Built again: a row without messages stands where its contact was added.
       {"Eve", "Nell", "Alice", "Bob"},
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    shell->go(Section::dashboard);
    runFor(1);
    c.whileCovered();
    EXPECT_EQ(railBadge->badgeCount(), c.unread) << "the counts change while covered";
    shell->go(Section::message);
    ASSERT_TRUE(runUntil([this] { return wideList() != nullptr; }));
    EXPECT_EQ(names(), c.order);
    EXPECT_EQ(resets.size(), c.resets);
    EXPECT_EQ(railBadge->badgeCount(), c.unread);
    EXPECT_EQ(timeOf(int(names().indexOf("Nell"))), fmtListTime(nellAdded))
        << "Nell's row keeps the time she was added";
  }
  EXPECT_EQ(wideList()->rows().at(2).last().text, "from Alice");
  EXPECT_EQ(list->model()->index(2, 0).data(ChatListModel::PreviewRole).toString(), "from Alice");
}

TEST_F(MainShellMessages, EmptyListShowsThePlaceholder) {
  open();
  shell->go(Section::message);
  ASSERT_NE(wideList(), nullptr);
  EXPECT_TRUE(wideList()->showsPlaceholder());
  auto *message = wideList()->findChild<QLabel *>("emptyStateMessage");
  EXPECT_EQ(message->text(), "Add a contact by their VLAD to send signed, encrypted messages.");
  EXPECT_NE(shown("selectConversationHint"), nullptr);
}

TEST_F(MainShellMessages, DeletingAChatAsksThenKeepsTheContact) {
  const QString alice = QStringLiteral("aa01");
  addContact(me.id, alice, QStringLiteral("Alice"));
  addMessage(me.id, alice, QStringLiteral("hello"), false, 10);
  open();
  shell->go(Section::message);
  shell->openConversation(wideList()->rows().first());
  ASSERT_TRUE(shell->selectedConversation());
  EXPECT_NE(shown("conversationPane"), nullptr);

  // Declined: nothing changes.
  Dialog::queueNextAnswerForTesting(false);
  wideList()->requestDelete(wideList()->rows().first());
  runFor(20);
  EXPECT_EQ(Dialog::lastTitleForTesting(), "Remove from chat list?");
  EXPECT_EQ(names(), QStringList{"Alice"});

  Dialog::queueNextAnswerForTesting(true);
  wideList()->requestDelete(wideList()->rows().first());
  ASSERT_TRUE(runUntil([this] { return names().isEmpty() && !barText().isEmpty(); }));
  EXPECT_EQ(barText(), "Removed Alice from chats");
  EXPECT_FALSE(shell->selectedConversation());
  EXPECT_NE(shown("selectConversationHint"), nullptr);
  auto &store = MessagingStore::instance();
  EXPECT_TRUE(store.messagesWith(me.id, alice).isEmpty());
  ASSERT_TRUE(store.contact(me.id, alice));
  EXPECT_FALSE(store.contact(me.id, alice)->inChatList);

  // A new message puts the row back.
  run(store.restoreToChatList(me.id, alice));
  addMessage(me.id, alice, QStringLiteral("back"), false, 0);
  runFor(1);
  EXPECT_EQ(names(), QStringList{"Alice"});
}

TEST_F(MainShellMessages, ConfirmationTexts) {
  Conversation one;
  one.name = QStringLiteral("Alice");
  Conversation group = one;
  group.name = QStringLiteral("Team");
  group.groupId = QStringLiteral("g1");
  EXPECT_EQ(ChatListView::confirmText(one),
            "This deletes your conversation with Alice and its message history "
            "from this device. Alice stays in your Network Peers list.");
  EXPECT_EQ(ChatListView::confirmTitle(group), "Delete group chat?");
  EXPECT_EQ(ChatListView::confirmText(group),
            "You'll leave \"Team\" (if you haven't already) and its message "
            "history is deleted from this device.");
}

TEST_F(MainShellMessages, EscapeClearsTheSelectionUnlessADraftIsTyped) {
  addContact(me.id, QStringLiteral("aa01"), QStringLiteral("Alice"));
  open();
  shell->go(Section::message);
  shell->openConversation(wideList()->rows().first());
  ASSERT_TRUE(shell->selectedConversation());
  // A composer with text keeps Escape to itself.
  auto *pane = shown("conversationPane");
  ASSERT_NE(pane, nullptr);
  auto *composer = new QLineEdit(pane);
  composer->show();
  composer->setText(QStringLiteral("unsent"));
  composer->setFocus();
  runFor(1);
  press(Qt::Key_Escape);
  EXPECT_TRUE(shell->selectedConversation());
  EXPECT_EQ(composer->text(), "unsent");
  composer->clear();
  press(Qt::Key_Escape);
  EXPECT_FALSE(shell->selectedConversation());
  // Outside Messages, or with nothing selected, Escape changes nothing.
  press(Qt::Key_Escape);
  EXPECT_EQ(shell->section(), Section::message);
}

// Messages from the keyboard alone: Ctrl+F into the search, Tab to the list, the arrows between
// rows, Return or Space opens one, Escape closes it and gives the list the keyboard back, Delete
// asks to delete the row.
TEST_F(MainShellMessages, ChatListWorksFromTheKeyboard) {
  for (const auto &[vlad, name, ago] :
       {std::tuple{"aa01", "Alice", 30}, {"bb02", "Bob", 20}, {"cc03", "Cy", 10}}) {
    addContact(me.id, QString::fromLatin1(vlad), QString::fromLatin1(name));
    addMessage(me.id, QString::fromLatin1(vlad), QStringLiteral("hi"), false, ago);
  }
  open();
  press(Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(runUntil([] {
    return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == "listSearchEdit";
  }));
  QListView *list = wideList()->listView();
  for (int i = 0; i < 3 && QApplication::focusWidget() != list; ++i)
    press(Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), list) << "Tab goes from the search field to the list";
  ASSERT_EQ(names(), (QStringList{"Cy", "Bob", "Alice"}));
  EXPECT_EQ(list->currentIndex().row(), 0);

  struct Case {
    const char *name;
    Qt::Key open;
    QList<Qt::Key> moves;
    const char *opened;
  };
  // Each case moves on from the row the one before opened.
  const Case cases[] = {{"Return", Qt::Key_Return, {Qt::Key_Down}, "Bob"},
                        {"Space", Qt::Key_Space, {Qt::Key_Up, Qt::Key_Down, Qt::Key_Down}, "Alice"},
                        {"Enter", Qt::Key_Enter, {Qt::Key_Up, Qt::Key_Up}, "Cy"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    list->setFocus(Qt::TabFocusReason);
    for (Qt::Key k : c.moves)
      press(k);
    press(c.open);
    ASSERT_TRUE(shell->selectedConversation());
    EXPECT_EQ(shell->selectedConversation()->name, QString::fromLatin1(c.opened));
    ASSERT_TRUE(runUntil([this] { return shown("conversationPane") != nullptr; }));
    // Wherever the conversation put the keyboard, Escape closes it and hands the list back,
    // still on the row it opened.
    press(Qt::Key_Escape);
    EXPECT_FALSE(shell->selectedConversation());
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(list->model()->index(list->currentIndex().row(), 0).data(Qt::DisplayRole).toString(),
              QString::fromLatin1(c.opened));
  }

  Dialog::queueNextAnswerForTesting(false);
  press(Qt::Key_Delete);
  runFor(20);
  EXPECT_EQ(Dialog::lastTitleForTesting(), "Remove from chat list?");
  EXPECT_EQ(names(), (QStringList{"Cy", "Bob", "Alice"})) << "declined: nothing goes";
}

// Writing from the keyboard alone: opening a chat leaves the caret in its composer, Tab goes on
// round the messages, the composer and Send, and Ctrl+C copies the message the keyboard is on.
TEST_F(MainShellMessages, AnOpenedChatTakesTheKeyboard) {
  QStringList sent;
  transport.refresh = [](OwnerContext) -> QCoro::Task<int> { co_return 0; };
  transport.send = [&sent](OwnerContext, QString, QString text) -> QCoro::Task<std::optional<QString>> {
    sent << text;
    co_return std::nullopt;
  };
  setConfirmActionAuthForTesting([](QObject *, const QString &) -> QCoro::Task<bool> { co_return true; });
  const auto done = qScopeGuard([] { setConfirmActionAuthForTesting({}); });
  addContact(me.id, QStringLiteral("aa01"), QStringLiteral("Alice"));
  addMessage(me.id, QStringLiteral("aa01"), QStringLiteral("two lines,\nboth copied"), false, 60);
  addMessage(me.id, QStringLiteral("aa01"), QStringLiteral("the newest"), false, 30);
  open();
  shell->go(Section::message);
  runFor(1);
  ASSERT_TRUE(wideList());
  QListView *list = wideList()->listView();
  list->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Return);
  auto focusedIs = [](const char *name) {
    return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QLatin1String(name);
  };
  ASSERT_TRUE(runUntil([&] { return focusedIs("chatComposerField"); })) << "the caret is in the composer";
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hello"));
  press(Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return sent.size() == 1; }));
  EXPECT_EQ(sent, QStringList{"hello"});

  // A click opens it the same way.
  Conversation first = wideList()->rows().first();
  press(Qt::Key_Escape);
  ASSERT_FALSE(shell->selectedConversation());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(0, 0)).center());
  ASSERT_TRUE(runUntil([&] { return focusedIs("chatComposerField"); })) << "after a click too";
  EXPECT_EQ(shell->selectedConversation()->threadKey, first.threadKey);

  // Tab from the chat list reaches the messages, the composer and Send in that order, and comes
  // round to the list again.
  list->setFocus(Qt::TabFocusReason);
  QStringList order;
  for (int i = 0; i < 24; ++i) {
    press(Qt::Key_Tab);
    order << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
  }
  const qsizetype messages = order.indexOf("messageList");
  ASSERT_GE(messages, 0) << order.join(", ").toStdString();
  EXPECT_EQ(order.indexOf("chatComposerField"), messages + 1) << order.join(", ").toStdString();
  EXPECT_EQ(order.indexOf("chatComposerSend"), messages + 2) << order.join(", ").toStdString();
  EXPECT_GT(order.indexOf("chatListRows", messages), messages) << order.join(", ").toStdString();

  // The arrows go between messages, over the day line; Ctrl+C copies the whole message.
  auto *messageList = qobject_cast<MessageListView *>(shown("messageList"));
  ASSERT_TRUE(messageList);
  messageList->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(messageList->messages().value(messageList->currentMessage()).text, "the newest");
  press(Qt::Key_Up);
  QGuiApplication::clipboard()->clear();
  press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "two lines,\nboth copied");
  press(Qt::Key_Up);
  EXPECT_EQ(messageList->currentMessage(), 0) << "no row above the first message";

  // Narrow, the conversation's page is pushed with the caret in its composer.
  press(Qt::Key_Escape);
  frame->resize(600, 820);
  runFor(20);
  ASSERT_FALSE(shell->isWide());
  shell->openConversation(first);
  ASSERT_TRUE(runUntil([&] { return focusedIs("chatComposerField"); })) << "on the pushed page too";
  EXPECT_EQ(frame->navigator()->depth(), 2);
}

// Assistive technology follows what is on screen: a section that another one replaced reports
// none of its rows as focused or showing, and its rows come back with it.
TEST_F(MainShellMessages, AHiddenSectionShowsNothingToAssistiveTechnology) {
  addContact(me.id, QStringLiteral("aa01"), QStringLiteral("Alice"));
  addMessage(me.id, QStringLiteral("aa01"), QStringLiteral("hi"), false, 60);
  open();
  shell->go(Section::message);
  runFor(1);
  QListView *rows = wideList()->listView();
  shell->openConversation(wideList()->rows().first());
  auto *messages = qobject_cast<MessageListView *>(shown("messageList"));
  ASSERT_TRUE(messages);
  for (QAbstractItemView *view :
       {static_cast<QAbstractItemView *>(rows), static_cast<QAbstractItemView *>(messages)}) {
    SCOPED_TRACE(view->objectName().toStdString());
    shell->go(Section::message);
    runFor(1);
    view->setFocus(Qt::TabFocusReason);
    view->setCurrentIndex(view->model()->index(view->model()->rowCount() - 1, 0));
    runFor(1);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(view);
    ASSERT_TRUE(list);
    QAccessibleInterface *row = list->child(list->childCount() - 1);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->state().focused);
    EXPECT_FALSE(row->state().invisible);
    EXPECT_EQ(list->focusChild(), row);
    shell->go(Section::dashboard);
    runFor(1);
    EXPECT_FALSE(row->state().focused);
    EXPECT_TRUE(row->state().invisible);
    EXPECT_EQ(list->focusChild(), nullptr);
  }
}

// A contact without messages stands where it was added, however often the list is built; and
// while the pointer is over the list, a row that changes stays in its place until it leaves.
TEST_F(MainShellMessages, TheListHoldsStill) {
  auto at = [](int minute) {
    Clock::instance().setNowForTesting(QDateTime(QDate(2026, 3, 14), QTime(9, minute)));
  };
  at(0);
  addContact(me.id, QStringLiteral("aa01"), QStringLiteral("Early"));
  at(10);
  addContact(me.id, QStringLiteral("bb02"), QStringLiteral("Talker"));
  addMessage(me.id, QStringLiteral("bb02"), QStringLiteral("hi"), false, 0);
  at(20);
  addContact(me.id, QStringLiteral("cc03"), QStringLiteral("Late"));
  open();
  shell->go(Section::message);
  runFor(1);
  const QStringList order{"Late", "Talker", "Early"};
  ASSERT_EQ(names(), order);
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    at(30 + i);
    // Each search given builds the list anew from the store.
    search(i % 2 ? QString() : QStringLiteral(" "));
    EXPECT_EQ(names(), order);
  }
  // The stored contact keeps the time it was added.
  const auto early = MessagingStore::instance().contact(me.id, QStringLiteral("aa01"));
  ASSERT_TRUE(early && early->addedAt);
  EXPECT_EQ(early->addedAt->date(), QDate(2026, 3, 14));

  QWidget *viewport = wideList()->listView()->viewport();
  QEvent enter(QEvent::Enter);
  QApplication::sendEvent(viewport, &enter);
  addMessage(me.id, QStringLiteral("aa01"), QStringLiteral("news under the pointer"), false, 0);
  EXPECT_EQ(names(), order) << "no row moved under the pointer";
  EXPECT_EQ(wideList()->rows().at(2).last().text, "news under the pointer");
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(viewport, &leave);
  EXPECT_EQ(names(), (QStringList{"Early", "Late", "Talker"}));
}

// The search field's rounded box stands inside the pane: clear of its edges and of the header's
// line above, as the other fields are.
TEST_F(MainShellMessages, TheSearchFieldSitsInsideThePane) {
  open();
  shell->go(Section::message);
  runFor(1);
  QWidget *field = shown("listSearchField");
  QWidget *box = shown("listSearchBox");
  ASSERT_TRUE(field && box);
  QWidget *pane = field->parentWidget();
  const QRect inPane(box->mapTo(pane, QPoint(0, 0)), box->size());
  EXPECT_GE(inPane.left(), 8);
  EXPECT_LE(inPane.right(), pane->width() - 1 - 8);
  QWidget *header = nullptr;
  for (auto *h : pane->findChildren<PaneHeader *>())
    if (h->isVisible())
      header = h;
  ASSERT_TRUE(header);
  EXPECT_GE(inPane.top() - QRect(header->mapTo(pane, QPoint(0, 0)), header->size()).bottom(), 8);
}

TEST_F(MainShellMessages, ActionsNeedAnIdentity) {
  run(IdentityController::instance().remove(me.id));
  open();
  shell->go(Section::message);
  for (const char *action : {"addContact", "new-group"}) {
    MessageBarHost::of(shell)->hideBar();
    auto *button = qobject_cast<QAbstractButton *>(shown(action));
    ASSERT_TRUE(button) << action;
    button->click();
    runFor(1);
    EXPECT_EQ(barText(), "Create an identity first (menu → Add identity).");
    EXPECT_EQ(frame->navigator()->depth(), 1) << "nothing opened";
  }
}

} // namespace

namespace {

TEST(ConversationDraftsTest, KeptPerConversationUntilEmptied) {
  auto &drafts = tallowmark::ConversationDrafts::instance();
  drafts.clear();
  drafts.setDraft("me", "aa01", "half a thought");
  drafts.setDraft("me", "bb02", "other");
  drafts.setDraft("you", "aa01", "not mine");
  EXPECT_EQ(drafts.draft("me", "aa01"), "half a thought");
  EXPECT_EQ(drafts.draft("me", "bb02"), "other");
  EXPECT_EQ(drafts.draft("you", "aa01"), "not mine");
  drafts.setDraft("me", "aa01", "");
  EXPECT_EQ(drafts.draft("me", "aa01"), "");
  EXPECT_EQ(drafts.draft("me", "bb02"), "other");
  drafts.clear();
}

} // namespace
