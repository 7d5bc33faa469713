// The group screens offscreen, against the scripted core: the conversation (subtitle, sending,
// partial reports, marks), the chat-list lines, the new-group and add-members forms, the info
// page and leaving. Widgets are found by object name.
#include "GroupTestSupport.h"

#include "app/TmApp.h"
#include "lock/ConfirmActionAuth.h"
#include "messaging/ChatTransport.h"
#include "messaging/GroupConversations.h"
#include "messaging/ui/AddGroupMembersPage.h"
#include "messaging/ui/ChatComposer.h"
#include "messaging/ui/GroupConversationView.h"
#include "messaging/ui/GroupInfoPage.h"
#include "messaging/ui/MessageBubble.h"
#include "messaging/ui/MessageListView.h"
#include "messaging/ui/NewGroupPage.h"
#include "platform/AppFocus.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/widgets/Avatar.h"
#include "ui/widgets/ResultBanner.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

using namespace tallowmark;
using namespace tmtest;

namespace {

// Fills the store with groups, contacts and messages, opens the group pages in an application
// frame and checks their wording, their buttons and what is stored afterwards. Open pages follow
// the store, so putGroup() serves both as preparation and as the change a page must react to after
// a few milliseconds of events. Which members can be reached is scripted before the action that
// sends to them. Work a test starts itself is finished with run(), while work started by a click
// is awaited through a visible effect, such as a message bar or the page deleting itself.
const QStringList kThree{kAdmin, kBob, kMe};

// Adds a window to the messaging fixture: SetUp needs the base ready before the frame is built,
// and TearDown takes the frame down before the base, so no widget outlives the store state it
// shows.
class GroupScreensTest : public GroupFixture {
protected:
  void SetUp() override {
    GroupFixture::SetUp();
    // As the main window, the root screen has a message bar.
    home = new QWidget;
    new MessageBarHost(home);
    frame = std::make_unique<TmFrame>(home, ThemeMode::light, &navigatorKey());
    frame->resize(900, 700);
    frame->show();
    // Made active and waited for until exposed, because the tests check focus, key input and
    // isVisible(), which need a window that is really shown.
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
  }
  void TearDown() override {
    // These hooks outlast a test unless cleared. One test's confirmation handler captures its
    // local variables by reference, so leaving it set would let a later test call into variables
    // that are gone.
    setConfirmActionAuthForTesting({});
    Dialog::clearAnswersForTesting();
    frame.reset();
    GroupFixture::TearDown();
  }

  // Handles events for 20 ms after the push so the page is in place before a test looks for its
  // widgets, and returns the page with its own type.
  template <typename T> T *push(T *page) {
    frame->navigator()->push(page);
    runFor(20);
    return page;
  }
  // Searches the whole frame, hidden widgets included, and not just the top page. Tests that open
  // a second page of the same kind pop the first one beforehand, so a name can't match the old
  // page.
  template <typename T = QWidget> T *find(const QString &name) const { return frame->findChild<T *>(name); }
  // The frame may hold several message bar hosts; the first with a bar showing wins, and an empty
  // string means that none is shown.
  QString barText() const {
    for (auto *host : frame->findChildren<MessageBarHost *>())
      if (host->isBarShown())
        return host->barText();
    return QString();
  }
  void addContact(const QString &vlad, const QString &nick) {
    const Contact c{owner, vlad, nick, true, true, true};
    run(store().addOrUpdateContact(c));
  }
  // Stores n incoming messages from Bob, with texts from "m0" to "m" followed by n - 1. Numbering
  // starts over with each call, so a second call repeats texts. With an error given, all of them
  // carry it.
  void addMessages(int n, const QString &error = QString()) {
    for (int i = 0; i < n; ++i) {
      // The fields are positional. After the time come the verified flag, the error text, a flag
      // that is true throughout these tests, the sender, and whether the message was passed on as
      // shared history.
      MessageRecord m{owner,
                      groupThreadKey(kGid),
                      QStringLiteral("m%1").arg(i),
                      false,
                      Clock::instance().stamp(),
                      true,
                      error,
                      true,
                      kBob,
                      false};
      run(store().addMessage(m));
    }
  }

