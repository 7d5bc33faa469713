// The installation's identities: data directory, instance lock, "identities.json".
#pragma once

#include "IdentityRecord.h"

#include "base/store/StoredJson.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace tallowmark {

// what() is "InstanceLockException: " followed by the message.
class InstanceLockException : public std::runtime_error {
public:
  explicit InstanceLockException(const QString &message);
  QString message() const { return m_message; }

private:
  QString m_message;
};

// Single owner of the identities. The changes complete before their first wait (file access is
// synchronous), so callers may pass temporaries. Every change is applied in memory, saved, then announced
// through changed(). A failed save of the list throws StoreError and leaves the change in memory,
// written at the next save (or when the disk takes it again); other file-system failures throw
// platform::IoError. A list that cannot be read fails the load, and nothing is written over it.
class IdentityController : public QObject {
  Q_OBJECT
public:
  static IdentityController &instance();

  // Chooses the data directory (a named instance's below "/instances/"), creates it, takes the
  // instance lock when asked, then reads "identities.json" or migrates the older layout.
  // settleFirst runs once the data directory is chosen and locked, before the list is read: a
  // change the last run left half made to the list and the folders is settled there.
  QCoro::Task<void> load(const std::optional<QString> &instanceId = std::nullopt, bool lock = false,
                         std::function<void()> settleFirst = {});

  QCoro::Task<IdentityRecord> addIdentity(const QString &nickname, const QString &purpose,
                                          bool activate = true, const QString &bootstrap = {});
  // An identity being made: a record with a new id and its folder, which the list does not name
  // yet and nobody is told of. addPrepared lists it once its keys exist; discardPrepared drops
  // its folder when making it failed.
  QCoro::Task<IdentityRecord> prepareIdentity(const QString &nickname, const QString &purpose,
                                              const QString &bootstrap = {});
  // Appends the record and makes it active; saved and announced once. A failed save leaves the
  // list and the active identity as they were.
  QCoro::Task<void> addPrepared(const IdentityRecord &record);
  // Deletes the folder of a prepared record the list does not name; a listed id is left alone.
  QCoro::Task<void> discardPrepared(const QString &id);
  QCoro::Task<void> updateIdentity(const QString &id, const IdentityChanges &changes);
  QCoro::Task<void> setActive(const QString &id);
  QCoro::Task<void> remove(const QString &id);
  // Replaces the record with the same id or appends it, and makes it active (backup restore).
  // Throws std::invalid_argument for an id this program would not have made.
  QCoro::Task<void> upsertRecord(const IdentityRecord &record);
  // The text upsertRecord would store, for a caller that puts the file in place itself (a
  // restore, all at once with other files); reloadList then reads it. Throws
  // std::invalid_argument like upsertRecord.
  std::string listTextWith(const IdentityRecord &record);
  // Reads "identities.json" again and announces the change.
  void reloadList();
  QString listPath() const;

  QList<IdentityRecord> identities() const { return m_records; }
  std::optional<IdentityRecord> active() const { return byId(m_activeId); }
  std::optional<QString> activeId() const { return m_activeId; }
  // None before load and while no identity is active.
  std::optional<QString> activeDir() const;
  QString identitiesDir() const;
  QString dirForId(const QString &id) const;
  std::optional<QString> baseDir() const { return m_baseDir; }
  std::optional<IdentityRecord> firstWithPurpose(const QString &purpose) const;
  std::optional<IdentityRecord> byId(const std::optional<QString> &id) const;
  bool loaded() const { return m_loaded; }

  // The id form this program creates: a version 4 UUID in lower-case hex with dashes.
  static bool isValidId(const QString &id);
  static QString newId();

  // Tests: use this folder in place of the platform's application-support folder, and forget
  // the state (an instance lock already taken stays taken).
  void setAppDataDirForTesting(const QString &dir) { m_appDataDirForTesting = dir; }
  // Tests: called after each step of the move from the older layout ("listed", then the name of
  // each folder moved), so a test process can end itself between two steps.
  void setMigrationStepHookForTesting(std::function<void(const QString &step)> hook) {
    m_migrationStepHook = std::move(hook);
  }
  void resetForTesting();

signals:
  void changed();

private:
  IdentityController();
  void takeLock();
  void removeStaleTemporaries();
  // A text that cannot be understood (or only in part) is kept aside before anything replaces it.
  void readList();
  bool migrateOlderLayout();
  void moveOlderFolders(const QString &id);
  void migrationStep(const QString &step);
  void save();
  std::string encodeList(const QList<IdentityRecord> &records, const std::optional<QString> &activeId) const;

  std::optional<QString> m_baseDir;
  QList<IdentityRecord> m_records;
  std::optional<QString> m_activeId;
  bool m_loaded = false;
  StoredJson m_list;
  QString m_appDataDirForTesting;
  std::function<void(const QString &)> m_migrationStepHook;
};

} // namespace tallowmark
