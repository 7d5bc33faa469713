/*
 * Builds the backups page of the settings and runs the two flows started from it, each a coroutine
 * on the page's host widget. Backing up goes from owner confirmation and passphrase to a finished
 * file from BackupService, which is then copied to a chosen place and deleted, or kept when the
 * copy fails. Restoring picks the file first and calls the service only after the overwrite
 * question, owner confirmation and passphrase have passed. The host is held in a QPointer, since
 * it can be destroyed while a flow waits. File choice goes through two replaceable pickers.
 */
#include "BackupsPage.h"

#include "backup/BackupService.h"
#include "backup/BackupTimeLabel.h"
#include "base/ErrorText.h"
#include "identity/IdentityController.h"
#include "lock/ConfirmActionAuth.h"
#include "platform/Clock.h"
#include "settings/SettingsController.h"
#include "settings/ui/PassphraseDialog.h"
#include "settings/ui/SettingsChange.h"
#include "settings/ui/SettingsPages.h"
#include "ui/Dialog.h"
#include "ui/ErrorSnack.h"
#include "ui/MessageBarHost.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/SettingsRows.h"

#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

// Returned by reference so that setBackupFileDialogsForTesting can assign it; while it is empty,
// pickSaveLocation opens the system dialog.
SaveLocationPicker &savePicker() {
  static SaveLocationPicker picker;
  return picker;
}

BackupFilePicker &openPicker() {
  static BackupFilePicker picker;
  return picker;
}

// None means the user cancelled, which backUpNow treats differently from a picker that throws: the
// first deletes the written backup, the second keeps it.
std::optional<QString> pickSaveLocation(QWidget *context, const QString &name) {
  if (savePicker())
    return savePicker()(context, name);
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // The documents location can be empty or name a folder that was never created; the home folder
  // is proposed then.
  if (!QFileInfo(folder).isDir())
    folder = QDir::homePath();
  const QString proposed = QDir(folder).filePath(name);
  const QString path = QFileDialog::getSaveFileName(context, QStringLiteral("Save backup"), proposed);
  if (path.isEmpty())
    return std::nullopt;
  return path;
}

std::optional<QString> pickBackupFile(QWidget *context) {
  if (openPicker())
    return openPicker()(context);
  const QString path =
      QFileDialog::getOpenFileName(context, QStringLiteral("Restore from backup"), restoreDialogFolder());
  if (path.isEmpty())
    return std::nullopt;
  return path;
}

void hideBar(QWidget *context) {
  if (auto *host = MessageBarHost::of(context))
    host->hideBar();
}

// Stored as UTC text, so the stored moment stays right when the machine's time zone changes.
void recordBackupTime() {
  const QString now = Clock::instance().now().toUTC().toString(Qt::ISODateWithMs);
  SettingsController::instance().mutate([now](SettingsController &s) { s.lastBackupAt = now; });
}

// A failed removal is only logged: by then the backup has been copied to its place or the user has
// declined to save it, and neither result changes.
void removeQuietly(const QString &path) {
  if (!QFile::remove(path))
    qDebug().noquote() << "Backup: cannot delete the written backup" << path;
}

// The system's words at the end of a file error ("…: Permission denied"), without the
// temporary file's name the error starts with.
QString systemReason(const QString &error) {
  // The last separator counts, since a path earlier in the text may hold one too: "cannot write a:
  // b.tmp: Permission denied" gives "Permission denied". The 2 skips the colon and the space; a
  // text without the separator is returned whole.
  const qsizetype at = error.lastIndexOf(QStringLiteral(": "));
  return at < 0 ? error : error.mid(at + 2);
}

QString withPrefix(const QString &prefix, const QString &message) {
  // The service already says what failed for errors of its own.
  return message.startsWith(prefix) ? message : prefix + message;
}

} // namespace

