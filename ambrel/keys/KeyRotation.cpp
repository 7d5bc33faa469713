#include "KeyRotation.h"

#include "KeyVault.h"
#include "ambrel/bindings/Operations.h"
#include "platform/Clock.h"

#include <QHash>

#include <exception>

namespace ambrel {

namespace {

// Folder -> the previous encryption secrets last told to the core (none: told there are none).
QHash<QString, QList<QByteArray>> &lastSent() {
  static QHash<QString, QList<QByteArray>> sent;
  return sent;
}

} // namespace

QCoro::Task<RotatedKeys> KeyRotation::rotate(const QString &dirArg) {
  const QString dir = dirArg;
  const QByteArray oldPrimary = co_await KeyVault::primary(dir);
  const QByteArray oldEncrypt = co_await KeyVault::encrypt(dir);
  const PreparedRotation prepared = co_await identity::prepareKeyRotation(dir, oldPrimary);

  PlogInfo plog;
  {
    // From staging to the end of the commit the log does not yet name the new key: a settle of
    // this folder in that time (a background key read) would discard what the commit records.
    KeyVault::SettleHold hold = KeyVault::holdSettles(dir);
    // Filled member by member: g++ 12 mishandles braced aggregates inside coroutines.
    RotationKeys staged;
    staged.encrypt = prepared.newEncryptSecret;
    staged.primary = prepared.newPrimarySecret;
    // A failed staging reaches the caller as it is; a "primary.next" it left behind is
    // discarded by the folder's next key read, since the log never got the key.
    co_await KeyVault::stageRotation(dir, staged);
    std::exception_ptr commitError;
    try {
      plog = co_await identity::commitKeyRotation(dir, prepared.entry, prepared.seq);
    } catch (...) {
      commitError = std::current_exception();
    }
    if (commitError) {
      hold.release();
      co_await KeyVault::settleRotation(dir);
      std::rethrow_exception(commitError);
    }
  }

  const QDateTime expiry = tallowmark::Clock::instance().now().addSecs(previousKeyValiditySecs);
  co_await KeyVault::finishRotation(dir, expiry);
  co_await registerPreviousKeys(dir, true);
  RotatedKeys rotated;
  rotated.plog = plog;
  rotated.oldPrimary = oldPrimary;
  rotated.oldEncrypt = oldEncrypt;
  co_return rotated;
}

QCoro::Task<void> KeyRotation::registerPreviousKeys(const QString &dirArg, bool force) {
  const QString dir = dirArg;
  // Every key retired within the mailbox lifetime: a contact that read an older log seals to
  // any of them.
  const QList<QByteArray> keys = co_await KeyVault::previousEncrypt(dir);
  if (!force && lastSent().value(dir) == keys)
    co_return;
  co_await msg::msgSetPreviousEncryptKeys(dir, keys);
  lastSent().insert(dir, keys);
}

void KeyRotation::resetForTesting() {
  lastSent().clear();
}

} // namespace ambrel
