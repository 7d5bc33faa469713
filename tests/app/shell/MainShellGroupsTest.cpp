// Group chats in the main window: a new group from the Messages section, the group's row in the
// conversation list, opening it in both layouts, and deleting it from the list (leaving first).
#include "MainShellTestSupport.h"

#include "ambrel/bindings/Errors.h"
#include "lock/ui/AppLockGate.h"
#include "messaging/GroupConversations.h"
#include "messaging/GroupWire.h"
#include "messaging/ui/ChatListView.h"
#include "messaging/ui/GroupConversationView.h"
#include "messaging/ui/NewGroupPage.h"
#include "platform/Clock.h"
#include "ui/Palette.h"
#include "update/ui/AppUpdatePrompt.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>

using namespace shelltest;
using namespace tallowmark;

namespace {

// Drives the shell window with clicks and store writes, then checks the conversation list, the
// open conversation, the store and the records sent to members. Before a window opens, the fixture
// swaps in a fake core, gives the identity a fixed vlad, writes its key file and adds two
// contacts. Tests then seed groups and messages, or make a group through its page, and wait with
// runUntil for work that finishes later. The fake core's held set decides which members can be
// reached, and its sealed list shows what was sent.
const QString kMe = QStringLiteral("cc03cc03cc03cc03");
const QString kBob = QStringLiteral("bb02bb02bb02bb02");
const QString kDan = QStringLiteral("dd04dd04dd04dd04");
const QString kGid = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0");

// The shell's core plus what a group operation needs: a connection, members whose keys are held
// (or not) and sealed sends, recorded.
class GroupShellCore : public ShellCore {
public:
  // Vlads whose keys resolve. It starts empty, so looking up a member throws until a test inserts
  // that member.
  QSet<QString> held;
  struct Sealed {
    QString recipient;
    QString body;
  };
  // One entry per send, in call order. The core does not reset it, so a test that runs several
  // cases clears it before counting.
  QList<Sealed> sealed;

  QCoro::Task<QString> coreApiNetNetConnect(QString, QString) override {
    co_return QStringLiteral("connected");
  }
  QCoro::Task<void> coreApiNetNetAnnouncePresence(QString, QByteArray) override { co_return; }
  // The exception reaches the caller when it awaits the task. With held = {kBob}, Bob yields a
  // default ResolvedKeys and Dan throws, which is how one invitation can fail while another goes
  // out.
  QCoro::Task<ambrel::ResolvedKeys> coreApiMsgResolvedKeys(QString, QString vlad) override {
    if (!held.contains(vlad))
      throw ambrel::CoreError("not resolved yet");
    co_return ambrel::ResolvedKeys{};
  }
  // Answers without adding to held, so a member absent from that set still fails the key lookup
  // after this call.
  QCoro::Task<ambrel::ResolveResult> coreApiNetNetResolve(QString, QString) override {
    co_return ambrel::ResolveResult{};
  }
  // Keeps the body just as it was handed over, which lets the tests parse it with GroupWire::read.
  QCoro::Task<QString> coreApiMsgSealedSend(QString, QString recipient, QString, QString body,
                                            QByteArray) override {
    sealed.append({recipient, body});
    co_return QString();
  }
};

class MainShellGroups : public ShellFixture {
protected:
  void SetUp() override {
    ShellFixture::SetUp();
    // One object is reached by three paths: groupCore gives the tests typed access to held and
    // sealed, core belongs to the base fixture, and CoreLib gets the same instance. If they
    // differed, a send could be recorded where the tests don't look.
    groupCore = std::make_shared<GroupShellCore>();
    core = groupCore;
    ambrel::CoreLib::instance().installApiForTesting(groupCore);
    me = addIdentity(QStringLiteral("Me"));
    // The fixed vlad lets rosters name this identity as kMe. The me member still holds the record
    // returned before this update, so the tests take just its id from it and use kMe for the vlad.
    IdentityChanges changes;
    changes.vladHex = kMe;
    run(IdentityController::instance().updateIdentity(me.id, changes));
    // The primary secret a sealed send is signed with, as the key vault stores it.
    const QString dir = IdentityController::instance().dirForId(me.id);
    QDir().mkpath(dir + QStringLiteral("/keys"));
    QFile key(dir + QStringLiteral("/keys/primary.mk.wrapped"));
    // A failed assertion here ends SetUp, and GoogleTest then skips the test body, so no test runs
    // without the key file.
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.write(QByteArray(1, '\0') + QByteArrayLiteral("primary-secret"));
    key.close();
    addContact(me.id, kBob, QStringLiteral("Bob"));
    addContact(me.id, kDan, QStringLiteral("Dan"));
  }
  // The window can hold more than one list, so the visible one is taken. The result is null when
  // none is visible; frame must already exist.
  ChatListView *shownList() const {
    for (auto *l : frame->findChildren<ChatListView *>())
      if (l->isVisible())
        return l;
    return nullptr;
  }
  // Returns a copy of the first row with this name, which stays usable after the list changes. An
  // empty result means either that no list is visible or that it has no such row.
  std::optional<Conversation> row(const QString &name) const {
    if (auto *l = shownList())
      for (const Conversation &c : l->rows())
        if (c.name == name)
          return c;
    return std::nullopt;
  }
  // Builds the record without storing it. The group id is the same each time, so passing a second
  // result to putGroup changes the roster of the existing group.
  GroupChat team(const QStringList &members, const QString &admin, bool left = false) const {
    return GroupChat{me.id, kGid, QStringLiteral("Team"), admin, members, Clock::instance().nowPrecise(),
                     left,  true};
  }
  // Stores the message under the group's thread key, dated back from the test clock: 60 seconds
  // ago subtracts 60,000,000 microseconds, and 0 means now. The age thus decides where the group's
  // row is sorted.
  void addGroupMessage(const QString &sender, const QString &body, qint64 secondsAgo) {
    const LocalTime t =
        LocalTime::fromInstantMicros(Clock::instance().nowPrecise().instantMicros() - secondsAgo * 1000000);
    MessageRecord m{me.id, groupThreadKey(kGid), body, false, t, true, QString(), false, sender, false};
    run(MessagingStore::instance().addMessage(m));
  }
  // Reads the bar of the shell's own host and gives an empty string when there is no host or no
  // bar. A bar on a pushed page is not seen here.
  QString barText() const {
    auto *host = MessageBarHost::of(shell);
    return host && host->isBarShown() ? host->barText() : QString();
  }