// Starts at the data folder because createBackup leaves its file there when no copy could be
// saved; the home folder stands in when there is no data folder or it is gone.
QString restoreDialogFolder() {
  const std::optional<QString> data = IdentityController::instance().baseDir();
  return data && QFileInfo(*data).isDir() ? *data : QDir::homePath();
}

// Passing empty pickers brings the system dialogs back, as both pick functions test whether one is
// set.
void setBackupFileDialogsForTesting(SaveLocationPicker save, BackupFilePicker open) {
  savePicker() = std::move(save);
  openPicker() = std::move(open);
}

// The switch position, the hint shown while backups are off and the last-backup row are all taken
// from the settings once, as the page is built. The row callbacks capture the host as a QPointer,
// so a click after its destruction finds null.
QWidget *backupsPage(QWidget *host) {
  const SettingsController &s = SettingsController::instance();
  QPointer<QWidget> ctx(host);
  auto *body = new SettingsPageBody;
  body->setObjectName(QStringLiteral("backupsPage"));
  auto *enable = new SwitchRow(
      QStringLiteral("backupsEnable"), IconKind::encryption, QStringLiteral("Enable backups"),
      QStringLiteral("Create encrypted backups of your identity and chats"), s.backupsEnabled,
      [ctx](bool on) { changeSettings(ctx, [on](SettingsController &c) { c.backupsEnabled = on; }); });
  body->add(new SettingsCard({enable}));
  body->add(new SettingsCaption(QStringLiteral(
      "Backups are a manual, passphrase-encrypted export to a file you save or share — not cloud sync. The "
      "file contains your private keys, so it is encrypted with AES-256; keep your passphrase safe, as it "
      "cannot be recovered.")));
  auto *backUp =
      new NavRow(QStringLiteral("backupsBackUpNow"), IconKind::backup, QStringLiteral("Back up now"), [ctx] {
        if (!ctx)
          return;
        // Read again at the click instead of captured at build, so a switch flipped since then
        // counts.
        if (SettingsController::instance().backupsEnabled)
          backUpNow(ctx);
        else
          hintEnableFirst(ctx);
      });
  auto *restore = new NavRow(QStringLiteral("backupsRestore"), IconKind::restore,
                             QStringLiteral("Restore from backup"), [ctx] {
                               if (ctx)
                                 restoreFromBackup(ctx);
                             });
  body->add(new SettingsCard(withDividers({backUp, restore})));
  if (!s.backupsEnabled) {
    auto *hint = new SettingsCaption(QStringLiteral(
        "Turn on \"Enable backups\" to create a new encrypted backup. You can restore an existing backup at "
        "any time."));
    hint->setObjectName(QStringLiteral("backupsOffCaption"));
    body->add(hint);
  }
  if (!s.lastBackupAt.isEmpty())
    body->add(
        new SettingsCard({new InfoRow(QStringLiteral("backupsLast"), IconKind::history,
                                      QStringLiteral("Last backup"), formatBackupTime(s.lastBackupAt))}));
  body->addStretch();
  return body;
}

void installBackupsPage() {
  registerSettingsPage(SettingsSection::backups, &backupsPage);
}

// backUpNow passes true for confirm, as it sets a new passphrase; restoreFromBackup passes false,
// as the file already has one. None ends either flow without a message.
QCoro::Task<std::optional<QString>> promptPassphrase(QWidget *context, bool confirm) {
  QCoro::Task<std::optional<QString>> asking = PassphraseDialog::ask(context, confirm);
  const std::optional<QString> passphrase = co_await asking;
  co_return passphrase;
}

void hintEnableFirst(QWidget *context) {
  showMessageBar(context, QStringLiteral("Turn on \"Enable backups\" first."));
}

