/*
 * Puts a mode byte in front of the vault key when it is stored and uses that byte to choose how to
 * read it back.
 */
#include "fill/VaultKeyWrap.h"

#include "ambrel/keys/SecureKeyStore.h"

namespace tallowmark::fill::VaultKeyWrap {

QCoro::Task<QByteArray> wrap(QByteArray key) {
  const bool available = co_await ambrel::SecureKeyStore::isAvailable();
  if (!available)
    co_return QByteArray(1, '\0') + key;
  const QByteArray wrapped = co_await ambrel::SecureKeyStore::wrap(key);
  co_return QByteArray(1, '\1') + wrapped;
}

QCoro::Task<QByteArray> unwrap(QByteArray stored) {
  if (stored.isEmpty())
    throw VaultCorrupt(QStringLiteral("empty vault key"));
  // Read as unsigned, so a byte such as 0xC8 is reported as mode 200 and not as a negative number.
  const auto mode = static_cast<unsigned char>(stored.at(0));
  const QByteArray payload = stored.mid(1);
  if (mode == 0)
    co_return payload;
  if (mode == 1) {
    const QString reason = QStringLiteral("Unlock your Tallowmark passwords");
    co_return co_await ambrel::SecureKeyStore::unwrap(payload, reason);
  }
  throw VaultCorrupt(QStringLiteral("unknown vault key mode ") + QString::number(mode));
}

} // namespace tallowmark::fill::VaultKeyWrap