  QWidget *home = nullptr;
  std::unique_ptr<TmFrame> frame;
};

TEST_F(GroupScreensTest, ChatListLinesOfAGroupWithoutMessages) {
  const GroupChat four = group({kAdmin, kBob, kMe, kDan});
  // Without messages, the line describes the group itself: its member count, or that it was left,
  // which takes precedence.
  EXPECT_EQ(groupConversation(four).last().text, QStringLiteral("4 members"));
  EXPECT_EQ(groupConversation(group(kThree, kAdmin, true)).last().text,
            QStringLiteral("You left this group"));
  // With no message to take a time from, the entry carries the time the group was created.
  EXPECT_EQ(groupConversation(four).last().time, four.createdAt);
  EXPECT_EQ(groupConversation(four).threadKey, QStringLiteral("group:") + kGid);
  putGroup(four);
  addContact(kBob, QStringLiteral("Bob"));
  addMessages(1);
  // Once there is a message, it replaces the member count, with the sender's nickname in front.
  EXPECT_EQ(groupConversation(four).last().text, QStringLiteral("Bob: m0"));
  // The owner's own VLAD is recognised whatever its case.
  EXPECT_EQ(groupMemberName(owner, kMe.toUpper()), QStringLiteral("You"));
  // Dan isn't a contact here, so the short form of his VLAD stands in for a name.
  EXPECT_EQ(groupMemberName(owner, kDan), shortId(kDan));
}

TEST_F(GroupScreensTest, SubtitleSaysMembersAdminAndUnverifiedInWarningColour) {
  putGroup(group(kThree, kMe));
  auto *view = push(new GroupConversationView(ChatTransport::messaging(), ownerContext(), kGid));
  EXPECT_EQ(view->subtitle()->text(), QStringLiteral("3 members · You're the admin"));
  // The third argument is whether the owner has left, the fourth whether the invite was verified.
  // The unverified notice takes the place of the admin part of the subtitle.
  putGroup(group(kThree, kAdmin, false, false));
  runFor(10);
  EXPECT_EQ(view->subtitle()->text(), QStringLiteral("3 members · Unverified invite"));
  // The colour is chosen by a dynamic property, so the test reads the property and not a pixel or
  // palette value.
  EXPECT_EQ(view->subtitle()->property("tmTone").toString(), "warning");
  ASSERT_TRUE(find(QStringLiteral("groupEmpty")));
  EXPECT_TRUE(find(QStringLiteral("group-info")));

  putGroup(group({kAdmin, kBob}, kAdmin, true));
  runFor(10);
  EXPECT_EQ(view->subtitle()->text(), QStringLiteral("You left this group"));
  // isHidden() reports whether the widget itself was hidden, whatever the state of its parents.
  EXPECT_TRUE(view->composer()->isHidden());
  EXPECT_FALSE(find(QStringLiteral("groupLeftNotice"))->isHidden());

  // The group disappears while its view is open; the view must switch to its not-found notice and
  // not keep showing the old group.
  run(store().removeGroup(owner, kGid));
  runFor(10);
  EXPECT_TRUE(find(QStringLiteral("groupNotFound"))->isVisible());
}

// A group's messages count as read as a one-to-one's do: only once seen in the focused window.
TEST_F(GroupScreensTest, AGroupMessageIsReadOnlyOnceSeen) {
  putGroup(group(kThree));
  addContact(kBob, QStringLiteral("Bob"));
  push(new GroupConversationPage(ChatTransport::messaging(), ownerContext(), kGid));
  const QString thread = groupThreadKey(kGid);
  // Focus is forced off before the message comes in; with the page already open, a focused window
  // could mark it read at once.
  AppFocus::instance().forceForTesting(false);
  // Runs on every way out of the test, so the forced focus state can't leak into later tests.
  const auto restore = qScopeGuard([] { AppFocus::instance().forceForTesting(std::nullopt); });
  ingest({textFrom(kBob, QStringLiteral("while you were away"))});
  runFor(20);
  EXPECT_EQ(store().unreadWith(owner, thread), 1);
  // Focus alone has to clear the count: nothing is clicked or scrolled between here and the check.
  AppFocus::instance().forceForTesting(true);
  EXPECT_TRUE(runUntil([&] { return store().unreadWith(owner, thread) == 0; }));
}

// A long group thread opens from its end like a one-to-one one, and its older rows, named after
// their senders, are read when the keyboard goes to its start.
TEST_F(GroupScreensTest, ALongGroupThreadOpensFromItsEnd) {
  putGroup(group(kThree));
  addContact(kBob, QStringLiteral("Bob"));
  constexpr int kCount = 400;
  addMessages(kCount);
  // Incoming messages count as unread, so they are marked read first; the test is about a thread
  // with nothing new in it.
  run(store().markThreadRead(owner, groupThreadKey(kGid)));
  auto *view = push(new GroupConversationView(ChatTransport::messaging(), ownerContext(), kGid));
  MessageListView *list = view->findChild<MessageListView *>();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->messageCount(), kCount);
  // messageCount() covers the whole thread, while firstLoaded() is the index of the oldest row
  // held. Above zero means that older rows haven't been read from the store yet.
  EXPECT_GT(list->firstLoaded(), 0);
  ASSERT_FALSE(list->messages().isEmpty());
  EXPECT_EQ(list->messages().last().text, QStringLiteral("m%1").arg(kCount - 1));
  list->setFocus(Qt::OtherFocusReason);
  // Home asks for the start of the thread, whose rows aren't loaded yet. They come in while events
  // are handled, hence the wait for firstLoaded() to reach 0.
  QTest::keyClick(list, Qt::Key_Home);
  EXPECT_TRUE(runUntil([&] { return list->firstLoaded() == 0; }));
  ASSERT_EQ(list->currentMessage(), 0);
  EXPECT_EQ(list->messages().first().text, "m0");
  EXPECT_EQ(list->messages().first().sender, QStringLiteral("Bob"));
}

