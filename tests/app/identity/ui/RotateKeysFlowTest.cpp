// The key rotation flow, headless: its dialogs, the owner confirmation, the follow-ups and what
// the result dialog says for each outcome.
#include "tests/app/identity/IdentityScreenFixture.h"

#include "identity/flows/IdentityKeyRotation.h"
#include "identity/flows/IdentityPublish.h"
#include "identity/ui/RotateKeysFlow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace tallowmark;
using namespace identitytest;

namespace {

// Runs showRotateKeysFlow from start to end: flow() awaits it inside a member coroutine, start()
// keeps that coroutine's task, and the tests pump the event loop until finished turns true. The
// first question is answered by a queued answer or by finishing the dialog, and resultText() reads
// and dismisses the last dialog. Error fields on the fixture's core steer the rotation into its
// different outcomes. The checks then compare the primary key before and after with the calls the
// core recorded. The last test leaves the dialogs out and calls rotateIdentityKeys directly.
const QString kInUse = QStringLiteral("Your new keys are in use.");
const QString kOffline = QStringLiteral("Couldn't reach the network to publish the change. When you're back "
                                        "online, use Manage identities → Publish so "
                                        "contacts and websites see your new keys.");
// Closes the result text of a committed rotation in the tests below that compare it whole, whether
// the publish failed, succeeded or a later step went wrong.
const QString kBackup =
    QStringLiteral("Make a new backup now: Settings → Backups. Older backups restore your old keys.");

// A test creates its identity first, queues the answer to the question, calls start() and then
// waits, usually through resultText(). Any number of runs may follow one another in a test as long
// as each has finished before the next start().
class RotateKeysFlowTest : public IdentityScreenFixture {
protected:
  // The hook set by a test may hold a reference to a local of that test's body, so it is cleared
  // here, before the base fixture is taken down.
  void TearDown() override {
    setBrowserKeysChanged({});
    IdentityScreenFixture::TearDown();
  }

  // The coroutine keeps using this fixture after each suspension, so the fixture has to outlive
  // it. finished is set only when the flow returns normally; an exception would leave it false and
  // the waiting test would fail.
  QCoro::Task<void> flow() {
    co_await showRotateKeysFlow(window);
    finished = true;
  }

  // finished is cleared before flow() is called because a QCoro task starts running at once and
  // can reach its end before emplace returns. Cleared afterwards, that end would be lost. emplace
  // also drops the task of the previous run.
  void start() {
    finished = false;
    running.emplace(flow());
  }

  // Waits for the result dialog, reads its text and presses OK.
  QString resultText(const QString &dialogName) {
    Dialog *shown = nullptr;
    // The condition stores the window it finds, so shown is set exactly when the wait succeeds.
    EXPECT_TRUE(runUntil([&] { return (shown = shownWindow<Dialog>(dialogName)) != nullptr; }))
        << "no " << dialogName.toStdString();
    // An empty text lets the caller's comparison fail in the normal way instead of following a
    // null pointer.
    if (!shown)
      return {};
    title = shown->titleText();
    // Title and text are copied before the click, since the dialog may be gone once OK is pressed.
    const QString text = shown->findChild<QLabel *>(QStringLiteral("dialogText"))->text();
    // Searched by its label, not its object name, so that the name can be reported in okName for a
    // test to check.
    QPushButton *ok = nullptr;
    for (QPushButton *b : shown->findChildren<QPushButton *>())
      if (b->text() == QLatin1String("OK"))
        ok = b;
    EXPECT_NE(ok, nullptr);
    okName = ok ? ok->objectName() : QString();
    if (ok)
      QTest::mouseClick(ok, Qt::LeftButton);
    // Waiting for the whole flow, not just the click, means the caller's checks on keys and core
    // calls see the final state.
    EXPECT_TRUE(runUntil([this] { return finished; }));
    return text;
  }

  // Reads the vault afresh on each call, so calling it before and after a run shows whether the
  // key changed. record must be filled first.
  QByteArray primary() { return await(ambrel::KeyVault::primary(ids().dirForId(record.id))); }