  // As the application does: the main window under the lock and update layers.
  void openAsTheApp(int width) {
    // The assertions below return from this helper and not from the calling test, which goes on
    // after a failure.
    shell = new MainShell(transport);
    frame = std::make_unique<TmFrame>(new AppLockGate(new AppUpdatePrompt(shell)), ThemeMode::light,
                                      &navigatorKey());
    frame->resize(width, 820);
    frame->show();
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    // The section is changed once a folder is active, so the shell has an identity to show
    // conversations for.
    ASSERT_TRUE(runUntil([this] { return shell->activeFolder().has_value(); }));
    shell->go(Section::message);
    runFor(1);
  }
  // Creates "Team" with Bob, whom the network knows, and Dan, whom it does not; yields the text of
  // the bar shown once the new group's conversation is on screen.
  QString createTeamWithoutDan() {
    groupCore->held.insert(kBob);
    auto *button = qobject_cast<QAbstractButton *>(shown("new-group"));
    // ASSERT_NE needs a function returning void, so failures here are recorded with EXPECT and
    // followed by an early return of an empty text.
    EXPECT_NE(button, nullptr);
    if (!button)
      return {};
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(runUntil([this] { return qobject_cast<NewGroupPage *>(frame->navigator()->top()); }));
    auto *page = qobject_cast<NewGroupPage *>(frame->navigator()->top());
    if (!page)
      return {};
    page->findChild<QLineEdit *>("group-name")->setText(QStringLiteral("Team"));
    for (const QString &vlad : {kBob, kDan})
      page->findChild<QWidget *>(QStringLiteral("pick-") + vlad)->findChild<QCheckBox *>()->setChecked(true);
    // The page is destroyed when it closes, which turns this pointer null. The wait below relies
    // on that; the raw page pointer could not tell it and must not be used after the click.
    QPointer<NewGroupPage> alive(page);
    QTest::mouseClick(page->findChild<QPushButton *>("create-group"), Qt::LeftButton);
    EXPECT_TRUE(runUntil([&] { return !alive && shown("groupConversationView"); }));
    runFor(20);
    // Searches the hosts of the whole window because the bar's place depends on the layout: on the
    // shell when wide, on the pushed conversation page when narrow.
    for (auto *host : frame->findChildren<MessageBarHost *>())
      if (host->isBarShown() && host->isVisible())
        return host->barText();
    return {};
  }