TEST_F(GroupScreensTest, SendReportsTheMemberItMissedAndAsksOncePerView) {
  putGroup(group(kThree));
  addContact(kBob, QStringLiteral("Bob"));
  // Alice's slot in the roster can be delivered to and Bob's can't, so one send both succeeds and
  // fails, and the report has to name Bob alone.
  reachable({kAdmin});
  unknown({kBob});
  int asked = 0;
  bool answer = false;
  // Stands in for the user's confirmation: it counts the requests and gives whatever answer holds
  // at that moment, so the test changes the outcome by setting the variable.
  setConfirmActionAuthForTesting([&](QObject *, const QString &reason) -> QCoro::Task<bool> {
    ++asked;
    EXPECT_EQ(reason, QStringLiteral("Confirm sending signed messages to Team"));
    co_return answer;
  });
  auto *view = push(new GroupConversationPage(ChatTransport::messaging(), ownerContext(), kGid))->view();
  view->composer()->setText(QStringLiteral("hello all"));
  run(view->send());
  EXPECT_EQ(view->composer()->text(), QStringLiteral("hello all")) << "refused: the text stays";
  // The refusal must come before any encryption, not just before the message is stored.
  EXPECT_TRUE(core->sealed.empty());

  answer = true;
  run(view->send());
  EXPECT_EQ(view->composer()->text(), QString());
  // A send that reaches only some of the members still counts as sent: the message is stored and
  // the composer emptied, and the missed member appears only in the bar.
  ASSERT_EQ(thread().size(), 1);
  EXPECT_EQ(barText(), QStringLiteral("Couldn't deliver to Bob. Try again later."));
  view->composer()->setText(QStringLiteral("again"));
  run(view->send());
  // The first request was refused and the second granted. The third send uses the same view, which
  // remembers the consent, so the count stays at 2.
  EXPECT_EQ(asked, 2) << "asked once more after the refusal, then never again";
  EXPECT_EQ(thread().size(), 2);
}