  // Stays empty in the test without an identity, which therefore must not call primary().
  IdentityRecord record;
  bool finished = false;
  // Filled by resultText() together with okName; both keep the values of the last dialog read.
  QString title;
  QString okName;
  // Optional because no task exists before the first start(). Holding it here keeps the handle
  // until the next start() or the end of the fixture.
  std::optional<QCoro::Task<void>> running;
};

TEST_F(RotateKeysFlowTest, WithoutAnActiveIdentityNothingIsShown) {
  // The last title outlives a single dialog, so it is compared with its earlier value rather than
  // with an empty string.
  const QString before = Dialog::lastTitleForTesting();
  start();
  ASSERT_TRUE(runUntil([this] { return finished; }));
  EXPECT_EQ(Dialog::lastTitleForTesting(), before);
  EXPECT_TRUE(core->trace.isEmpty());
}

TEST_F(RotateKeysFlowTest, CancellingTheQuestionOrTheConfirmationChangesNothing) {
  record = makeIdentity(QStringLiteral("Ada"));
  const QByteArray before = primary();
  QStringList reasons;
  // Refuses each time and records what it was asked, which shows both how often the confirmation
  // ran and with which words.
  setConfirmActionAuthForTesting([&reasons](QObject *, const QString &reason) -> QCoro::Task<bool> {
    reasons << reason;
    co_return false;
  });
  // The first two answers, an explicit cancel and an empty result, must end the flow at the
  // question. Only the third gets as far as the confirmation, which then refuses.
  for (const QVariant &answer :
       {QVariant(QStringLiteral("cancel")), QVariant(), QVariant(QStringLiteral("rotate"))}) {
    // Queued before start(), because the flow may already show its question while start() is
    // running.
    Dialog::queueNextAnswerForTesting(answer);
    start();
    ASSERT_TRUE(runUntil([this] { return finished; }));
    EXPECT_EQ(Dialog::lastTitleForTesting(), QStringLiteral("Rotate keys?"));
  }
  // Three runs leave one reason in the list, so the two cancelled questions did not reach the
  // confirmation.
  EXPECT_EQ(reasons, QStringList{QStringLiteral("Rotate keys for Ada")})
      << "asked only after \"Rotate keys\"";
  EXPECT_EQ(core->count("prepareKeyRotation"), 0);
  EXPECT_EQ(primary(), before);
}

TEST_F(RotateKeysFlowTest, TheQuestionExplainsTheRotation) {
  record = makeIdentity(QStringLiteral("Ada"));
  // No answer is queued here, so the question really appears and stays open for inspection.
  start();
  Dialog *ask = nullptr;
  ASSERT_TRUE(
      runUntil([&] { return (ask = shownWindow<Dialog>(QStringLiteral("rotateKeysDialog"))) != nullptr; }));
  auto *label = ask->findChild<QLabel *>(QStringLiteral("dialogText"));
  const QString text = label->text();
  // The whole explanation is on screen: nothing cut off above a scroll bar of its own.
  QApplication::processEvents();
  // heightForWidth gives the height the wrapped text needs at the label's present width; a smaller
  // label would cut lines off.
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
  EXPECT_TRUE(text.startsWith(QStringLiteral("\"Ada\" gets new signing and encryption keys.")));
  EXPECT_TRUE(text.endsWith(QStringLiteral("as routine hygiene.")));
  EXPECT_TRUE(text.contains(QStringLiteral("\n• Backups made before now restore your OLD keys.")));
  auto *confirm = ask->findChild<QPushButton *>(QStringLiteral("rotate-keys-confirm"));
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), QStringLiteral("Rotate keys"));
  // Ends the question without a rotation, and the wait after it lets the coroutine finish before
  // the fixture goes away.
  ask->finish(QStringLiteral("cancel"));
  ASSERT_TRUE(runUntil([this] { return finished; }));
}

TEST_F(RotateKeysFlowTest, ARotationWhosePublishFailsShowsThreeNotes) {
  record = makeIdentity(QStringLiteral("Ada"));
  const QByteArray before = primary();
  // Only the publish fails. The commit before it goes through, so the result still reads as a
  // success with an extra note.
  core->publishError = QStringLiteral("offline");
  Dialog::queueNextAnswerForTesting(QStringLiteral("rotate"));
  start();
  const QString text = resultText(QStringLiteral("rotateKeysResult"));
  EXPECT_EQ(title, QStringLiteral("Keys rotated"));
  EXPECT_EQ(okName, QStringLiteral("rotate-keys-done"));
  EXPECT_EQ(text, kInUse + "\n\n" + kOffline + "\n\n" + kBackup);
  // The new key is in the vault although the network step failed.
  EXPECT_NE(primary(), before);
  // One attempt and no silent retry; the note tells the user how to publish later.
  EXPECT_EQ(core->count("netPublishIdentity"), 1);
}