// The backup is written in full to the data folder before a place is asked for, so a failed copy
// still leaves a usable file. Each early return before createBackup leaves nothing on disk.
QCoro::Task<void> backUpNow(QWidget *contextArg) {
  QPointer<QWidget> context(contextArg);
  // The file holds every private key and goes where the person at the keyboard puts it: the
  // owner confirms it before anything is written or a place is chosen.
  const QString reason = QStringLiteral("Back up your identity and its keys");
  QCoro::Task<bool> confirming = confirmOwner(context, reason);
  const bool confirmed = co_await confirming;
  if (!confirmed || !context)
    co_return;
  QCoro::Task<std::optional<QString>> asking = promptPassphrase(context, true);
  const std::optional<QString> passphrase = co_await asking;
  if (!passphrase || !context)
    co_return;
  showMessageBar(context, QStringLiteral("Encrypting backup…"));
  QString path;
  std::optional<QString> failure;
  try {
    QCoro::Task<QString> creating = BackupService::instance().createBackup(*passphrase);
    path = co_await creating;
  } catch (const BackupException &e) {
    failure = e.message();
  }
  // createBackup has thrown, so path is still empty and there is no file to keep or delete.
  if (failure) {
    if (context) {
      hideBar(context);
      showErrorSnack(context, withPrefix(QStringLiteral("Backup failed: "), *failure));
    }
    co_return;
  }
  if (!context)
    co_return; // the written file stays in the data folder
  hideBar(context);

  // Failures are carried out of the handlers in these variables because C++ allows no co_await
  // inside a catch block, and showBackupPath is awaited below.
  std::optional<QString> chosen;
  std::optional<FailedSave> failedSave;
  try {
    chosen = pickSaveLocation(context, QFileInfo(path).fileName());
    if (chosen) {
      // The inner try keeps a failed copy apart from a failed dialog: the place is known here, so
      // the user can be told which one refused the file and why. When the dialog itself throws,
      // only failure is set and showBackupPath just names the kept file.
      try {
        BackupService::saveCopy(path, *chosen);
      } catch (const std::exception &e) {
        failedSave = FailedSave{*chosen, systemReason(errorText(e))};
        qDebug().noquote() << "Backup: cannot save to the chosen place:" << e.what();
      }
    }
  } catch (const std::exception &e) {
    failure = errorText(e);
  }
  if (failure || failedSave) {
    if (failure)
      qDebug().noquote() << "Backup save dialog unavailable: " + *failure;
    // The written file stays: the user has no other copy.
    recordBackupTime();
    // The time is recorded before this check because the backup exists even if the host went away
    // while the save dialog was open.
    if (context) {
      QCoro::Task<void> showing = showBackupPath(context, path, failedSave);
      co_await showing;
    }
    co_return;
  }
  // Cancelling is not a backup: the written file goes and the last-backup time stays as it was.
  if (!chosen) {
    showMessageBar(context, QStringLiteral("Backup not saved."));
    removeQuietly(path);
    co_return;
  }
  recordBackupTime();
  showMessageBar(context, QStringLiteral("Encrypted backup saved to ") + *chosen);
  // Deleted last, and reached only when saveCopy returned without throwing; until then this is the
  // one complete copy.
  removeQuietly(path);
}

