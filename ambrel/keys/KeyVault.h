// The secret keys of an identity folder, stored in its "keys" folder.
#pragma once

#include "ambrel/bindings/Records.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace ambrel {

// Secrets handed to importRaw; each one is stored only when given.
struct RawKeys {
  std::optional<QByteArray> encrypt = std::nullopt;
  std::optional<QByteArray> primary = std::nullopt;
  std::optional<QByteArray> recovery = std::nullopt;
};

// The new secrets of a rotation, staged until the core has committed them.
struct RotationKeys {
  QByteArray encrypt;
  QByteArray primary;
};

// Key name and secret, in the order "primary", "recovery", "encrypt".
using ExportedKeys = QList<QPair<QString, QByteArray>>;

// Arguments are copied before the first wait, so callers may pass temporaries.
// Static facade over the key files of identity folders. Each file ("<name>.mk.wrapped") holds a
// mode byte (0: plain secret, 1: wrapped by the platform) and the payload; files are replaced
// atomically and readable by the owner only. A rotation is staged ("primary.next",
// "encrypt.next") before the core commits it and settled by the next read of "primary" or
// "encrypt": finished when the core's log names the staged key, discarded otherwise.
// What a read took from a key file is kept in memory and answered again while a stat shows the
// file unchanged (inode, size, times; a file changed within the last 100 ms is always read
// again); this process's own writes, rotations and settles drop it.
class KeyVault {
public:
  // Failures: SecureKeyException (missing key, bad blob), the platform's and the core's errors,
  // platform::IoError for the file system.
  static QCoro::Task<QByteArray> primary(const QString &dir);
  static QCoro::Task<QByteArray> encrypt(const QString &dir);
  // Every previous encryption secret still valid, the one retired last first: each stays valid
  // for its own 7 days after the rotation that retired it and is deleted once they have passed.
  static QCoro::Task<QList<QByteArray>> previousEncrypt(const QString &dir);
  static QCoro::Task<ExportedKeys> exportAll(const QString &dir);
  static QCoro::Task<void> importRaw(const QString &dir, const RawKeys &keys);
  static QCoro::Task<void> storeGenerated(const QString &dir, const GeneratedIdentity &generated);

  static QCoro::Task<void> stageRotation(const QString &dir, const RotationKeys &keys);
  // prevExpiry: until when the replaced encryption secret stays valid.
  static QCoro::Task<void> finishRotation(const QString &dir, const QDateTime &prevExpiry);
  static QCoro::Task<void> settleRotation(const QString &dir);
  static bool hasStagedRotation(const QString &dir);
  static QCoro::Task<void> discardStagedRotation(const QString &dir);

  // While a SettleHold of a folder lives, no settle of that folder judges its staged keys: a
  // rotation holds it from staging to the end of its commit, when the core's log does not yet
  // name the new key. Settles wait and judge afterwards. The holder must release it before it
  // settles or finishes the folder itself.
  class SettleHold {
  public:
    SettleHold() = default;
    explicit SettleHold(const QString &dir);
    SettleHold(SettleHold &&other) noexcept;
    SettleHold &operator=(SettleHold &&other) noexcept;
    SettleHold(const SettleHold &) = delete;
    SettleHold &operator=(const SettleHold &) = delete;
    ~SettleHold();
    void release();

  private:
    std::optional<QString> m_dir;
  };
  static SettleHold holdSettles(const QString &dir);

  // File names of a key, for callers that inspect a folder (tests, backup).
  static QString wrappedPath(const QString &dir, const QString &name);
  static QString legacyPath(const QString &dir, const QString &name);
  static QString expiryPath(const QString &dir);

private:
  static QCoro::Task<QByteArray> load(const QString &dir, const QString &name, bool legacyToo);
  static QCoro::Task<void> store(const QString &dir, const QString &name, const QByteArray &secret);
  static QCoro::Task<void> finishInChain(const QString &dir, const QDateTime &prevExpiry);
  static QCoro::Task<void> settleInChain(const QString &dir);
};

} // namespace ambrel
