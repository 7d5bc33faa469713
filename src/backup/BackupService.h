// Passphrase-encrypted backups of the active identity: its files, secret keys, the settings and
// the chats, in one file; and their restore.
#pragma once

#include "BackupException.h"

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tallowmark {

struct RestoreOutcome {
  // The restored settings hold another PIN or other screen-lock settings than before.
  bool lockSettingsChanged = false;
};

struct RestoreNotice {
  bool restored = false;
  QString message;
};

class BackupService {
public:
  static BackupService &instance();

  static constexpr int kIterations = 150000;
  // A file asking for fewer would be cheap to attack, for more would stall the restore.
  static constexpr qint64 kMinIterations = 100000;
  static constexpr qint64 kMaxIterations = 10000000;

  // The full path of the written file. Throws BackupException.
  QCoro::Task<QString> createBackup(QString passphrase);
  // Throws BackupException; on failure the identity's folder, its record and the stores are as
  // before. Once it has returned, what the restore replaced is removed on a worker
  // (cleaningUp); a restore that follows waits for that first.
  QCoro::Task<RestoreOutcome> restoreBackup(QString path, QString passphrase);
  // The removal of what the last restore replaced; finished when there is none under way.
  QFuture<void> cleaningUp() const { return m_cleaning; }

  // "tallowmark-backup-<first 8 of id>-<YYYYMMDD>-<HHMM>.tmbackup" of a UTC time.
  static QString fileNameFor(const QString &id, const QDateTime &utc);
  // Copies the written backup to the place the user chose, beside it first, so that a failed
  // copy never leaves half a backup there. Throws the file error.
  static void saveCopy(const QString &written, const QString &chosen);

  // Finishes or undoes a restore that the last run did not live to complete, and says which
  // to the user ("Backup restored." or a failure); none when there was none. Called at start-up
  // with the instance lock held, before the list of identities and the stores are read.
  static std::optional<RestoreNotice> settleInterruptedRestore();
  // What the user is told of a restore that stands, at once or at the next start.
  static QString restoredMessage(const RestoreOutcome &outcome);

  // Tests: called after each step of a restore, in order: "started" (marked, nothing read yet),
  // then of its write phase: "journal", "file" (each),
  // "key" (each), the staged texts ("settings", "messaging", "record"), "journal", per part
  // "aside" (when it had a live one) and "swapped", "committed". A throw before
  // "committed" fails the restore there.
  void setStepHookForTesting(std::function<void(const QString &step)> hook) { m_stepHook = std::move(hook); }
  // Runs the test hook of a step.
  void step(const QString &name) const;

private:
  BackupService() = default;

  std::function<void(const QString &)> m_stepHook;
  QFuture<void> m_cleaning = QtFuture::makeReadyFuture();
};

} // namespace tallowmark