TEST_F(RotateKeysFlowTest, ThePublishedRotationOfAPairedIdentityAsksToPairAgain) {
  record = makeIdentity(QStringLiteral("Ada"));
  const QByteArray before = primary();
  QByteArray handedOld;
  // Plays the part of the paired browsers: it keeps the old key it is handed and returns the names
  // that the result text must list, joined by a comma and a space.
  setBrowserKeysChanged([&handedOld](const QString &, const QByteArray &old) -> QCoro::Task<QStringList> {
    handedOld = old;
    co_return QStringList{QStringLiteral("Firefox on laptop"), QStringLiteral("Chrome")};
  });
  Dialog::queueNextAnswerForTesting(QStringLiteral("rotate"));
  start();
  const QString text = resultText(QStringLiteral("rotateKeysResult"));
  EXPECT_EQ(text, kInUse +
                      "\n\nPair again: Firefox on laptop, Chrome (in the browser, open Tallowmark and choose "
                      "\"Pair again\").\n\n" +
                      kBackup);
  EXPECT_EQ(handedOld, before) << "the hand-over is signed with the key the relays know";
}

TEST_F(RotateKeysFlowTest, TheFullPeerRestartsOnlyWhenItRuns) {
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "running" : "stopped");
    record = makeIdentity(running ? QStringLiteral("Bo") : QStringLiteral("Ada"));
    // The flow is given only the window and works on the active identity, so on the second pass Bo
    // has to be made active in place of Ada.
    await(ids().setActive(record.id));
    // The controller is shared by both passes and all tests; it and the core's own flag go back to
    // stopped together so that they agree.
    PeerNodeController::instance().resetForTesting();
    core->nodeRunning = false;
    if (running)
      await(PeerNodeController::instance().start());
    // Cleared after the node was started, or that start would be counted too and the running case
    // would see two instead of one.
    core->trace.clear();
    Dialog::queueNextAnswerForTesting(QStringLiteral("rotate"));
    start();
    resultText(QStringLiteral("rotateKeysResult"));
    EXPECT_EQ(core->count("peerNodeStop"), running ? 1 : 0);
    EXPECT_EQ(core->count("peerNodeStart"), running ? 1 : 0);
    if (running) {
      // The node stops only after the commit, so its restart comes up with the new keys in place.
      EXPECT_LT(core->trace.indexOf("commitKeyRotation"), core->trace.indexOf("peerNodeStop"));
    }
  }
}

// The core renews the presence it was given; after a rotation that must be the new key, or a
// contact who reads the new log sees this identity offline until the next connect.
TEST_F(RotateKeysFlowTest, AConnectedIdentitySignsItsPresenceAnewAfterThePublish) {
  record = makeIdentity(QStringLiteral("Ada"));
  const QString dir = ids().dirForId(record.id);
  const QByteArray before = primary();
  const QString bootstrap = bootstrapForPublish(QString());
  ASSERT_TRUE(await(Messaging::ensureConnected(dir, bootstrap)));
  // The connection itself announces once, with the old key. This is the baseline for the list
  // compared after the rotation.
  ASSERT_EQ(core->announced, QList<QByteArray>{before});
  // Empties the call trace but not the announced list, so the counts below cover the rotation
  // alone while announced still holds both keys.
  core->trace.clear();
  Dialog::queueNextAnswerForTesting(QStringLiteral("rotate"));
  start();
  resultText(QStringLiteral("rotateKeysResult"));
  const QByteArray after = primary();
  ASSERT_NE(after, before);
  EXPECT_EQ(core->announced, (QList<QByteArray>{before, after}));
  EXPECT_EQ(core->count("netConnect"), 0) << "the connection stays";
  EXPECT_LT(core->trace.indexOf("netPublishIdentity"), core->trace.indexOf("netAnnouncePresence"));

  // Offline, nothing is announced; the next connect announces the key then current.
  core->connectError = QStringLiteral("no route");
  // Together with the connect error this leaves the flow without a connection and without a way to
  // get one.
  Messaging::markDisconnected();
  Dialog::queueNextAnswerForTesting(QStringLiteral("rotate"));
  start();
  resultText(QStringLiteral("rotateKeysResult"));
  // Still the two entries from before, although the keys were rotated a second time.
  EXPECT_EQ(core->announced.size(), 2);
}

TEST_F(RotateKeysFlowTest, AFailureBeforeTheCommitSaysNothingChanged) {
  record = makeIdentity(QStringLiteral("Ada"));
  const QByteArray before = primary();
  // Fails the first step, before anything is committed, which leads to a dialog with a name of its
  // own and the core's message under the reassurance.
  core->prepareError = QStringLiteral("log is locked");
  Dialog::queueNextAnswerForTesting(QStringLiteral("rotate"));
  start();
  const QString text = resultText(QStringLiteral("rotateKeysFailed"));
  EXPECT_EQ(title, QStringLiteral("Keys not changed"));
  EXPECT_EQ(text, QStringLiteral("Nothing was changed; your current keys still work.\n\nlog is locked"));
  EXPECT_EQ(primary(), before);
  EXPECT_EQ(core->count("netPublishIdentity"), 0);
}