  std::shared_ptr<GroupShellCore> groupCore;
  IdentityRecord me;
};

TEST_F(MainShellGroups, ANewGroupFromMessagesIsListedAndOpened) {
  open();
  shell->go(Section::message);
  runFor(1);
  auto *button = qobject_cast<QAbstractButton *>(shown("new-group"));
  ASSERT_NE(button, nullptr);
  QTest::mouseClick(button, Qt::LeftButton);
  ASSERT_TRUE(runUntil([this] { return frame->navigator()->depth() == 2; }));
  auto *page = qobject_cast<NewGroupPage *>(frame->navigator()->top());
  ASSERT_NE(page, nullptr);
  page->findChild<QLineEdit *>("group-name")->setText(QStringLiteral("Team"));
  page->findChild<QWidget *>(QStringLiteral("pick-") + kBob)->findChild<QCheckBox *>()->setChecked(true);
  // Bob's keys must be available before the create click, or his invitation could not be sent.
  groupCore->held.insert(kBob);
  QTest::mouseClick(page->findChild<QPushButton *>("create-group"), Qt::LeftButton);
  ASSERT_TRUE(runUntil([this] { return frame->navigator()->depth() == 1; }));

  const auto groups = MessagingStore::instance().groups(me.id);
  ASSERT_EQ(groups.size(), 1);
  EXPECT_EQ(groups[0].members, (QStringList{kMe, kBob}));
  // The creator gets no record of their own: two members give one send, to Bob.
  ASSERT_EQ(groupCore->sealed.size(), 1);
  EXPECT_EQ(groupCore->sealed[0].recipient, kBob);
  const auto parsed = GroupWire::read(groupCore->sealed[0].body);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->kind, GroupWireKind::roster);

  // Wide layout: the new group is selected and shown beside the list, which has its row.
  ASSERT_TRUE(runUntil([this] { return shell->selectedConversation().has_value(); }));
  EXPECT_EQ(shell->selectedConversation()->groupId, groups[0].groupId);
  EXPECT_NE(shown("groupConversationView"), nullptr);
  const auto listed = row(QStringLiteral("Team"));
  ASSERT_TRUE(listed);
  // With no message in the group yet, the row shows the member count instead: kMe and kBob make 2.
  EXPECT_EQ(listed->last().text, "2 members");
}

TEST_F(MainShellGroups, GroupRowsTakeTheirPlaceAndOpenInEitherLayout) {
  run(MessagingStore::instance().putGroup(team({kMe, kBob, kDan}, kBob)));
  // The ages set the expected order: Bob's direct message is 10 seconds old, the group's 60 and
  // Dan's 120, giving Bob, Team, Dan.
  addGroupMessage(kBob, QStringLiteral("standup at 9"), 60);
  addMessage(me.id, kDan, QStringLiteral("older direct"), false, 120);
  addMessage(me.id, kBob, QStringLiteral("newest direct"), false, 10);
  open();
  shell->go(Section::message);
  runFor(1);
  QStringList names;
  for (const Conversation &c : shownList()->rows())
    names << c.name;
  EXPECT_EQ(names, (QStringList{"Bob", "Team", "Dan"})) << "ordered by their last message";
  const auto group = row(QStringLiteral("Team"));
  ASSERT_TRUE(group);
  EXPECT_EQ(group->last().text, "Bob: standup at 9");
  EXPECT_EQ(group->threadKey, groupThreadKey(kGid));
  const auto *model = shownList()->listView()->model();
  // Index 1 is Team in the order just checked. The key joins the identity id and the thread key.
  EXPECT_EQ(model->index(1, 0).data(ChatListModel::KeyRole).toString(),
            "chat-" + me.id + "|" + groupThreadKey(kGid));

  // A message to the group takes its row to the top.
  addGroupMessage(kDan, QStringLiteral("running late"), 0);
  // The rows are read straight after the store write with no event loop run between, so the list
  // has to be up to date by the time addMessage finishes.
  names.clear();
  for (const Conversation &c : shownList()->rows())
    names << c.name;
  EXPECT_EQ(names, (QStringList{"Team", "Bob", "Dan"}));
  EXPECT_EQ(row(QStringLiteral("Team"))->last().text, "Dan: running late");

  shell->openConversation(*row(QStringLiteral("Team")));
  runFor(1);
  ASSERT_TRUE(shell->selectedConversation());
  EXPECT_EQ(shell->selectedConversation()->threadKey, groupThreadKey(kGid));
  auto *view = qobject_cast<GroupConversationView *>(shown("groupConversationView"));
  ASSERT_NE(view, nullptr);
  // Bob is the admin of this group, so the header has the count without the admin note.
  EXPECT_EQ(view->subtitle()->text(), "3 members");
  EXPECT_EQ(frame->navigator()->depth(), 1) << "beside the list, not pushed";

  // Narrow: the list is the whole pane and the conversation is pushed as a page.
  press(Qt::Key_Escape);
  frame->resize(600, 820);
  runFor(20);
  ASSERT_FALSE(shell->isWide());
  // The row is looked up again after the resize, in whichever list is now visible.
  const auto narrowRow = row(QStringLiteral("Team"));
  ASSERT_TRUE(narrowRow);
  shell->openConversation(*narrowRow);
  ASSERT_TRUE(runUntil([this] { return frame->navigator()->depth() == 2; }));
  EXPECT_EQ(frame->navigator()->top()->objectName(), "groupConversationPage");
  // In the narrow layout the pushed page carries the conversation and the shell's selection stays
  // empty.
  EXPECT_FALSE(shell->selectedConversation());
}

