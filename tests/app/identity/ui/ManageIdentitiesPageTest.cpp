// The identities screen, headless: the list and its tiles, and each row action with its
// question and message bar.
#include "tests/app/identity/IdentityScreenFixture.h"

#include "base/TextHelpers.h"
#include "identity/ui/IdentitySetupPage.h"
#include "identity/ui/ManageIdentitiesPage.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"

#include "FileTestSupport.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace tallowmark;
using namespace identitytest;

namespace {

// Exercises the list through its tiles: a test makes identities with the fixture, opens the page,
// clicks a tile or triggers a menu action, and waits for the controller, the page's busy id or the
// message bar to change. Questions are answered by queueing an answer before the action that opens
// the dialog, and the last dialog title tells which question was asked. The scripted core supplies
// publish failures and held publishes, and records which folder and peer were used. Rows are
// looked up again by identity id after an action, so a test doesn't depend on a tile surviving a
// rebuild of the list.
class ManageIdentitiesPageTest : public IdentityScreenFixture {
protected:
  ManageIdentitiesPage *open() {
    // The task starts at once and pushes the page before it suspends, so the page is on top on the
    // next line. It is kept in a member because it lasts until the page closes.
    running.emplace(openManageIdentities(nav));
    auto *page = qobject_cast<ManageIdentitiesPage *>(nav->top());
    EXPECT_NE(page, nullptr);
    runFor(10);
    return page;
  }

  QList<IdentityTile *> tiles(ManageIdentitiesPage *page) {
    QList<IdentityTile *> out;
    // isVisibleTo asks whether the tile would show if the page did, so a tile inside a hidden
    // parent is skipped without the page itself having to be on screen.
    for (IdentityTile *t : page->findChildren<IdentityTile *>(QStringLiteral("identityTile")))
      if (!t->isHidden() && t->isVisibleTo(page))
        out << t;
    return out;
  }

  IdentityTile *tileOf(ManageIdentitiesPage *page, const QString &id) {
    for (IdentityTile *t : tiles(page))
      if (t->record().id == id)
        return t;
    return nullptr;
  }

  QStringList menuOf(IdentityTile *tile) {
    QStringList names;
    auto *button = tile->findChild<QToolButton *>(QStringLiteral("identityMenu"));
    // A marker in place of the names makes a comparison fail with readable text when the tile has
    // no menu button.
    if (!button)
      return {QStringLiteral("<no menu>")};
    for (QAction *a : button->menu()->actions())
      names << a->text();
    return names;
  }

  void choose(IdentityTile *tile, const QString &action) {
    auto *button = tile->findChild<QToolButton *>(QStringLiteral("identityMenu"));
    ASSERT_NE(button, nullptr);
    // Found by object name, such as "switchTo", not by the text "Switch to this". Triggering the
    // action runs it without opening the menu.
    auto *item = button->menu()->findChild<QAction *>(action);
    ASSERT_NE(item, nullptr) << action.toStdString();
    item->trigger();
  }

  static QString bar(ManageIdentitiesPage *page) {
    // No host counts as no message, so tests can wait for the text to become non-empty.
    auto *host = MessageBarHost::of(page);
    return host ? host->barText() : QString();
  }
  // Unlike bar(), this needs the host to exist, so use it once a message has been shown.
  static QColor barColour(ManageIdentitiesPage *page) { return MessageBarHost::of(page)->barBackground(); }

