// The Backups settings page, headless: its rows, the backup flow through the save dialog and the
// restore flow through the open dialog, with the dialogs answered by the test.
#include "backup/ui/BackupsPage.h"
#include "backup/BackupService.h"

#include "tests/app/backup/BackupTestSupport.h"
#include "FileTestSupport.h"
#include "WidgetTestSupport.h"

#include "identity/IdentityController.h"
#include "lock/ConfirmActionAuth.h"
#include "lock/DeviceAuth.h"
#include "lock/PinAttempts.h"
#include "lock/ui/PinField.h"
#include "lock/ui/PinFlows.h"
#include "lock/ui/VerifyPinDialog.h"
#include "platform/Clock.h"
#include "settings/ui/SettingsDetail.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/widgets/SettingsRows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace tallowmark;
using backuptest::Installation;
using testsupport::readAll;

namespace {

// The passphrase shared by both directions: keptBackup() encrypts with it and the restore flows
// hand it to the passphrase dialog, so a restore succeeds with it and fails with any other text,
// such as "wrong".
const QString kPass = QStringLiteral("page passphrase");

using testsupport::runUntil;

// Gives bare file names from this one folder, without looking into subfolders, so a caller has to
// put the folder in front to get a path. A folder that does not exist gives an empty list as well.
QStringList backupsIn(const QString &dir) {
  return QDir(dir).entryList({"*.tmbackup"}, QDir::Files);
}

// Gives each test its own Installation with one identity and the Backups section open in a shown
// window. The settings, the dialog answers, the file dialog hooks and the clock are process-wide
// and outlive a test, so what a test sets there has to be cleared in TearDown().
class BackupsPageTest : public ::testing::Test {
protected:
  void SetUp() override {
    installBackupsPage();
    inst = std::make_unique<Installation>();
    me = inst->addIdentity(QStringLiteral("me"));
    // The chosen place lies in a folder beside the data folder. backupsIn(appData()) therefore
    // counts the working file the service wrote and not the copy the user asked for.
    saveTo = inst->appData() + "/../chosen/my backup.tmbackup";
    QDir().mkpath(QFileInfo(saveTo).absolutePath());
    window.resize(900, 700);
    detail = new SettingsDetail(SettingsSection::backups, &window);
    detail->resize(window.size());
    window.show();
  }
  // The order matters: the background removal ends while inst still exists, then the page goes,
  // then dialogs a test left open, and last the hooks those flows may have used.
  void TearDown() override {
    // What a restore replaced is removed after it returns, inside this test's installation.
    BackupService::instance().cleaningUp().waitForFinished();
    // The page is a child of window, which lives on as a member. Deleting it here takes it out of
    // the parent's list, so window does not delete it again.
    delete detail;
    for (QWidget *w : QApplication::topLevelWidgets())
      if (qobject_cast<Dialog *>(w))
        delete w;
    // An answer that no dialog took would otherwise be given to the first dialog of the next test.
    Dialog::clearAnswersForTesting();
    setBackupFileDialogsForTesting({}, {});
    setConfirmActionAuthForTesting({});
    Clock::instance().clearNowForTesting();
  }