TEST_F(GroupScreensTest, BubblesNameSendersAndMarkSharedHistory) {
  addContact(kBob, QStringLiteral("Bob"));
  // An owner's message passed on by the admin: the sender is the owner, yet it isn't marked as
  // sent from here, and its signature is unverified. The shared history mark must win over the
  // unverified one.
  MessageRecord shared{owner,
                       groupThreadKey(kGid),
                       QStringLiteral("from me, shared"),
                       false,
                       Clock::instance().stamp(),
                       false,
                       QString(),
                       true,
                       kMe,
                       true};
  // The same unverified flag without the shared history flag: here the bubble must show the
  // signature warning, with the stored error as its note.
  MessageRecord bob{owner,
                    groupThreadKey(kGid),
                    QStringLiteral("hi"),
                    false,
                    Clock::instance().stamp(),
                    false,
                    QStringLiteral("bad signature"),
                    true,
                    kBob,
                    false};
  MessageRecord mine{owner,
                     groupThreadKey(kGid),
                     QStringLiteral("mine"),
                     true,
                     Clock::instance().stamp(),
                     true,
                     QString(),
                     true,
                     kMe,
                     false};
  const BubbleData s = groupBubble(owner, shared, 400, 1);
  EXPECT_EQ(s.status, BubbleStatus::history);
  EXPECT_EQ(
      MessageBubble::statusTooltip(s.status),
      QStringLiteral("Shared by the group admin when you joined. The original signature can't be checked."));
  EXPECT_EQ(s.note, std::nullopt);
  const BubbleData b = groupBubble(owner, bob, 400, 1);
  EXPECT_EQ(b.sender, QStringLiteral("Bob"));
  // The colour comes from the VLAD, not from the nickname, so renaming a contact doesn't change
  // it.
  EXPECT_EQ(b.senderColor, QColor::fromRgba(Avatar::accentFor(kBob)));
  EXPECT_EQ(b.status, BubbleStatus::signatureUnverified);
  EXPECT_EQ(b.note, QStringLiteral("bad signature"));
  const BubbleData m = groupBubble(owner, mine, 400, 1);
  // Messages sent by the owner carry no sender name, even though the record has one.
  EXPECT_EQ(m.sender, std::nullopt);
  EXPECT_EQ(m.status, BubbleStatus::delivered);
}

TEST_F(GroupScreensTest, NewGroupNeedsANameAndSomeoneAndReportsWhoWasNotInvited) {
  auto *page = push(new NewGroupPage(ownerContext()));
  EXPECT_TRUE(find(QStringLiteral("noContacts")));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("create-group"))->isEnabled());
  // Popped before the contacts are added and the page is opened anew, so the names looked up below
  // belong to the new page.
  frame->navigator()->pop();
  runFor(20);

  addContact(kBob, QStringLiteral("Bob"));
  addContact(kDan, QStringLiteral("Dan"));
  page = push(new NewGroupPage(ownerContext()));
  auto *name = find<QLineEdit>(QStringLiteral("group-name"));
  auto *create = find<QPushButton>(QStringLiteral("create-group"));
  find<QWidget>(QStringLiteral("pick-") + kBob)->findChild<QCheckBox *>()->setChecked(true);
  name->setFocus();
  QTest::keyClicks(name, QStringLiteral("   "));
  EXPECT_FALSE(create->isEnabled()) << "a name of spaces";
  name->clear();
  // Typed key by key because the limit works on input: 61 characters go in and 60 remain.
  QTest::keyClicks(name, QString(61, QLatin1Char('n')));
  EXPECT_EQ(name->text().size(), 60) << "the 61st character is not typed";
  EXPECT_TRUE(create->isEnabled());
  EXPECT_EQ(find<QLabel>(QStringLiteral("addPeopleLabel"))->text(),
            QStringLiteral("ADD PEOPLE (1 SELECTED)"));
  find<QWidget>(QStringLiteral("pick-") + kDan)->findChild<QCheckBox *>()->setChecked(true);

  name->setText(QStringLiteral("Team"));
  reachable({kBob});
  unknown({kDan});
  // Becomes null when the page is deleted, which is how the test notices that creating the group
  // closed it. The plain page pointer must not be used after that.
  QPointer<NewGroupPage> alive(page);
  QTest::mouseClick(create, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !alive; }));
  const auto groups = store().groups(owner);
  ASSERT_EQ(groups.size(), 1);
  // The creator comes first, then the picked contacts. Dan is a member although his invite failed;
  // a failed delivery doesn't take him off the roster.
  EXPECT_EQ(groups.at(0).members, (QStringList{kMe, kBob, kDan}));
  EXPECT_EQ(barText(), QStringLiteral("Couldn't invite Dan. Try again later."));
}