  std::optional<QCoro::Task<void>> running;
};

TEST_F(ManageIdentitiesPageTest, WithoutIdentitiesShowsTheEmptyStateWhoseButtonOpensTheSetUp) {
  auto *page = open();
  EXPECT_EQ(find<QLabel>(page, "pageTitle")->text(), QStringLiteral("Identities"));
  auto *empty = find<QWidget>(page, "identitiesEmpty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(find<QLabel>(empty, "emptyStateTitle")->text(), QStringLiteral("No identities yet"));
  EXPECT_EQ(find<QLabel>(empty, "emptyStateMessage")->text(),
            QStringLiteral("Create your first Tallowmark identity to get started."));
  EXPECT_EQ(find<QToolButton>(page, "addIdentity")->toolTip(), QStringLiteral("Add identity"));
  QTest::mouseClick(find<QPushButton>(empty, "createIdentity"), Qt::LeftButton);
  ASSERT_TRUE(runUntil([this] { return qobject_cast<IdentitySetupPage *>(nav->top()) != nullptr; }));
  auto *setup = qobject_cast<IdentitySetupPage *>(nav->top());
  // Set-up opened from this screen takes no pasted request, since here the user came to make an
  // identity.
  EXPECT_FALSE(setup->model()->allowRequest());
  EXPECT_EQ(setup->model()->purpose(), QStringLiteral("personal"));
  // Creating one there makes it active and the list shows it.
  setup->findChild<QLineEdit *>(QStringLiteral("setupName"))->setText(QStringLiteral("Ada"));
  setup->submit();
  ASSERT_TRUE(runUntil([&] { return nav->top() == page; }));
  // The page is back on top before the message is certain to be there, so the bar is waited for
  // separately.
  ASSERT_TRUE(runUntil([&] { return !bar(page).isEmpty(); }));
  EXPECT_EQ(bar(page), QStringLiteral("Identity \"Ada\" is ready"));
  EXPECT_EQ(ids().active()->nickname, QStringLiteral("Ada"));
  ASSERT_EQ(tiles(page).size(), 1);
  EXPECT_NE(tiles(page)[0]->findChild<QLabel *>(QStringLiteral("identityActiveBadge")), nullptr);
}

TEST_F(ManageIdentitiesPageTest, TilesShowTheBadgePurposeAndVladAndTheFittingMenu) {
  const IdentityRecord a = makeIdentity(QStringLiteral("Ada"));
  // Made with false, this identity has no vlad, which its subtitle and menu below must reflect.
  const IdentityRecord b = makeIdentity(QStringLiteral("bob"), false);
  const IdentityRecord rp = makeIdentity(QStringLiteral(""));
  IdentityChanges c;
  c.nickname = QString();
  await(ids().updateIdentity(rp.id, c));
  // A relying party's identity: purpose "rp:" and the party.
  IdentityRecord shop = rp;
  shop.purpose = QStringLiteral("rp:shop.example");
  shop.nickname = QString();
  await(ids().upsertRecord(shop));
  await(ids().setActive(a.id));
  auto *page = open();
  ASSERT_EQ(tiles(page).size(), 3);
  EXPECT_EQ(tileOf(page, a.id)->subtitle(), QStringLiteral("Personal · ") + shortMiddle(a.vladHex, 6, 6));
  // The shortened vlad is 13 characters: six from the start, one for the gap and six from the end.
  EXPECT_EQ(tileOf(page, a.id)->subtitle().size(), QStringLiteral("Personal · ").size() + 13);
  EXPECT_EQ(tileOf(page, b.id)->subtitle(), QStringLiteral("Personal · not generated"));
  // "Account · shop.example · " has 25 characters, so the first 27 take in two digits of the vlad,
  // enough to show that it follows the party's name.
  EXPECT_EQ(tileOf(page, shop.id)->subtitle().left(27),
            QStringLiteral("Account · shop.example · ") + shop.vladHex.left(2));
  EXPECT_NE(tileOf(page, a.id)->findChild<QLabel *>(QStringLiteral("identityActiveBadge")), nullptr);
  EXPECT_EQ(tileOf(page, b.id)->findChild<QLabel *>(QStringLiteral("identityActiveBadge")), nullptr);
  // Two rules make the three menus: the active identity has no "Switch to this", and one without a
  // vlad has no "Re-publish". Ada lacks the first, bob the second, and the shop identity has all
  // four entries.
  EXPECT_EQ(menuOf(tileOf(page, a.id)), (QStringList{"Rename", "Re-publish", "Delete"}));
  EXPECT_EQ(menuOf(tileOf(page, b.id)), (QStringList{"Switch to this", "Rename", "Delete"}));
  EXPECT_EQ(menuOf(tileOf(page, shop.id)), (QStringList{"Switch to this", "Rename", "Re-publish", "Delete"}));
  EXPECT_LE(find<QWidget>(page, "identitiesColumn")->width(), 720);
  // Dividers stand between rows, so three tiles have two.
  EXPECT_EQ(page->findChildren<QFrame *>(QStringLiteral("identityDivider")).size(), 2);
}

TEST_F(ManageIdentitiesPageTest, ATapAsksBeforeSwitchingAndTheMenuSwitchesAtOnce) {
  const IdentityRecord a = makeIdentity(QStringLiteral("Ada"));
  const IdentityRecord b = makeIdentity(QStringLiteral("Bob"));
  auto *page = open();

  // Queued before the click, because the dialog takes its answer when it opens. "cancel" must
  // leave the first identity active.
  Dialog::queueNextAnswerForTesting(QStringLiteral("cancel"));
  QTest::mouseClick(tileOf(page, b.id), Qt::LeftButton);
  runFor(30);
  EXPECT_EQ(Dialog::lastTitleForTesting(), QStringLiteral("Switch to \"Bob\"?"));
  EXPECT_EQ(ids().activeId(), a.id);

  Dialog::queueNextAnswerForTesting(QStringLiteral("switch"));
  QTest::mouseClick(tileOf(page, b.id), Qt::LeftButton);
  ASSERT_TRUE(runUntil([&] { return ids().activeId() == b.id; }));
  EXPECT_EQ(bar(page), QStringLiteral("Switched to \"Bob\""));

  // A tap on the active identity asks nothing.
  const QString last = Dialog::lastTitleForTesting();
  Dialog::queueNextAnswerForTesting(QStringLiteral("switch"));
  QTest::mouseClick(tileOf(page, b.id), Qt::LeftButton);
  runFor(30);
  // Drops the answer that a tap on the active identity should leave unused; otherwise the next
  // dialog opened would receive it.
  Dialog::clearAnswersForTesting();
  EXPECT_EQ(Dialog::lastTitleForTesting(), last);

  // No answer is queued here: the menu entry has to switch without a question.
  choose(tileOf(page, a.id), QStringLiteral("switchTo"));
  ASSERT_TRUE(runUntil([&] { return ids().activeId() == a.id; }));
  EXPECT_EQ(bar(page), QStringLiteral("Switched to \"Ada\""));
}

TEST_F(ManageIdentitiesPageTest, RenameTrimsAndWritesNothingForTheSameName) {
  const IdentityRecord a = makeIdentity(QStringLiteral("Ada"));
  auto *page = open();
  const QByteArray before = testsupport::readAll(listFile());
  // Three answers that must change nothing: the same name once trimmed, a name of spaces only, and
  // the invalid value of a dismissed dialog. In each case the dialog does open, but the list file
  // keeps its bytes and no message appears.
  for (const QVariant &answer :
       {QVariant(QStringLiteral("  Ada  ")), QVariant(QStringLiteral("   ")), QVariant()}) {
    Dialog::queueNextAnswerForTesting(answer);
    choose(tileOf(page, a.id), QStringLiteral("rename"));
    runFor(30);
    EXPECT_EQ(Dialog::lastTitleForTesting(), QStringLiteral("Rename identity"));
    EXPECT_EQ(testsupport::readAll(listFile()), before);
    EXPECT_EQ(bar(page), QString());
  }
  // Trimming takes off the outer spaces and leaves the one inside, giving "Ada Lovelace" in the
  // record, the message and the tile.
  Dialog::queueNextAnswerForTesting(QStringLiteral("  Ada Lovelace "));
  choose(tileOf(page, a.id), QStringLiteral("rename"));
  ASSERT_TRUE(runUntil([&] { return ids().active()->nickname == QStringLiteral("Ada Lovelace"); }));
  EXPECT_EQ(bar(page), QStringLiteral("Renamed to \"Ada Lovelace\""));
  EXPECT_EQ(tileOf(page, a.id)->record().nickname, QStringLiteral("Ada Lovelace"));
}

TEST_F(ManageIdentitiesPageTest, TheRenameDialogStartsWithTheNameAndSavesOnEnter) {
  // Made as the page makes it: an open dialog deletes itself once answered.
  QPointer<RenameDialog> dialog = new RenameDialog(QStringLiteral("Ada"));
  auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("renameField"));
  EXPECT_EQ(field->text(), QStringLiteral("Ada"));
  std::optional<QVariant> answer;
  // The lambda is a named local and not a temporary, so its captures outlive the coroutine that
  // uses them across the await.
  auto waiting = [&]() -> QCoro::Task<void> { answer = co_await dialog->open(nullptr); };
  auto task = waiting();
  field->setText(QStringLiteral("Grace"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(runUntil([&] { return answer.has_value(); }));
  EXPECT_EQ(answer->toString(), QStringLiteral("Grace"));
  // The QPointer turns null when the dialog is destroyed. That may come after the answer, through
  // the event loop, so it is waited for.
  EXPECT_TRUE(runUntil([&] { return dialog.isNull(); }));
}

TEST_F(ManageIdentitiesPageTest, DeletingTheActiveOfThreeMakesTheFirstRemainingActive) {
  const IdentityRecord a = makeIdentity(QStringLiteral("Ada"));
  const IdentityRecord b = makeIdentity(QStringLiteral("Bob"));
  const IdentityRecord c = makeIdentity(QStringLiteral("Cy"));
  // The middle one is made active so that the outcome is telling: after Bob goes, Ada is first in
  // the list, while picking the next in line would give Cy.
  await(ids().setActive(b.id));
  auto *page = open();

  Dialog::queueNextAnswerForTesting(QStringLiteral("cancel"));
  choose(tileOf(page, b.id), QStringLiteral("delete"));
  runFor(30);
  EXPECT_EQ(Dialog::lastTitleForTesting(), QStringLiteral("Delete identity?"));
  EXPECT_EQ(ids().identities().size(), 3);

  Dialog::queueNextAnswerForTesting(QStringLiteral("delete"));
  choose(tileOf(page, b.id), QStringLiteral("delete"));
  ASSERT_TRUE(runUntil([&] { return ids().identities().size() == 2; }));
  // The list may shrink before the message is shown, so one wait doesn't stand in for the other.
  ASSERT_TRUE(runUntil([&] { return !bar(page).isEmpty(); }));
  EXPECT_EQ(bar(page), QStringLiteral("Deleted \"Bob\""));
  EXPECT_EQ(ids().activeId(), a.id);
  EXPECT_FALSE(QFileInfo::exists(ids().dirForId(b.id)));
  EXPECT_NE(tileOf(page, a.id)->findChild<QLabel *>(QStringLiteral("identityActiveBadge")), nullptr);

  // Deletes the active identity each time, then the last one of all. Waiting for each record to go
  // keeps the second deletion from starting while the first is under way.
  for (const IdentityRecord &r : {a, c}) {
    Dialog::queueNextAnswerForTesting(QStringLiteral("delete"));
    choose(tileOf(page, r.id), QStringLiteral("delete"));
    ASSERT_TRUE(runUntil([&] { return !ids().byId(r.id); }));
  }
  // Gives the page a moment to replace the list with its empty state after the last record has
  // gone.
  runFor(10);
  EXPECT_NE(find<QWidget>(page, "identitiesEmpty"), nullptr);
  EXPECT_TRUE(tiles(page).isEmpty());
}

TEST_F(ManageIdentitiesPageTest, AFailedRepublishSaysSoAndClearsTheSpinner) {
  const IdentityRecord a = makeIdentity(QStringLiteral("Ada"));
  // Both are set: the held publish keeps the row busy long enough to see its spinner, and the
  // error applies once the test releases it.
  core->publishError = QStringLiteral("offline");
  core->publishHeld = std::make_shared<SharedOutcome<bool>>();
  auto *page = open();
  choose(tileOf(page, a.id), QStringLiteral("republish"));
  ASSERT_TRUE(runUntil([&] { return core->count(QStringLiteral("netPublishIdentity")) == 1; }));
  EXPECT_NE(tileOf(page, a.id)->findChild<QWidget *>(QStringLiteral("identitySpinner")), nullptr);
  EXPECT_EQ(page->busyId(), a.id);
  core->publishHeld->set(true);
  // The busy id must be cleared on failure too, or the row would keep its spinner and not get its
  // menu back.
  ASSERT_TRUE(runUntil([&] { return !page->busyId(); }));
  EXPECT_EQ(bar(page), QStringLiteral("Publish failed: offline"));
  EXPECT_EQ(barColour(page), TmColors::danger());
  EXPECT_EQ(tileOf(page, a.id)->findChild<QWidget *>(QStringLiteral("identitySpinner")), nullptr);
  EXPECT_NE(tileOf(page, a.id)->findChild<QToolButton *>(QStringLiteral("identityMenu")), nullptr);
  EXPECT_TRUE(ids().active()->bootstrap.isEmpty()) << "a failed publish keeps no peer";
}

TEST_F(ManageIdentitiesPageTest, RepublishKeepsThePeerUsedWhenTheRecordHadNone) {
  const IdentityRecord a = makeIdentity(QStringLiteral("Ada"));
  auto &settings = SettingsController::instance();
  settings.defaultPeer = QStringLiteral("/ip4/10.0.0.1/udp/1984/quic-v1/p2p/first");
  auto *page = open();
  choose(tileOf(page, a.id), QStringLiteral("republish"));
  // The busy id is empty before the action as well as after it, so the message is what shows that
  // the publish has run.
  ASSERT_TRUE(runUntil([&] { return !page->busyId() && !bar(page).isEmpty(); }));
  EXPECT_EQ(bar(page), QStringLiteral("Published \"Ada\""));
  EXPECT_EQ(ids().active()->bootstrap, QStringLiteral("/ip4/10.0.0.1/udp/1984/quic-v1/p2p/first"));
  // With the setting emptied, the second publish can get this peer from nowhere but the record,
  // where the first one stored it.
  settings.defaultPeer = QString();
  choose(tileOf(page, a.id), QStringLiteral("republish"));
  // The message of the first publish may still be on the bar, so the second is recognised by its
  // connect instead.
  ASSERT_TRUE(runUntil([&] { return core->connects.size() == 2 && !page->busyId(); }));
  EXPECT_EQ(core->connects[1].bootstrap, QStringLiteral("/ip4/10.0.0.1/udp/1984/quic-v1/p2p/first"));
  EXPECT_EQ(core->published, (QStringList{ids().dirForId(a.id), ids().dirForId(a.id)}));
}

TEST_F(ManageIdentitiesPageTest, RepublishFallsBackToTheBuiltInPeer) {
  const IdentityRecord a = makeIdentity(QStringLiteral("Ada"));
  // The record has no peer and the setting is now empty, so neither of the two sources that come
  // before the built-in peer can supply one.
  SettingsController::instance().defaultPeer = QString();
  auto *page = open();
  choose(tileOf(page, a.id), QStringLiteral("republish"));
  ASSERT_TRUE(runUntil([&] { return !page->busyId() && core->connects.size() == 1; }));
  EXPECT_EQ(core->connects[0].bootstrap, QString::fromLatin1(SettingsController::kDefaultBootstrapPeer));
}

TEST_F(ManageIdentitiesPageTest, RepublishingAnotherIdentityLeavesTheActiveOneToConnectAgain) {
  const IdentityRecord a = makeIdentity(QStringLiteral("Ada"));
  const IdentityRecord b = makeIdentity(QStringLiteral("Bob"));
  const QString peer = SettingsController::instance().defaultPeer;
  const QString activeDir = ids().dirForId(a.id);
  // Connects as the active identity first, so that the publish below has a live connection to
  // displace.
  ASSERT_TRUE(await(Messaging::ensureConnected(activeDir, peer)));
  auto *page = open();
  choose(tileOf(page, b.id), QStringLiteral("republish"));
  ASSERT_TRUE(runUntil([&] { return !page->busyId() && core->published.size() == 1; }));
  // Publishing Bob connects with Bob's folder, not the active one. Afterwards the state must read
  // offline, or Ada's messaging would go on as if that connection were hers.
  EXPECT_EQ(core->connects.back().folder, ids().dirForId(b.id));
  EXPECT_EQ(Messaging::connection(), ConnState::offline);
  // The active identity's next connection is its own again.
  ASSERT_TRUE(await(Messaging::ensureConnected(activeDir, peer)));
  // The newest connect uses Ada's folder again, so a real connect was made and the one left from
  // Bob's publish wasn't reused.
  EXPECT_EQ(core->connects.back().folder, activeDir);
}

} // namespace
