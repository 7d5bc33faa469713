/*
 * Reads both of an identity's secrets through the key vault of one folder and keeps neither.
 */
#include "fill/FillSecrets.h"

#include "ambrel/keys/KeyVault.h"

namespace tallowmark::fill {

QCoro::Task<QByteArray> KeyVaultSecrets::primary() {
  co_return co_await ambrel::KeyVault::primary(m_dir);
}

QCoro::Task<QByteArray> KeyVaultSecrets::encrypt() {
  co_return co_await ambrel::KeyVault::encrypt(m_dir);
}

} // namespace tallowmark::fill