  // Handles pending events first and asks detail for its page on every call, because a settings
  // change can alter what is on it. Look a widget up again after such a change rather than keep
  // the pointer. The result is null when no child has both the name and the type.
  template <typename T = QWidget> T *find(const QString &name) const {
    QApplication::processEvents();
    return detail->page()->findChild<T *>(name);
  }
  // The ASSERT leaves this helper only, not the test that called it: a missing button is recorded
  // as a failure and the test runs on. The flows a click starts finish later, so callers wait for
  // their outcome with runUntil().
  void click(const QString &name) {
    auto *b = find<QAbstractButton>(name);
    ASSERT_TRUE(b) << name.toStdString();
    b->click();
  }
  // Sets the flag through the controller instead of the switch, for the tests in which the switch
  // is not the subject.
  void enable() {
    SettingsController::instance().mutate([](SettingsController &s) { s.backupsEnabled = true; });
  }
  // An empty string stands for "no bar is shown", so a condition on the text stays false until the
  // bar is up. The text of a bar that was hidden again is not reported.
  QString bar() const {
    return MessageBarHost::of(detail)->isBarShown() ? MessageBarHost::of(detail)->barText() : QString();
  }
  // The placeholder tells a row that is absent, as it is while backups are off, from a row with an
  // empty value.
  QString lastBackup() const {
    auto *row = find<QWidget>("backupsLast");
    return row ? row->findChild<QLabel *>("rowValue")->text() : QString("<no row>");
  }
  // A backup file outside the data folder, as the user keeps it.
  QString keptBackup() {
    // Goes straight to the service, so it works with the backups switch off and brings up no
    // dialog.
    const QString written = testsupport::waitFor(BackupService::instance().createBackup(kPass));
    const QString kept = inst->appData() + "/../kept.tmbackup";
    // QFile::rename() does not overwrite, so a file already at the target has to go first.
    QFile::remove(kept);
    QFile::rename(written, kept);
    return kept;
  }

  // Declared before window, so it is destroyed after it: members go in reverse order, and the
  // installation outlasts the widgets.
  std::unique_ptr<Installation> inst;
  IdentityRecord me;
  QString saveTo;
  QWidget window;
  SettingsDetail *detail = nullptr;
};

} // namespace

// With backups off the click must end at the hint, before the passphrase dialog and before the
// save dialog. Turning the switch on then has to reach both the stored setting and the page.
TEST_F(BackupsPageTest, SwitchCaptionsAndTheHintWhileOff) {
  auto *sw = find<SwitchRow>("backupsEnable");
  ASSERT_TRUE(sw);
  EXPECT_FALSE(sw->toggle()->isChecked());
  EXPECT_TRUE(find<QWidget>("backupsOffCaption"));
  EXPECT_EQ(lastBackup(), "<no row>");
  bool asked = false;
  setBackupFileDialogsForTesting(
      [&](QWidget *, const QString &) -> std::optional<QString> {
        asked = true;
        return std::nullopt;
      },
      {});
  click("backupsBackUpNow");
  EXPECT_EQ(bar(), "Turn on \"Enable backups\" first.");
  // The flow runs asynchronously. Without this pause the two negative checks could pass simply
  // because nothing had happened yet.
  QTest::qWait(50);
  EXPECT_EQ(Dialog::lastTitleForTesting() == "Set a backup passphrase", false);
  EXPECT_FALSE(asked);

  find<SwitchRow>("backupsEnable")->toggle()->click();
  EXPECT_TRUE(SettingsController::instance().backupsEnabled);
  // The setting is already true when the click returns, but the caption may leave the page later,
  // so its absence is waited for.
  EXPECT_TRUE(runUntil([&] { return find<QWidget>("backupsOffCaption") == nullptr; }));
  EXPECT_TRUE(find<SwitchRow>("backupsEnable")->toggle()->isChecked());
}

TEST_F(BackupsPageTest, BackUpNowSavesWhereTheUserChoosesAndRecordsTheTime) {
  enable();
  QString proposed;
  // The first hook answers the save dialog and the second the open dialog. The one a test has no
  // use for is left empty.
  setBackupFileDialogsForTesting(
      [&](QWidget *, const QString &name) -> std::optional<QString> {
        proposed = name;
        return saveTo;
      },
      {});
  // Answers are queued before the click that brings up the dialog, and dialogs take them in the
  // order queued.
  Dialog::queueNextAnswerForTesting(kPass);
  click("backupsBackUpNow");
  ASSERT_TRUE(runUntil([&] { return bar().startsWith("Encrypted backup saved to "); }))
      << bar().toStdString();
  EXPECT_EQ(bar(), "Encrypted backup saved to " + saveTo);
  // The proposed name carries the first eight characters of the identity's id. What follows the
  // last dash is not checked here.
  EXPECT_TRUE(proposed.startsWith("tallowmark-backup-" + me.id.left(8) + "-")) << proposed.toStdString();
  EXPECT_TRUE(readAll(saveTo).startsWith("{\"format\":\"tallowmark-backup\""));
  // No temporary file may stay beside the finished one in the user's folder.
  EXPECT_FALSE(QFileInfo::exists(saveTo + ".tmp"));
  EXPECT_TRUE(backupsIn(inst->appData()).isEmpty()) << "the written file is deleted once saved";
  EXPECT_FALSE(SettingsController::instance().lastBackupAt.isEmpty());
  EXPECT_TRUE(runUntil([&] { return lastBackup() == "Just now"; })) << lastBackup().toStdString();
}

