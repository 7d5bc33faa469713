// The chat list's search of messages: "Chats" then "Messages", one-to-one and group messages,
// arrivals, opening at the message found, and the lock.
#include "MainShellTestSupport.h"

#include "lock/AppLock.h"
#include "messaging/ui/ChatThreadView.h"
#include "messaging/ui/MessageListView.h"
#include "messaging/ui/MessageSearchResults.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QTest>

using namespace shelltest;
using namespace tallowmark;

namespace {

// The group record and its messages' thread key are both built from this id, so they have to share
// it.
const QString kGid = QStringLiteral("0123456789abcdef0123456789abcdef");

// Fixture with three threads that each hold one message about the harbour. Alice's and the group's
// lie beneath 150 later lines, so a match there can only come into view by scrolling to it. The
// filler contains none of the searched words, which keeps the expected counts exact.
class MainShellSearch : public ShellFixture {
protected:
  void SetUp() override {
    ShellFixture::SetUp();
    me = addIdentity(QStringLiteral("Me"));
    addContact(me.id, QStringLiteral("aa01"), QStringLiteral("Alice"));
    addContact(me.id, QStringLiteral("bb02"), QStringLiteral("Bob"));
    // The message to find is Alice's oldest, far above the end of her thread.
    addMessage(me.id, QStringLiteral("aa01"), QStringLiteral("Shall we take the ferry to the harbour?"),
               false, 5000);
    for (int i = 0; i < 150; ++i)
      addMessage(me.id, QStringLiteral("aa01"), QStringLiteral("line %1 of the small talk").arg(i),
                 i % 2 == 0, 4000 - i);
    // Sent by the user, 300 seconds ago, which makes it the newest of the three matches, ahead of
    // Alice's at 5000 and the group's at 6000. It also covers the "You:" prefix.
    addMessage(me.id, QStringLiteral("bb02"), QStringLiteral("Lunch by the harbour"), true, 300);
    run(MessagingStore::instance().putGroup(GroupChat{me.id,
                                                      kGid,
                                                      QStringLiteral("Team"),
                                                      QStringLiteral("bb02"),
                                                      {QStringLiteral("bb02")},
                                                      Clock::instance().nowPrecise(),
                                                      false,
                                                      true}));
    // The group's too, above 150 more.
    addGroupMessage(QStringLiteral("Harbour at noon"), 6000);
    // Ages run from 200 down to 51 seconds, so all of these are newer than the match above them.
    for (int i = 0; i < 150; ++i)
      addGroupMessage(QStringLiteral("group line %1").arg(i), 200 - i);
  }
  // Writes a message from Bob straight to the store, dated back from the app's Clock.
  void addGroupMessage(const QString &body, qint64 secondsAgo) {
    const LocalTime t =
        LocalTime::fromInstantMicros(Clock::instance().nowPrecise().instantMicros() - secondsAgo * 1000000);
    run(MessagingStore::instance().addMessage(MessageRecord{
        me.id, groupThreadKey(kGid), body, false, t, true, QString(), false, QStringLiteral("bb02"), false}));
  }
  // The lock state is shared by the whole process. Clearing it here keeps a test that stopped
  // early while locked from affecting the next one.
  void TearDown() override {
    AppLockState::instance().set(false);
    ShellFixture::TearDown();
  }
  // Types into the list's search field and gives the results a turn of the event loop to follow.
  void search(const QString &text) {
    find<QLineEdit>("listSearchEdit")->setText(text);
    runFor(1);
  }
  MessageSearchResults *results() const { return find<MessageSearchResults>("messageSearchResults"); }
  // Returns one "title: line" text per row. A missing or hidden list gives an empty result, so
  // callers can treat "not shown" and "no matches" alike.
  QStringList shownMatches() const {
    QStringList out;
    if (auto *r = results(); r && r->isVisible())
      for (int i = 0; i < r->rowCount(); ++i)
        out << r->titleAt(i) + QStringLiteral(": ") + r->lineAt(i);
    return out;
  }