// An invite that failed stays known: Group info marks the member, with "Try again", until a
// roster reaches them; the mark is stored with the group.
TEST_F(GroupScreensTest, AnUnreachableInviteeIsMarkedUntilAnInviteReachesThem) {
  addContact(kBob, QStringLiteral("Bob"));
  addContact(kDan, QStringLiteral("Dan"));
  reachable({kBob});
  unknown({kDan});
  const auto [created, result] =
      run(GroupMessaging::create(ownerContext(), {kBob, kDan}, QStringLiteral("Team"), kMe));
  ASSERT_TRUE(created);
  EXPECT_EQ(result.failed, QStringList{kDan});
  // The same failure is kept in two places: the call's result serves the report, the stored list
  // keeps the mark when the page is opened later.
  EXPECT_EQ(store().group(owner, created->groupId)->uninvited, QStringList{kDan});

  push(new GroupInfoPage(ownerContext(), created->groupId));
  // Looks the row up afresh each time, since the page may rebuild its rows when the group changes.
  // A missing row counts as unmarked, so this alone doesn't prove that the member is listed.
  auto marked = [this](const QString &vlad) {
    QWidget *row = find(QStringLiteral("member") + vlad);
    return row && row->findChild<QLabel *>(QStringLiteral("inviteFailed")) != nullptr;
  };
  auto retry = [this](const QString &vlad) {
    return find(QStringLiteral("member") + vlad)->findChild<QPushButton *>(QStringLiteral("retryInvite"));
  };
  EXPECT_TRUE(marked(kDan));
  ASSERT_TRUE(retry(kDan));
  EXPECT_FALSE(marked(kBob));
  EXPECT_FALSE(retry(kBob));

  // Still unreachable: the mark stays and the bar says so once more.
  QTest::mouseClick(retry(kDan), Qt::LeftButton);
  // Waits for the bar and not the mark: the mark was there before the click and couldn't tell
  // whether the retry had finished.
  ASSERT_TRUE(runUntil([&] { return barText() == QStringLiteral("Couldn't invite Dan. Try again later."); }));
  EXPECT_TRUE(marked(kDan));

  // Reachable now: the roster reaches him and the mark goes, also from the stored group.
  core->resolve.remove(kDan);
  reachable({kDan});
  QTest::mouseClick(retry(kDan), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !marked(kDan); }));
  EXPECT_TRUE(store().group(owner, created->groupId)->uninvited.isEmpty());
  // The retry only delivers the roster again; it neither adds Dan a second time nor changes the
  // order.
  EXPECT_EQ(store().group(owner, created->groupId)->members, (QStringList{kMe, kBob, kDan}));
}

TEST_F(GroupScreensTest, NewGroupShowsTheErrorOfAFailedCreate) {
  addContact(kBob, QStringLiteral("Bob"));
  push(new NewGroupPage(ownerContext(QString())));
  find<QWidget>(QStringLiteral("pick-") + kBob)->findChild<QCheckBox *>()->setChecked(true);
  find<QLineEdit>(QStringLiteral("group-name"))->setText(QStringLiteral("Team"));
  QTest::mouseClick(find<QPushButton>(QStringLiteral("create-group")), Qt::LeftButton);
  auto *banner = find<ResultBanner>(QStringLiteral("createGroupError"));
  // The banner exists from the start but is hidden, so finding it proves nothing; its visibility
  // is what shows the failure.
  ASSERT_TRUE(runUntil([&] { return banner->isVisible(); }));
  EXPECT_EQ(banner->message(), QStringLiteral("Not connected — check your network and try again."));
  EXPECT_EQ(banner->title(), QStringLiteral("Couldn't create group"));
  // The form must be usable again after the error, with the button enabled for another attempt.
  EXPECT_TRUE(find<QPushButton>(QStringLiteral("create-group"))->isEnabled());
}

TEST_F(GroupScreensTest, AddMembersOffersTheHistoryOnlyWhenThereIsSome) {
  putGroup(group({kMe, kBob}, kMe));
  addContact(kBob, QStringLiteral("Bob"));
  // Messages that carry an error can't be passed on, so these three leave the history option
  // disabled, as an empty thread would.
  addMessages(3, QStringLiteral("unreadable"));
  push(new AddGroupMembersPage(ownerContext(), kGid));
  // Bob is the only contact and already a member, which leaves nobody to offer.
  EXPECT_TRUE(find(QStringLiteral("noCandidates")));
  EXPECT_FALSE(find<QCheckBox>(QStringLiteral("share-history"))->isEnabled());
  EXPECT_EQ(find<QLabel>(QStringLiteral("shareHistoryNote"))->text(),
            QStringLiteral("There are no messages to share yet."));
  EXPECT_FALSE(find<QPushButton>(QStringLiteral("add-members"))->isEnabled());
  frame->navigator()->pop();
  runFor(20);

  // Together with the three unreadable ones the thread now has 623 messages, but the note promises
  // only the last 500.
  addMessages(620);
  addContact(kDan, QStringLiteral("Dan"));
  auto *page = push(new AddGroupMembersPage(ownerContext(), kGid));
  EXPECT_EQ(find<QLabel>(QStringLiteral("shareHistoryNote"))->text(),
            QStringLiteral(
                "Send the new members the last 500 messages on this device. They'll see them as shared by "
                "you."));
  auto *add = find<QPushButton>(QStringLiteral("add-members"));
  EXPECT_EQ(add->text(), QStringLiteral("Add people"));
  find<QWidget>(QStringLiteral("pick-") + kDan)->findChild<QCheckBox *>()->setChecked(true);
  // The button text follows the selection: general wording with nobody picked, a number from the
  // first pick on.
  EXPECT_EQ(add->text(), QStringLiteral("Add 1"));
  EXPECT_TRUE(add->isEnabled());
  find<QCheckBox>(QStringLiteral("share-history"))->setChecked(true);
  reachable({kBob, kDan});
  QPointer<AddGroupMembersPage> alive(page);
  QTest::mouseClick(add, Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return !alive; }));
  // The new member is put at the end of the roster, behind those already in it.
  EXPECT_EQ(store().group(owner, kGid)->members, (QStringList{kMe, kBob, kDan}));
  EXPECT_GT(core->sealed.size(), 2u) << "the roster to both, then the history to Dan";
}