// Covers the two places to back out. The first comes before anything is written; the second comes
// after, so there the written file has to be deleted again.
TEST_F(BackupsPageTest, CancelledDialogsLeaveNoFileAndNoTime) {
  enable();
  int saves = 0;
  setBackupFileDialogsForTesting(
      [&](QWidget *, const QString &) -> std::optional<QString> {
        ++saves;
        return std::nullopt;
      },
      {});
  // The passphrase dialog dismissed: nothing is written.
  Dialog::queueNextAnswerForTesting(QVariant());
  click("backupsBackUpNow");
  // A dismissed passphrase dialog leaves nothing to wait for, so the test gives the flow a fixed
  // time in which to go wrong.
  QTest::qWait(300);
  EXPECT_TRUE(backupsIn(inst->appData()).isEmpty());
  EXPECT_EQ(saves, 0);
  // The save dialog cancelled: the written file goes, no time is recorded.
  Dialog::queueNextAnswerForTesting(kPass);
  click("backupsBackUpNow");
  ASSERT_TRUE(runUntil([&] { return bar() == "Backup not saved."; })) << bar().toStdString();
  // One call in total: the first run never got as far as the save dialog.
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(backupsIn(inst->appData()).isEmpty());
  EXPECT_TRUE(SettingsController::instance().lastBackupAt.isEmpty());
}

// A save dialog that throws is not a cancelled one. The file in the data folder is then the user's
// backup, so it stays, its path is offered and the time is recorded, where a cancel deletes the
// file and records nothing.
TEST_F(BackupsPageTest, FailingSaveDialogShowsThePathAndKeepsTheFile) {
  enable();
  setBackupFileDialogsForTesting(
      [](QWidget *, const QString &) -> std::optional<QString> { throw std::runtime_error("no portal"); },
      {});
  Dialog::queueNextAnswerForTesting(kPass);
  // The second answer goes to the "Backup saved" dialog, where "copy" puts the path on the
  // clipboard.
  Dialog::queueNextAnswerForTesting(QStringLiteral("copy"));
  click("backupsBackUpNow");
  ASSERT_TRUE(runUntil([&] { return Dialog::lastTitleForTesting() == "Backup saved"; }));
  const QStringList kept = backupsIn(inst->appData());
  ASSERT_EQ(kept.size(), 1);
  const QString path = inst->appData() + "/" + kept[0];
  EXPECT_TRUE(runUntil([&] { return QGuiApplication::clipboard()->text() == path; }))
      << QGuiApplication::clipboard()->text().toStdString();
  EXPECT_FALSE(SettingsController::instance().lastBackupAt.isEmpty());
}

