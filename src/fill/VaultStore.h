// The saved logins of one identity folder, sealed in "fill/vault.bin".
#pragma once

#include "fill/VaultEntry.h"

#include "base/store/StoredJson.h"

#include "platform/Coroutines.h"

#include <QByteArray>
#include <QHash>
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

class VaultCipher;

class VaultStore : public QObject {
  Q_OBJECT

public:
  // One store per folder for the life of the process, so every user shares one write chain.
  static VaultStore &forDir(const QString &dir);

  QString dir() const { return m_dir; }
  bool loaded() const { return m_loaded; }
  // The last load failed because the keyring no longer holds the key that wrapped the vault's
  // key: the vault is intact, and a backup brings its key back.
  bool keyringKeyMissing() const { return m_keyringKeyMissing; }
  // The last load failed because one of the files could not be read (not because it was
  // damaged): what the screen tells the user.
  std::optional<StoreError> readError() const;
  const QList<VaultEntry> &entries() const { return m_entries; }

  QCoro::Task<void> ensureLoaded();
  // Overlapping calls share one read of the files.
  QCoro::Task<void> load();

  QCoro::Task<VaultEntry> add(QStringList origins, QString username, QString password,
                              MatchMode match = MatchMode::etld1, std::optional<QString> notes = {});
  QCoro::Task<void> update(VaultEntry entry);
  QCoro::Task<void> remove(QString id);
  QCoro::Task<void> touch(QString id);

  // Most recently used first; never used last.
  QList<VaultEntry> matching(const QString &origin, const QString &rpId, const QString &topOrigin) const;
  // Sorted by displaySite in code-unit order.
  QList<VaultEntry> search(const QString &query) const;

  QString keyPath() const;
  QString vaultPath() const;

  // Tests: another cipher, and a store forgotten between cases. (StoredJson's fault seam fails
  // the reads and writes of both files.)
  void setCipherForTesting(std::shared_ptr<VaultCipher> cipher);
  static void resetForTesting();

signals:
  void changed();

private:
  explicit VaultStore(QString dir);

  QCoro::Task<void> loadOnce();
  void removeStaleTemporaries();
  QCoro::Task<QByteArray> vaultKey();
  // Writes the entries as they stand now, after every write asked for before.
  QCoro::Task<void> persist();
  // A change made in memory and how to take it back when its write fails.
  quint64 noteChange(const QString &id);
  bool lastChangeOf(const QString &id, quint64 change) const;
  QByteArray plaintext() const;
  // Throws StoreError; a failed write leaves nothing pending.
  void writeFile(StoredJson &file, const QByteArray &bytes);
  void makeFillFolder();
  qint64 now() const;

  QString m_dir;
  std::shared_ptr<VaultCipher> m_cipher;
  StoredJson m_keyFile;
  StoredJson m_vaultFile;
  QList<VaultEntry> m_entries;
  // The host of each stored origin seen by matching; a pure function of the text, so it is never
  // stale, only cleared when it grows past what the vault could hold.
  mutable QHash<QString, QString> m_originHosts;
  std::optional<QByteArray> m_key;
  bool m_loaded = false;
  bool m_keyringKeyMissing = false;
  std::shared_ptr<SharedOutcome<std::exception_ptr>> m_loading;
  AsyncLock m_writeChain;
  quint64 m_changeCount = 0;
  QHash<QString, quint64> m_lastChange;
};

} // namespace tallowmark::fill