TEST_F(MainShellGroups, WhoCouldNotBeInvitedIsToldWhereTheNewGroupOpens) {
  const struct {
    const char *layout;
    int width;
    const char *screen; // that shows the conversation and the bar
  } cases[] = {{"wide", 1200, "mainShell"}, {"narrow", 600, "groupConversationPage"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.layout);
    // Drops the window of the previous layout before the next one is built. The store is kept, so
    // the second pass creates another group named Team beside the first.
    frame.reset();
    runFor(10);
    openAsTheApp(c.width);
    // 1200 must give the wide layout and 600 the narrow one; otherwise the expected screen below
    // would be the wrong one.
    ASSERT_EQ(shell->isWide(), c.width > 1000);
    EXPECT_EQ(createTeamWithoutDan(), QStringLiteral("Couldn't invite Dan. Try again later."));
    // Finding the host from the top page and checking its parent proves the bar sits on the screen
    // the user ends up on, not on one covered by it.
    auto *bar = MessageBarHost::onScreen(frame->navigator()->top());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->parentWidget()->objectName(), QString::fromLatin1(c.screen));
  }
}

// The header follows the roster while pages or another section cover the conversation: people
// added through Group info, a member who left.
TEST_F(MainShellGroups, TheHeaderCountsMembersAfterAddAndLeave) {
  run(MessagingStore::instance().putGroup(team({kMe, kBob}, kMe)));
  open();
  shell->go(Section::message);
  runFor(1);
  shell->openConversation(*row(QStringLiteral("Team")));
  runFor(1);
  auto *view = qobject_cast<GroupConversationView *>(shown("groupConversationView"));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->subtitle()->text(), "2 members · You're the admin");

  QTest::mouseClick(qobject_cast<QAbstractButton *>(shown("group-info")), Qt::LeftButton);
  ASSERT_TRUE(runUntil([this] { return frame->navigator()->depth() == 2; }));
  QWidget *add = frame->navigator()->top()->findChild<QWidget *>("group-add-people");
  ASSERT_NE(add, nullptr);
  QTest::mouseClick(add, Qt::LeftButton);
  ASSERT_TRUE(runUntil([this] { return frame->navigator()->depth() == 3; }));
  QWidget *picker = frame->navigator()->top()->findChild<QWidget *>(QStringLiteral("pick-") + kDan);
  ASSERT_NE(picker, nullptr);
  picker->findChild<QCheckBox *>()->setChecked(true);
  // Both are held so that neither the present member nor the new one fails the key lookup during
  // the add.
  groupCore->held << kBob << kDan;
  QTest::mouseClick(frame->navigator()->top()->findChild<QPushButton *>("add-members"), Qt::LeftButton);
  ASSERT_TRUE(runUntil([this] { return frame->navigator()->depth() == 2; }));
  EXPECT_EQ(MessagingStore::instance().group(me.id, kGid)->members.size(), 3);
  frame->navigator()->pop();
  runFor(1);
  // Comparing with the earlier pointer shows that the same view was updated in place, not replaced
  // by a new one with a fresh count.
  EXPECT_EQ(shown("groupConversationView"), view);
  EXPECT_EQ(view->subtitle()->text(), "3 members · You're the admin");

  // Dan's leave comes in while Home is shown.
  shell->go(Section::dashboard);
  runFor(1);
  // Writing the roster without Dan straight to the store stands for his leave: three members
  // become two while the conversation is hidden.
  run(MessagingStore::instance().putGroup(team({kMe, kBob}, kMe)));
  shell->go(Section::message);
  runFor(1);
  EXPECT_EQ(shown("groupConversationView"), view);
  EXPECT_EQ(view->subtitle()->text(), "2 members · You're the admin");
}