// The chosen place cannot be written (its folder is a file): the screen says so, names the
// place, and shows where the copy was kept.
TEST_F(BackupsPageTest, FailedSaveToTheChosenPlaceSaysSoAndShowsTheKeptCopy) {
  enable();
  // A regular file stands where a folder is needed, so opening anything below it fails with "Not a
  // directory". Unlike removed permissions, this stops root too.
  testsupport::writeAll(inst->appData() + "/../not-a-folder", "a file");
  const QString place = inst->appData() + "/../not-a-folder/my backup.tmbackup";
  setBackupFileDialogsForTesting([&](QWidget *, const QString &) -> std::optional<QString> { return place; },
                                 {});
  Dialog::queueNextAnswerForTesting(kPass);
  click("backupsBackUpNow");
  // No answer is queued for this dialog, so it stays open and its labels can be read until
  // finish() is called below.
  Dialog *shown = nullptr;
  ASSERT_TRUE(runUntil([&] {
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w->objectName() == "backupPathDialog" && w->isVisible())
        shown = qobject_cast<Dialog *>(w);
    return shown != nullptr;
  }));
  EXPECT_EQ(shown->titleText(), "Backup not saved there");
  const QStringList kept = backupsIn(inst->appData());
  ASSERT_EQ(kept.size(), 1);
  const QString path = inst->appData() + "/" + kept[0];
  auto *failure = shown->findChild<QLabel *>("backupSaveFailure");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text(),
            "The backup could not be saved to " + place + " (Not a directory). A copy was kept here:");
  EXPECT_EQ(shown->findChild<QLabel *>("backupPathText")->text(), path);
  EXPECT_NE(bar(), "Encrypted backup saved to " + place);
  // Ends the dialog by hand, so the flow waiting on it can finish before the checks on the files.
  shown->finish(QStringLiteral("done"));
  EXPECT_FALSE(QFileInfo::exists(place));
  EXPECT_TRUE(QFileInfo::exists(path)) << "the only copy stays";
}

TEST_F(BackupsPageTest, FailedBackupShowsTheErrorOnTheDangerColour) {
  enable();
  // Without its one identity the service has nothing to back up, which makes the backup itself
  // fail rather than a dialog.
  testsupport::waitFor(IdentityController::instance().remove(me.id));
  Dialog::queueNextAnswerForTesting(kPass);
  click("backupsBackUpNow");
  ASSERT_TRUE(runUntil([&] { return bar().startsWith("Backup failed"); })) << bar().toStdString();
  EXPECT_EQ(bar(), "Backup failed: No active identity to back up.");
  EXPECT_EQ(MessageBarHost::of(detail)->barBackground(), TmColors::danger());
}

TEST_F(BackupsPageTest, RestoreAsksThenRestoresAndSaysWhenTheLockSettingsChanged) {
  // Stored settings without a PIN go into the backup.
  SettingsController::instance().mutate([](SettingsController &s) { s.displayName = QStringLiteral("Ann"); });
  // The moment matters: the backup is made before setPin() below, so it holds settings without a
  // PIN, and restoring it takes the PIN away.
  const QString kept = keptBackup();
  setBackupFileDialogsForTesting({}, [&](QWidget *) -> std::optional<QString> { return kept; });
  QStringList titles;

  // "Cancel" on the warning: nothing more is asked.
  Dialog::queueNextAnswerForTesting(false);
  click("backupsRestore");
  ASSERT_TRUE(runUntil([] { return Dialog::lastTitleForTesting() == "Restore backup?"; }));
  // Leaves time for a passphrase dialog to appear by mistake; the last title would then have
  // changed.
  QTest::qWait(200);
  EXPECT_EQ(Dialog::lastTitleForTesting(), "Restore backup?");

  // A wrong passphrase.
  Dialog::queueNextAnswerForTesting(true);
  Dialog::queueNextAnswerForTesting(QStringLiteral("wrong"));
  click("backupsRestore");
  ASSERT_TRUE(runUntil([&] { return bar().startsWith("Restore failed"); })) << bar().toStdString();
  EXPECT_EQ(bar(), "Restore failed: Incorrect passphrase or corrupt backup.");

  // Done, with a PIN set since the backup was made.
  testsupport::waitFor(SettingsController::instance().setPin(QStringLiteral("4321")));
  // Stands in for the owner's check and keeps the reason it was given, so the test can see that
  // the check ran once and for what.
  setConfirmActionAuthForTesting([&](QObject *, const QString &reason) -> QCoro::Task<bool> {
    titles.append(reason);
    co_return true;
  });
  Dialog::queueNextAnswerForTesting(true);
  Dialog::queueNextAnswerForTesting(kPass);
  click("backupsRestore");
  ASSERT_TRUE(runUntil([&] { return bar().startsWith("Backup restored."); })) << bar().toStdString();
  EXPECT_EQ(bar(), "Backup restored. PIN and lock settings were restored from the backup.");
  EXPECT_EQ(titles, QStringList{"Restore a backup"});
  EXPECT_FALSE(SettingsController::instance().hasPin());

  Dialog::queueNextAnswerForTesting(true);
  Dialog::queueNextAnswerForTesting(kPass);
  // The bar of the previous restore begins with the same words. Left up, it would satisfy the wait
  // below before the second restore had done anything.
  MessageBarHost::of(detail)->hideBar();
  click("backupsRestore");
  ASSERT_TRUE(runUntil([&] { return bar().startsWith("Backup restored."); })) << bar().toStdString();
  // The settings already equal those in the backup, with no PIN before or after, so the sentence
  // about the lock settings is left out.
  EXPECT_EQ(bar(), "Backup restored.");
}