  IdentityRecord me;
};

TEST_F(MainShellSearch, ChatsThenMessagesWithTheMatchingLine) {
  open();
  shell->go(Section::message);
  EXPECT_FALSE(results()->isVisible());
  EXPECT_FALSE(shown("searchChatsTitle"));

  // The beginning of a word is enough, and case does not matter: this finds "harbour" as well as
  // "Harbour".
  search(QStringLiteral("harb"));
  const QStringList matches = shownMatches();
  ASSERT_EQ(matches.size(), 3) << matches.join(QLatin1Char('\n')).toStdString();
  // Newest first.
  EXPECT_TRUE(matches[0].startsWith(QStringLiteral("Bob: ")));
  // Only the end of the line is compared; what stands before the dot is left open.
  EXPECT_TRUE(matches[0].endsWith(QStringLiteral(" · You: Lunch by the harbour")));
  EXPECT_TRUE(matches[1].startsWith(QStringLiteral("Alice: ")));
  EXPECT_TRUE(matches[2].startsWith(QStringLiteral("Team: ")));
  EXPECT_TRUE(matches[2].endsWith(QStringLiteral(" · Harbour at noon")));
  ASSERT_TRUE(shown("searchChatsTitle"));
  // Section captions show in capitals.
  EXPECT_EQ(find<QLabel>("searchChatsTitle")->text().compare("Chats", Qt::CaseInsensitive), 0);
  EXPECT_EQ(find<QLabel>("messageSearchTitle")->text().compare("Messages", Qt::CaseInsensitive), 0);

  // Found as it arrives.
  addMessage(me.id, QStringLiteral("bb02"), QStringLiteral("harbour again tomorrow"), false, 0);
  // The query is not typed again: a new message must join the open results by itself, at the top
  // because it is the newest.
  runFor(1);
  EXPECT_EQ(shownMatches().size(), 4);
  EXPECT_TRUE(shownMatches()[0].endsWith(QStringLiteral(" · harbour again tomorrow")));

  // Both words must occur, but in any order: Alice's message has "ferry" before "harbour", and it
  // is the only one with both.
  search(QStringLiteral("harbour ferry"));
  EXPECT_EQ(shownMatches().size(), 1);
  search(QString());
  EXPECT_FALSE(results()->isVisible());
  EXPECT_FALSE(shown("searchChatsTitle"));
}

TEST_F(MainShellSearch, AMatchOpensItsConversationAtTheMessage) {
  open();
  shell->go(Section::message);
  // Each message found is the first of its thread; the end is 150 messages below it.
  struct Case {
    // Each query must match a single message, since the click below goes to row 0.
    const char *query;
    QString threadKey;
  } cases[] = {{"ferry", QStringLiteral("aa01")}, {"noon", groupThreadKey(kGid)}};
  for (const Case &c : cases) {
    search(QString::fromLatin1(c.query));
    ASSERT_EQ(results()->rowCount(), 1) << c.query;
    QListView *matches = results()->listView();
    // A real click in the middle of the row, in viewport coordinates, so the test takes the same
    // path as a user.
    QTest::mouseClick(matches->viewport(), Qt::LeftButton, {},
                      matches->visualRect(matches->model()->index(0, 0)).center());
    runFor(1);
    ASSERT_TRUE(shell->selectedConversation()) << c.query;
    EXPECT_EQ(shell->selectedConversation()->threadKey, c.threadKey);
    ChatThreadView *view = nullptr;
    // The frame may hold more than one thread view, so the visible one is taken.
    for (auto *v : frame->findChildren<ChatThreadView *>())
      if (v->isVisible())
        view = v;
    ASSERT_TRUE(view) << c.query;
    MessageListView *list = view->list();
    // Bubble 0 is the oldest message of the thread, which here is the match. Any overlap with the
    // viewport counts as in view.
    const auto inView = [list] { return list->viewport()->rect().intersects(list->bubbleRect(0)); };
    ASSERT_TRUE(runUntil(inView)) << c.query;
    // Seeing the bubble once is not enough: a late layout or scroll could still jump to the end,
    // so the check is repeated after a pause.
    runFor(20);
    EXPECT_TRUE(inView()) << c.query;
    // If the list still followed its end, it would be pulled away from the found message.
    EXPECT_FALSE(list->followsEnd()) << c.query;
  }
}

TEST_F(MainShellSearch, ALockedWindowSearchesNothing) {
  open();
  shell->go(Section::message);
  search(QStringLiteral("harbour"));
  ASSERT_EQ(shownMatches().size(), 3);
  // Results already on screen must go as well, not only those of later searches.
  AppLockState::instance().set(true);
  runFor(1);
  EXPECT_TRUE(shownMatches().isEmpty());
  search(QStringLiteral("harb"));
  EXPECT_TRUE(shownMatches().isEmpty());
  // Unlocking must bring the results back for the text now in the field, "harb", without typing.
  // It matches the same three messages as before.
  AppLockState::instance().set(false);
  runFor(1);
  EXPECT_EQ(shownMatches().size(), 3);
}

} // namespace
