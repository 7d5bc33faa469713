// The Backups settings page: backups on or off, "Back up now" with the save dialog, "Restore
// from backup" with the open dialog, and the time of the last backup.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace tallowmark {

// host: the settings detail that shows the page; it outlives the page, which is built again on
// every settings change, so the flows use it as their context.
QWidget *backupsPage(QWidget *host);
// Makes the settings detail show this page for the Backups section.
void installBackupsPage();

QCoro::Task<std::optional<QString>> promptPassphrase(QWidget *context, bool confirm);
QCoro::Task<void> backUpNow(QWidget *context);
QCoro::Task<void> restoreFromBackup(QWidget *context);
void hintEnableFirst(QWidget *context);
// Where the open dialog of a restore starts: the data folder, where a backup is written and a
// copy is kept when it cannot be saved elsewhere; the home folder before identities are loaded.
QString restoreDialogFolder();
// The place the user chose that could not be written, and the system's reason.
struct FailedSave {
  QString place, reason;
};
// The written file's path; after a failed save, under the words of what failed.
QCoro::Task<void> showBackupPath(QWidget *context, QString path,
                                 std::optional<FailedSave> failed = std::nullopt);

// Test hooks in place of the system's file dialogs. The save picker gets the proposed file name
// and answers the chosen path (nothing: cancelled) or throws when the dialog fails; the open
// picker answers the chosen file or throws likewise. Empty functions restore the dialogs.
using SaveLocationPicker =
    std::function<std::optional<QString>(QWidget *context, const QString &proposedName)>;
using BackupFilePicker = std::function<std::optional<QString>(QWidget *context)>;
void setBackupFileDialogsForTesting(SaveLocationPicker save, BackupFilePicker open);

} // namespace tallowmark