TEST_F(BackupsPageTest, RefusedConfirmationOrFailingPickerRestoresNothing) {
  const QString kept = keptBackup();
  // A marker written after the backup was made. The backup does not contain it, so it would be
  // lost if the identity's folder were replaced.
  platform::writeFileAtomically(inst->dirOf(me.id) + "/after", "stays");
  int asked = 0;
  setConfirmActionAuthForTesting([&](QObject *, const QString &) -> QCoro::Task<bool> {
    ++asked;
    co_return false;
  });
  setBackupFileDialogsForTesting({}, [&](QWidget *) -> std::optional<QString> { return kept; });
  // Answers the warning alone. No passphrase is queued because the refusal has to end the flow
  // before that dialog.
  Dialog::queueNextAnswerForTesting(true);
  click("backupsRestore");
  ASSERT_TRUE(runUntil([&] { return asked == 1; }));
  QTest::qWait(200);
  EXPECT_EQ(Dialog::lastTitleForTesting(), "Restore backup?") << "no passphrase is asked";
  EXPECT_EQ(readAll(inst->dirOf(me.id) + "/after"), "stays");

  // The picker fails before the warning, so no answer is needed. The wait for a non-empty bar also
  // relies on the refused restore above having shown none.
  setBackupFileDialogsForTesting(
      {}, [](QWidget *) -> std::optional<QString> { throw std::runtime_error("no portal"); });
  click("backupsRestore");
  ASSERT_TRUE(runUntil([&] { return !bar().isEmpty(); }));
  EXPECT_EQ(bar(), "Could not pick a file: no portal");
}

// enable() is left out on purpose: a new installation starts with backups off, and a restore must
// not depend on the switch.
TEST_F(BackupsPageTest, RestoreWorksWithBackupsOff) {
  const QString kept = keptBackup();
  setBackupFileDialogsForTesting({}, [&](QWidget *) -> std::optional<QString> { return kept; });
  Dialog::queueNextAnswerForTesting(true);
  Dialog::queueNextAnswerForTesting(kPass);
  click("backupsRestore");
  ASSERT_TRUE(runUntil([&] { return bar() == "Backup restored."; })) << bar().toStdString();
}