// Does not look at backupsEnabled, so an existing backup can be restored while backups are
// switched off. Until restoreBackup is called, leaving at any step changes nothing.
QCoro::Task<void> restoreFromBackup(QWidget *contextArg) {
  QPointer<QWidget> context(contextArg);
  std::optional<QString> picked;
  std::optional<QString> failure;
  try {
    picked = pickBackupFile(context);
  } catch (const std::exception &e) {
    failure = errorText(e);
  }
  if (failure) {
    if (context)
      showErrorSnack(context, QStringLiteral("Could not pick a file: ") + *failure);
    co_return;
  }
  // An empty path from a replaced picker counts as a cancel, just like none.
  if (!picked || picked->isEmpty() || !context)
    co_return;

  auto *ask = new Dialog(QStringLiteral("Restore backup?"));
  ask->setObjectName(QStringLiteral("restoreConfirmDialog"));
  ask->setMinimumWidth(420);
  auto *text =
      new QLabel(QStringLiteral("Restoring overwrites the identity contained in the backup (and its settings "
                                "and chats) on this device with the backed-up copy. This cannot be undone."),
                 ask);
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  ask->content()->addWidget(text);
  ask->addAction(QStringLiteral("Cancel"), false);
  ask->addAction(QStringLiteral("Restore"), true, Dialog::ActionRole::primary);
  QCoro::Task<QVariant> asking = ask->open(context);
  const QVariant answer = co_await asking;
  // Only the Restore button's true goes on; Cancel's false, or any other value the dialog closes
  // with, ends the flow.
  if (answer != QVariant(true) || !context)
    co_return;

  // Restoring replaces keys and the PIN: the owner confirms it whenever App lock is on.
  const QString reason = QStringLiteral("Restore a backup");
  QCoro::Task<bool> confirming = confirmOwner(context, reason);
  const bool confirmed = co_await confirming;
  if (!confirmed || !context)
    co_return;

  QCoro::Task<std::optional<QString>> prompting = promptPassphrase(context, false);
  const std::optional<QString> passphrase = co_await prompting;
  if (!passphrase || !context)
    co_return;

  // Holds defaults until restoreBackup returns, so it is read only after the failure branch below
  // has been passed.
  RestoreOutcome outcome;
  try {
    QCoro::Task<RestoreOutcome> restoring = BackupService::instance().restoreBackup(*picked, *passphrase);
    outcome = co_await restoring;
  } catch (const BackupException &e) {
    failure = e.message();
  }
  if (failure) {
    if (context)
      showErrorSnack(context, QStringLiteral("Restore failed: ") + *failure);
    co_return;
  }
  // With the host gone only the message is dropped; the restore has already taken effect.
  if (!context)
    co_return;
  showMessageBar(context, BackupService::restoredMessage(outcome));
}

// Without a failed save it shows just the kept file's path; with one it adds the refused place and
// the reason. The context serves only to open the dialog, and after the wait only the local path
// is used, so the host may be gone by then.
QCoro::Task<void> showBackupPath(QWidget *context, QString pathArg, std::optional<FailedSave> failedArg) {
  const QString path = pathArg;
  const std::optional<FailedSave> failed = failedArg;
  auto *dialog =
      new Dialog(failed ? QStringLiteral("Backup not saved there") : QStringLiteral("Backup saved"));
  dialog->setObjectName(QStringLiteral("backupPathDialog"));
  if (failed) {
    // Both values go into one arg call, which replaces the markers in a single pass. With chained
    // calls, a chosen name such as "chats%2.bak" would have its own "%2" filled with the reason.
    auto *what = new QLabel(QStringLiteral("The backup could not be saved to %1 (%2). A copy was kept here:")
                                .arg(failed->place, failed->reason),
                            dialog);
    what->setObjectName(QStringLiteral("backupSaveFailure"));
    what->setTextFormat(Qt::PlainText);
    what->setWordWrap(true);
    dialog->content()->addWidget(what);
  }
  auto *label = new QLabel(path, dialog);
  label->setObjectName(QStringLiteral("backupPathText"));
  // A label left to detect its format could render a path containing tags as rich text instead of
  // showing it literally.
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setTextRole(label, TextRole::mono);
  dialog->content()->addWidget(label);
  dialog->addAction(QStringLiteral("Copy path"), QStringLiteral("copy"));
  dialog->addAction(QStringLiteral("Done"), QStringLiteral("done"), Dialog::ActionRole::primary);
  QCoro::Task<QVariant> showing = dialog->open(context);
  const QVariant answer = co_await showing;
  // Done, or closing the dialog in another way, leaves the clipboard alone.
  if (answer == QVariant(QStringLiteral("copy")))
    QGuiApplication::clipboard()->setText(path);
}

} // namespace tallowmark