TEST_F(GroupScreensTest, InfoPageOffersAddPeopleOnlyToTheAdmin) {
  putGroup(group(kThree));
  addContact(kBob, QStringLiteral("Bob"));
  push(new GroupInfoPage(ownerContext(), kGid));
  EXPECT_FALSE(find(QStringLiteral("group-add-people")));
  EXPECT_TRUE(find(QStringLiteral("group-leave")));
  EXPECT_EQ(find<QLabel>(QStringLiteral("memberCount"))->text(), QStringLiteral("3 MEMBERS"));
  EXPECT_TRUE(find(QStringLiteral("member") + kAdmin)->findChild<QLabel *>(QStringLiteral("adminBadge")));

  // The same group with the owner as admin is stored under the open page, which has to gain the
  // button without being reopened.
  putGroup(group(kThree, kMe));
  runFor(10);
  EXPECT_TRUE(find(QStringLiteral("group-add-people")));
  // Being the admin isn't enough: once the group is left, adding people and leaving both disappear
  // and a notice takes their place.
  putGroup(group(kThree, kMe, true));
  runFor(10);
  EXPECT_FALSE(find(QStringLiteral("group-add-people"))) << "not once the group is left";
  EXPECT_TRUE(find(QStringLiteral("groupLeftRow")));
  EXPECT_FALSE(find(QStringLiteral("group-leave")));
}

TEST_F(GroupScreensTest, LeavingTellsTheAdminWhoTakesOver) {
  addContact(kBob, QStringLiteral("Bob"));
  // One way of leaving: the group as stored, the text its dialog must show, and a name that
  // identifies the case when it fails.
  struct Case {
    const char *name;
    GroupChat group;
    QString text;
  };
  // A successor is named only when the owner is the admin and others remain. With nobody else
  // there, or for a plain member, that sentence is left out.
  const Case cases[] = {
      {"admin with others", group({kMe, kBob, kDan}, kMe),
       QStringLiteral(
           "You'll stop getting messages from this group. Bob will become the admin. Only the admin can "
           "add you back.")},
      {"admin alone", group({kMe}, kMe),
       QStringLiteral("You'll stop getting messages from this group. Only the admin can add you back.")},
      {"a member", group(kThree),
       QStringLiteral("You'll stop getting messages from this group. Only the admin can add you back.")},
  };
  for (const auto &c : cases) {
    putGroup(c.group);
    // Filled by the timer set below. It has to be scheduled before the dialog opens, because run()
    // doesn't return until the dialog is answered; that also keeps this variable alive while the
    // callback writes to it.
    QString seen;
    // Reads the open dialog's text, then cancels it.
    QTimer::singleShot(50, [&] {
      for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<Dialog *>(w); d && d->isVisible()) {
          if (auto *label = d->findChild<QLabel *>(QStringLiteral("leaveGroupText")))
            seen = label->text();
          // Answers no, which lets the waiting call return false.
          d->finish(false);
        }
    });
    EXPECT_FALSE(run(confirmAndLeaveGroup(home, ownerContext(), c.group))) << c.name;
    EXPECT_EQ(seen, c.text) << c.name;
    EXPECT_EQ(Dialog::lastTitleForTesting(), QStringLiteral("Leave \"Team\"?"));
    // Cancelling must leave the stored group as it was.
    EXPECT_FALSE(store().group(owner, kGid)->left);
  }
  reachable({kBob, kDan});
  putGroup(group({kMe, kBob, kDan}, kMe));
  // Here the answer is queued in advance, since the text was already checked above and only the
  // result of leaving matters.
  Dialog::queueNextAnswerForTesting(true);
  EXPECT_TRUE(run(confirmAndLeaveGroup(home, ownerContext(), group({kMe, kBob, kDan}, kMe))));
  EXPECT_TRUE(store().group(owner, kGid)->left);
  // Bob, the first member left after the owner in the list, is stored as the new admin, matching
  // what the dialog announced in the first case.
  EXPECT_EQ(store().group(owner, kGid)->adminVladHex, kBob);
}

} // namespace