TEST_F(RotateKeysFlowTest, AFailureAfterTheCommitSaysSoAndStillPublishes) {
  record = makeIdentity(QStringLiteral("Ada"));
  const QByteArray before = primary();
  // Fails a step that comes after the commit. The keys have changed by then, so the text must not
  // claim otherwise, and it replaces the plain in-use note.
  core->previousKeysError = QStringLiteral("core busy");
  Dialog::queueNextAnswerForTesting(QStringLiteral("rotate"));
  start();
  const QString text = resultText(QStringLiteral("rotateKeysResult"));
  EXPECT_EQ(title, QStringLiteral("Keys rotated"));
  EXPECT_EQ(text,
            QStringLiteral("Your keys were rotated, but finishing the rotation failed: core busy\nRestart "
                           "Tallowmark to complete it.\n\n") +
                kBackup);
  EXPECT_FALSE(text.contains(QStringLiteral("Nothing was changed")));
  // The error does not stop the flow from publishing, or contacts would go on seeing the old keys.
  EXPECT_EQ(core->count("netPublishIdentity"), 1);
  EXPECT_NE(primary(), before);
}

TEST_F(RotateKeysFlowTest, TheProgressDialogCannotBeClosedWhileTheRotationRuns) {
  record = makeIdentity(QStringLiteral("Ada"));
  // Keeps the commit pending until the test sets the outcome, which holds the progress dialog open
  // for as long as needed.
  core->commitHeld = std::make_shared<SharedOutcome<bool>>();
  Dialog::queueNextAnswerForTesting(QStringLiteral("rotate"));
  start();
  Dialog *progress = nullptr;
  ASSERT_TRUE(runUntil(
      [&] { return (progress = shownWindow<Dialog>(QStringLiteral("rotateKeysProgress"))) != nullptr; }));
  // No action of the dialog's own; the message bar's hidden action button does not count.
  for (QPushButton *button : progress->findChildren<QPushButton *>())
    EXPECT_FALSE(button->isVisible()) << button->text().toStdString();
  // Escape and close() are two separate ways to dismiss a dialog, and both have to be refused.
  QTest::keyClick(progress, Qt::Key_Escape);
  progress->close();
  // Gives the event loop time to carry out a close that was only queued.
  runFor(20);
  EXPECT_TRUE(progress->isVisible());
  // Shows that the rotation really stands at the commit, so the dialog was tested while work was
  // in progress.
  ASSERT_EQ(core->count("commitKeyRotation"), 1);
  EXPECT_EQ(core->count("netPublishIdentity"), 0);
  core->commitHeld->set(true);
  resultText(QStringLiteral("rotateKeysResult"));
  EXPECT_EQ(shownWindow<Dialog>(QStringLiteral("rotateKeysProgress")), nullptr);
}

TEST_F(RotateKeysFlowTest, AKeyReadDuringTheRotationGetsTheNewPair) {
  record = makeIdentity(QStringLiteral("Ada"));
  const QString dir = ids().dirForId(record.id);
  const QByteArray oldEncrypt = await(ambrel::KeyVault::encrypt(dir));
  core->commitHeld = std::make_shared<SharedOutcome<bool>>();
  auto rotation = rotateIdentityKeys(dir);
  // Reaching the commit call means the new keys are staged but not yet in force, the moment at
  // which a read could pick up the wrong pair.
  ASSERT_TRUE(runUntil([&] { return core->count("commitKeyRotation") == 1; }));
  // A background reader (a message drain) between staging and commit waits for the commit.
  auto primaryRead = ambrel::KeyVault::primary(dir);
  // Both reads are started before the commit is released and awaited only after it.
  auto encryptRead = ambrel::KeyVault::encrypt(dir);
  core->commitHeld->set(true);
  const KeyRotationOutcome outcome = await(std::move(rotation));
  const QByteArray newPrimary = await(std::move(primaryRead));
  const QByteArray newEncrypt = await(std::move(encryptRead));
  EXPECT_FALSE(outcome.finishError);
  EXPECT_NE(newEncrypt, oldEncrypt);
  // The private key read must belong to the public key the identity log now names; a key that is
  // merely different from the old one would not prove that.
  const ambrel::CurrentKeys logged = await(ambrel::identity::identityCurrentKeys(dir));
  EXPECT_EQ(await(ambrel::identity::publicKeyOf(newPrimary)), logged.primaryPublic);
}

} // namespace
