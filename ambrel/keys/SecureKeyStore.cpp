/*
 * Sends wrap, unwrap and availability requests over one method channel and turns the platform's
 * error codes into the key exceptions. Wrap and unwrap build their arguments first, then wait for
 * a shared turn, and only then look at KeyringStatus, so a prompt cancelled by one caller stops
 * those queued behind it. Their outcomes go back into KeyringStatus, which the next caller reads
 * in its own turn. The configuration, the cached availability, the channel and the lock are
 * function-local statics, created on first use.
 */
#include "SecureKeyStore.h"

#include "KeyringStatus.h"

#include "platform/Coroutines.h"
#include "platform/MethodChannel.h"

#include <QVariantMap>

#include <optional>

// Arguments of awaited calls are named values: g++ 12 destroys some temporaries of a co_await
// expression (lambdas, braced aggregates) twice.

namespace ambrel {

namespace {

SecureKeyConfig &currentConfig() {
  static SecureKeyConfig config;
  return config;
}

// Empty means the platform has not answered yet, which differs from a cached false.
std::optional<bool> &cachedAvailability() {
  static std::optional<bool> cached;
  return cached;
}

// Copies the configuration when called, before the wait for the turn, so a later setConfig does
// not change a request that is already queued.
QVariantMap aliasArgs() {
  const SecureKeyConfig config = currentConfig();
  QVariantMap args;
  args.insert(QStringLiteral("wrapAlias"), config.wrapAlias);
  args.insert(QStringLiteral("deviceAlias"), config.deviceAlias);
  return args;
}

platform::MethodChannel &channel() {
  static platform::MethodChannel ch(SecureKeyStore::channelName, platform::ChannelSide::App);
  return ch;
}

bool isMissing(const QVariant &value) {
  return !value.isValid() || value.isNull();
}

// One keyring conversation at a time: callers queued behind a cancelled prompt fail at once
// instead of each raising the prompt again.
tallowmark::AsyncLock &keyringTurn() {
  static tallowmark::AsyncLock lock;
  return lock;
}

bool isCancelled(const platform::PlatformException &e) {
  return e.code() == QLatin1String("auth_cancelled") || e.code() == QLatin1String("auth_failed");
}

} // namespace

const QString SecureKeyStore::channelName = QStringLiteral("ambrel/secure_key");

SecureKeyException::SecureKeyException(const QString &message)
    : std::runtime_error(("SecureKeyException: " + message).toStdString()), m_message(message) {}

// For subclasses whose what() must be shown as it stands, without the "SecureKeyException: "
// prefix.
SecureKeyException::SecureKeyException(const QString &message, const QString &whatText)
    : std::runtime_error(whatText.toStdString()), m_message(message) {}

const QString SecureKeyMissing::text =
    QStringLiteral("Your keyring no longer holds Tallowmark's key — restore a backup to recover your keys.");

SecureKeyMissing::SecureKeyMissing() : SecureKeyException(text, text) {}

SecureKeyAuthCancelled::SecureKeyAuthCancelled() : std::runtime_error("SecureKeyAuthCancelled") {}

void SecureKeyStore::setConfig(const SecureKeyConfig &config) {
  currentConfig() = config;
}

SecureKeyConfig SecureKeyStore::config() {
  return currentConfig();
}

// Does not take the keyring turn, so it may overlap a wrap or unwrap. Callers that arrive before
// the first answer each send their own request.
QCoro::Task<bool> SecureKeyStore::isAvailable() {
  if (cachedAvailability())
    co_return *cachedAvailability();
  bool answer = false;
  try {
    const QString method = QStringLiteral("isHardwareBacked");
    const QVariant none;
    const QVariant reply = co_await channel().invokeMethod(method, none);
    answer = !isMissing(reply) && reply.toBool();
  } catch (...) {
    answer = false;
  }
  // Callers that asked at the same time all keep the first answer that arrived.
  if (!cachedAvailability())
    cachedAvailability() = answer;
  co_return *cachedAvailability();
}

QCoro::Task<QByteArray> SecureKeyStore::wrap(const QByteArray &plaintext) {
  QVariantMap args = aliasArgs();
  args.insert(QStringLiteral("plaintext"), plaintext);
  args.insert(QStringLiteral("requireAuth"), false);
  const QString method = QStringLiteral("wrap");
  const QVariant argsValue(args);
  co_await keyringTurn().lock();
  tallowmark::AsyncLockGuard turn(keyringTurn());
  // Read only once the turn is held: a check made before the wait would miss a prompt cancelled
  // meanwhile.
  KeyringStatus &status = KeyringStatus::instance();
  // Failed as the keyring itself fails a wrap it cannot unlock for.
  if (status.holding())
    throw platform::PlatformException(QStringLiteral("auth_cancelled"),
                                      KeyringStatus::text(KeyringState::locked));
  QVariant reply;
  try {
    reply = co_await channel().invokeMethod(method, argsValue);
  } catch (const platform::PlatformException &e) {
    // Only a cancelled or failed authentication changes the status here; other platform errors,
    // and a successful wrap, leave it as it was.
    if (isCancelled(e))
      status.note(KeyringState::locked);
    throw;
  }
  if (isMissing(reply))
    throw SecureKeyException(QStringLiteral("wrap returned null"));
  co_return reply.toByteArray();
}

QCoro::Task<QByteArray> SecureKeyStore::unwrap(const QByteArray &wrapped, const QString &reason) {
  QVariantMap args = aliasArgs();
  // Builds a deep copy, so the queued request owns its bytes even when the argument is a view of
  // memory that goes away during the wait.
  args.insert(QStringLiteral("wrapped"), QByteArray(wrapped.constData(), wrapped.size()));
  args.insert(QStringLiteral("reason"), reason);
  const QString method = QStringLiteral("unwrap");
  const QVariant argsValue(args);
  co_await keyringTurn().lock();
  tallowmark::AsyncLockGuard turn(keyringTurn());
  KeyringStatus &status = KeyringStatus::instance();
  if (status.holding())
    throw SecureKeyAuthCancelled();
  QVariant reply;
  try {
    reply = co_await channel().invokeMethod(method, argsValue);
  } catch (const platform::PlatformException &e) {
    if (isCancelled(e)) {
      status.note(KeyringState::locked);
      throw SecureKeyAuthCancelled();
    }
    // Missing differs from locked in that it sets no hold: the next unwrap asks the keyring again,
    // and a success then reports usable.
    if (e.code() == QLatin1String("key_missing")) {
      status.note(KeyringState::missing);
      throw SecureKeyMissing();
    }
    throw SecureKeyException(QStringLiteral("unwrap failed: ") + e.code() + QLatin1Char(' ') + e.message());
  }
  if (isMissing(reply))
    throw SecureKeyException(QStringLiteral("unwrap returned null"));
  // Reached only with a real answer. It clears an earlier missing or locked state, while a null
  // reply above leaves the status untouched.
  status.note(KeyringState::usable);
  co_return reply.toByteArray();
}

void SecureKeyStore::resetForTesting() {
  cachedAvailability().reset();
  KeyringStatus::instance().resetForTesting();
  currentConfig() = SecureKeyConfig{};
}

} // namespace ambrel