namespace {

// Not a check: writes the group screens in both palettes to TM_SCREENSHOTS (run with
// --gtest_also_run_disabled_tests).
TEST_F(GroupScreensTest, DISABLED_Screenshots) {
  const QString dir = qEnvironmentVariable("TM_SCREENSHOTS", QStringLiteral("/tmp"));
  addContact(kBob, QStringLiteral("Bob Marsh"));
  addContact(kDan, QStringLiteral("Dana Li"));
  addContact(kAdmin, QStringLiteral("Alice Admin"));
  // Stores one message and then moves the test clock on, so the bubbles carry times a minute apart
  // and not the same one.
  const auto add = [&](const QString &body, bool mine, const QString &sender, bool verified, bool forwarded,
                       const QString &error = QString()) {
    MessageRecord m{
        owner,    groupThreadKey(kGid), body, mine, Clock::instance().stamp(), verified, error, true, sender,
        forwarded};
    run(store().addMessage(m));
    // Sixty million microseconds make one minute.
    Clock::instance().advanceForTesting(60'000'000);
  };
  add(QStringLiteral("Welcome to the team chat!"), false, kAdmin, false, true);
  add(QStringLiteral("Thanks for adding me."), false, kMe, false, true);
  add(QStringLiteral("Standup moves to 9:30 tomorrow."), false, kBob, true, false);
  add(QStringLiteral("Works for me, see you there."), true, kMe, true, false);
  // The error text makes this bubble show its signature warning, so the pictures include that
  // state as well.
  add(QStringLiteral("Can someone share the notes?"), false, kAdmin, false, false,
      QStringLiteral("the sender could not be found on the network to check the signature"));
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    const QString suffix = mode == ThemeMode::light ? QStringLiteral("light") : QStringLiteral("dark");
    frame->restyle(mode);
    // The page parameter exists so that the push can be written inside the call: the page is
    // already open when this body runs. Going back to the root afterwards keeps the next lookups
    // by name from matching this page.
    const auto shot = [&](QWidget *page, const QString &name) {
      runFor(150);
      frame->grab().save(dir + QStringLiteral("/group-") + name + QLatin1Char('-') + suffix +
                         QStringLiteral(".png"));
      frame->navigator()->popToRoot();
      runFor(50);
      Q_UNUSED(page);
    };
    putGroup(group({kMe, kBob, kAdmin}, kMe));
    shot(push(new GroupConversationPage(ChatTransport::messaging(), ownerContext(), kGid)),
         QStringLiteral("conversation-admin"));
    // The owner as a plain member with an unverified invite, for the warning subtitle.
    putGroup(group(kThree, kAdmin, false, false));
    shot(push(new GroupConversationPage(ChatTransport::messaging(), ownerContext(), kGid)),
         QStringLiteral("conversation-member"));
    putGroup(group({kMe, kBob, kAdmin}, kMe));
    shot(push(new GroupInfoPage(ownerContext(), kGid)), QStringLiteral("info"));
    // Kept in a variable because the form is filled in between opening it and taking the picture.
    auto *newGroup = push(new NewGroupPage(ownerContext()));
    find<QLineEdit>(QStringLiteral("group-name"))->setText(QStringLiteral("Weekend plans"));
    find<QWidget>(QStringLiteral("pick-") + kBob)->findChild<QCheckBox *>()->setChecked(true);
    shot(newGroup, QStringLiteral("new"));
    // Reduced to two members, so that Dan and the admin contact remain as people to offer on the
    // page.
    putGroup(group({kMe, kBob}, kMe));
    shot(push(new AddGroupMembersPage(ownerContext(), kGid)), QStringLiteral("add-members"));
  }
}

} // namespace
