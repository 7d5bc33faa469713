// The secret keys of an identity folder, stored in its "keys" folder.
#pragma once

#include "ambrel/Records.h"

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
  std::optional<QByteArray> encrypt;
  std::optional<QByteArray> primary;
  std::optional<QByteArray> recovery;
};

// The new secrets of a rotation, staged until the core has committed them.
struct RotationKeys {
  QByteArray encrypt;
  QByteArray primary;
};

// Key name and secret, in the order "primary", "recovery", "encrypt".
using ExportedKeys = QList<QPair<QString, QByteArray>>;

// Static facade over the key files of identity folders. Each file ("<name>.mk.wrapped") holds a
// mode byte (0: plain secret, 1: wrapped by the platform) and the payload; files are replaced
// atomically and readable by the owner only. A rotation is staged ("primary.next",
// "encrypt.next") before the core commits it and settled by the next read of "primary" or
// "encrypt": finished when the core's log names the staged key, discarded otherwise.
class KeyVault {
public:
  // Failures: SecureKeyException (missing key, bad blob), the platform's and the core's errors,
  // platform::IoError for the file system.
  static QCoro::Task<QByteArray> primary(QString dir);
  static QCoro::Task<QByteArray> encrypt(QString dir);
  // The previous encryption secret while it is valid (deleted once its expiry has passed).
  static QCoro::Task<QList<QByteArray>> previousEncrypt(QString dir);
  static QCoro::Task<ExportedKeys> exportAll(QString dir);
  static QCoro::Task<void> importRaw(QString dir, RawKeys keys);
  static QCoro::Task<void> storeGenerated(QString dir, GeneratedIdentity generated);

  static QCoro::Task<void> stageRotation(QString dir, RotationKeys keys);
  // prevExpiry: until when the replaced encryption secret stays valid.
  static QCoro::Task<void> finishRotation(QString dir, QDateTime prevExpiry);
  static QCoro::Task<void> settleRotation(QString dir);
  static bool hasStagedRotation(const QString &dir);
  static QCoro::Task<void> discardStagedRotation(QString dir);

  // While a SettleHold of a folder lives, no settle of that folder judges its staged keys: a
  // rotation holds it from staging to the end of its commit, when the core's log does not yet
  // name the new key. Settles wait and judge afterwards. The holder must release it before it
  // settles or finishes the folder itself.
  class SettleHold {
  public:
    SettleHold() = default;
    explicit SettleHold(QString dir);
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

  // The moment used for expiries; tests replace it.
  static QDateTime now();
  static void setNowForTesting(std::function<QDateTime()> now);

  // File names of a key, for callers that inspect a folder (tests, backup).
  static QString wrappedPath(const QString &dir, const QString &name);
  static QString legacyPath(const QString &dir, const QString &name);
  static QString expiryPath(const QString &dir);

private:
  static QCoro::Task<QByteArray> load(QString dir, QString name, bool legacyToo);
  static QCoro::Task<void> store(QString dir, QString name, QByteArray secret);
  static QCoro::Task<void> finishInChain(QString dir, QDateTime prevExpiry);
  static QCoro::Task<void> settleInChain(QString dir);
};

} // namespace ambrel