// With App lock on, what exposes the keys asks the owner first, whatever "Confirm every
// signature" says: Back up now before the passphrase and before a place is chosen, and a restore
// before its passphrase. A wrong PIN counts in the back-off of wrong PINs.
TEST_F(BackupsPageTest, WithAppLockOnBackupAndRestoreAskForThePinFirst) {
  installLockPrompts();
  // With no device check available, the owner's check comes down to the PIN dialog this test can
  // drive.
  setDeviceAuth(nullptr);
  const QString kept = keptBackup();
  testsupport::waitFor(SettingsController::instance().setPin(QStringLiteral("1357")));
  // The counter is a singleton, so it is read again to start from this installation's state and
  // not from an earlier test's.
  PinAttempts::instance().reload();
  SettingsController::instance().mutate([](SettingsController &s) {
    s.screenLock = true;
    // Turned off so that App lock alone has to bring up the prompt.
    s.biometricPerAction = false;
  });
  enable();
  int placesAsked = 0;
  // Captured by reference, so the restore flow can fill it in just before its click.
  std::optional<QString> picked;
  setBackupFileDialogsForTesting(
      [&](QWidget *, const QString &) -> std::optional<QString> {
        ++placesAsked;
        return std::nullopt;
      },
      [&](QWidget *) -> std::optional<QString> { return picked; });
  // Uses EXPECT because ASSERT cannot leave a lambda that returns a value. A timeout gives null,
  // which callers check.
  auto pinDialog = [] {
    VerifyPinDialog *d = nullptr;
    EXPECT_TRUE(runUntil([&] { return (d = testsupport::topLevel<VerifyPinDialog>("verifyPinDialog")); }));
    return d;
  };
  auto enter = [](VerifyPinDialog *d, const QString &pin) {
    QLineEdit *edit = d->field()->edit();
    edit->setText(pin);
    QTest::keyClick(edit, Qt::Key_Return);
  };

  struct Flow {
    const char *name;
    const char *row;
    std::function<void()> before; // answers what comes before the owner's check
    const char *next;             // the title of what the PIN lets through
  };
  const Flow flows[] = {
      {"back up", "backupsBackUpNow", [] {}, "Set a backup passphrase"},
      {"restore", "backupsRestore",
       [&] {
         picked = kept;
         Dialog::queueNextAnswerForTesting(true); // "Restore backup?"
       },
       "Enter passphrase"},
  };
  for (const Flow &f : flows) {
    SCOPED_TRACE(f.name);
    // Compared as a difference, since the second flow need not start from zero.
    const int failuresBefore = PinAttempts::instance().failures();
    f.before();
    click(QString::fromLatin1(f.row));
    VerifyPinDialog *d = pinDialog();
    ASSERT_TRUE(d);
    EXPECT_NE(Dialog::lastTitleForTesting(), QString::fromLatin1(f.next));
    enter(d, QStringLiteral("0000"));
    ASSERT_TRUE(runUntil([&] { return d->field()->error() == QStringLiteral("Incorrect PIN"); }));
    EXPECT_EQ(PinAttempts::instance().failures(), failuresBefore + 1) << "counted in the back-off";
    d->finish(false);
    QTest::qWait(50);
    EXPECT_EQ(placesAsked, 0);
    EXPECT_NE(Dialog::lastTitleForTesting(), QString::fromLatin1(f.next)) << "a refused owner gets nothing";

    // The same flow again with the right PIN. before() has to run again because the refused round
    // used up its queued answer.
    f.before();
    click(QString::fromLatin1(f.row));
    d = pinDialog();
    ASSERT_TRUE(d);
    enter(d, QStringLiteral("1357"));
    ASSERT_TRUE(runUntil([&] { return Dialog::lastTitleForTesting() == QString::fromLatin1(f.next); }))
        << Dialog::lastTitleForTesting().toStdString();
    // No passphrase is queued, so the dialog that the PIN let through is still open. Dismissing it
    // ends the flow there and keeps placesAsked at 0 for the last part.
    for (QWidget *w : QApplication::topLevelWidgets())
      if (auto *open = qobject_cast<Dialog *>(w); open && open->isVisible())
        open->finish(QVariant());
    QTest::qWait(50);
  }
  // The place is chosen only after the owner confirmed, in the same flow.
  click("backupsBackUpNow");
  VerifyPinDialog *d = pinDialog();
  ASSERT_TRUE(d);
  // Queued once the PIN dialog is up, so it goes to the passphrase dialog that follows.
  Dialog::queueNextAnswerForTesting(kPass);
  enter(d, QStringLiteral("1357"));
  ASSERT_TRUE(runUntil([&] { return placesAsked == 1; }));
  ASSERT_TRUE(runUntil([&] { return bar() == "Backup not saved."; }));
  setDeviceAuth(nullptr);
}

// The data folder is also where a backup stays when saving it elsewhere failed, so the restore
// dialog opens where such a copy lies.
TEST_F(BackupsPageTest, TheRestoreDialogOpensInTheDataFolder) {
  EXPECT_EQ(restoreDialogFolder(), *IdentityController::instance().baseDir());
}
