// The browsers paired with one identity folder, kept in "fill/browsers.json".
#pragma once

#include "fill/BrowserGrant.h"

#include "base/store/StoredJson.h"

#include "platform/Coroutines.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tallowmark::fill {

class BrowserRegistry : public QObject {
  Q_OBJECT

public:
  // One registry per folder for the life of the process, so every user shares one write chain.
  static BrowserRegistry &forDir(const QString &dir);

  QString dir() const { return m_dir; }
  QString filePath() const;
  bool loaded() const { return m_loaded; }
  // The stored file exists but could not be read: nothing is written over it, every change
  // fails with the read error.
  bool readOnly() const { return m_file.readOnly(); }

  QCoro::Task<void> ensureLoaded();
  // Reads the file anew; overlapping calls share one read. A file that cannot be understood
  // gives no grants, and is kept aside before anything is saved over it; one that cannot be
  // read gives no grants and makes the registry read-only.
  QCoro::Task<void> load();

  QList<BrowserGrant> grants() const { return m_browsers; }
  QList<BrowserGrant> active() const;
  // Distinct relays of the active grants, in the order each first occurs.
  QStringList activeRelays() const;
  std::optional<BrowserGrant> byGrantId(const QString &grantId) const;
  // The needsRepair grants of one extension signing key.
  QList<BrowserGrant> needingRepairFor(const QString &extSignPub) const;

  // Every change completes after its write and tells the listeners only once the write succeeded;
  // a failed write reaches the caller as a StoreError and the change stays in memory for the next
  // write (or the store's retry).
  QCoro::Task<void> add(BrowserGrant grant);
  // A new pairing in one write: the grant replaces any of its id and the needsRepair grants of its
  // extension key. When the write fails the list is as it was before.
  QCoro::Task<void> addPaired(BrowserGrant grant);
  QCoro::Task<void> remove(QString grantId);
  QCoro::Task<void> revoke(QString grantId);
  QCoro::Task<void> unsuspend(QString grantId);
  QCoro::Task<void> rename(QString grantId, QString label);
  QCoro::Task<void> touch(QString grantId, qint64 time);
  // True when this wrong code suspended the grant: three within 600 s pause an active grant.
  QCoro::Task<bool> recordMismatch(QString grantId, qint64 time);
  // Grants that recorded other identity keys become needsRepair and are returned; grants that
  // recorded none take these.
  QCoro::Task<QList<BrowserGrant>> reconcileKeys(QString encPub, QString signPub);

  // Writes what a failed write left unsaved (also run at quit); true when nothing is left.
  bool flush();

  static constexpr qint64 kMismatchWindow = 600;
  static constexpr int kMismatchesToSuspend = 3;

  static void resetForTesting();

signals:
  void changed();

private:
  explicit BrowserRegistry(QString dir);

  void readFile();
  QByteArray text() const;
  // Writes the list as it is now, after every write asked for before.
  QCoro::Task<void> save();
  void writeFile(const QByteArray &bytes);
  // Replaces the first grant with the id by change(grant) and saves; false when there is none.
  QCoro::Task<bool> replace(QString grantId, std::function<BrowserGrant(const BrowserGrant &)> change);

  QString m_dir;
  QList<BrowserGrant> m_browsers;
  bool m_loaded = false;
  StoredJson m_file;
  std::shared_ptr<SharedOutcome<bool>> m_loading;
  AsyncLock m_writes;
  quint64 m_changes = 0;
};

} // namespace tallowmark::fill