TEST_F(MainShellGroups, DeletingAGroupFromTheListLeavesItFirst) {
  struct Case {
    const char *what;
    GroupChat group;
    QSet<QString> held;
    // Sends expected on deletion: the members other than this identity, or 0 when the group was
    // already left or nobody can be reached. Bob, me and Dan give 2.
    int leaveRecords;
    QString snack; // the error a failed leave shows, empty for none
  };
  const QString untold = QStringLiteral("Deleted, but couldn't tell the group you left: ");
  const Case cases[] = {
      {"a member: the others are told", team({kBob, kMe, kDan}, kBob), {kBob, kDan}, 2, QString()},
      {"a group already left: nobody is told", team({kBob, kDan}, kBob, true), {kBob, kDan}, 0, QString()},
      {"nobody reachable: removed all the same", team({kBob, kMe}, kBob), {}, 0, untold},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    run(MessagingStore::instance().putGroup(c.group));
    addGroupMessage(kBob, QStringLiteral("hello"), 30);
    // The cases share one core, so held is replaced and sealed emptied; leftovers would make a
    // member reachable or raise the count.
    groupCore->held = c.held;
    groupCore->sealed.clear();
    // The window is opened in the first pass and kept, so later groups arrive in a running shell.
    if (!shell)
      open();
    shell->go(Section::message);
    runFor(1);
    auto group = row(QStringLiteral("Team"));
    ASSERT_TRUE(group);
    // Opening the group first lets the end of the case check that deletion also clears the
    // selection and brings back the hint.
    shell->openConversation(*group);
    ASSERT_TRUE(shell->selectedConversation());

    // The answer is queued before the request because the dialog takes it when it opens. A refusal
    // must leave the group stored and send nothing.
    Dialog::queueNextAnswerForTesting(false);
    shownList()->requestDelete(*group);
    runFor(20);
    EXPECT_EQ(Dialog::lastTitleForTesting(), "Delete group chat?");
    EXPECT_TRUE(MessagingStore::instance().group(me.id, kGid));
    EXPECT_TRUE(groupCore->sealed.isEmpty());

    Dialog::queueNextAnswerForTesting(true);
    shownList()->requestDelete(*group);
    ASSERT_TRUE(runUntil([&] { return !MessagingStore::instance().group(me.id, kGid) && !row("Team"); }));
    // For the unreachable case this gives "Deleted, but couldn't tell the group you left: Couldn't
    // reach any group member."
    const QString expectedBar = c.snack.isEmpty()
                                    ? QStringLiteral("Removed Team from chats")
                                    : c.snack + QStringLiteral("Couldn't reach any group member.");
    ASSERT_TRUE(runUntil([&] { return barText() == expectedBar; })) << barText().toStdString();
    EXPECT_EQ(groupCore->sealed.size(), c.leaveRecords);
    for (const auto &s : groupCore->sealed) {
      const auto parsed = GroupWire::read(s.body);
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->kind, GroupWireKind::leave);
      EXPECT_EQ(parsed->groupId, kGid);
    }
    // The thread's messages must go with the group; the next case reuses the same group id and
    // would otherwise inherit them.
    EXPECT_TRUE(MessagingStore::instance().messagesWith(me.id, groupThreadKey(kGid)).isEmpty());
    EXPECT_FALSE(shell->selectedConversation());
    EXPECT_NE(shown("selectConversationHint"), nullptr);
    if (!c.snack.isEmpty()) {
      // The error is read first; the removal's own bar follows once the error's time is over.
      EXPECT_EQ(MessageBarHost::of(shell)->barBackground(), TmColors::danger());
      runFor(20);
      EXPECT_EQ(barText(), expectedBar);
      // Moves the test clock on by the bar's full duration, so the queued bar can appear without a
      // real wait.
      Clock::instance().advanceTimersForTesting(
          std::chrono::milliseconds(MessageBarHost::kDefaultDurationMs));
      runFor(1);
      EXPECT_EQ(barText(), "Removed Team from chats");
    }
  }
}

} // namespace
