/*
 * Hands key making, sealing and opening to the native core's coroutines and passes their results
 * on.
 */
#include "fill/VaultCipher.h"

#include "ambrel/bindings/Operations.h"

namespace tallowmark::fill {

QCoro::Task<QByteArray> FfiVaultCipher::randomKey() {
  co_return co_await ::ambrel::fill::fillRandomKey();
}

QCoro::Task<QByteArray> FfiVaultCipher::seal(QByteArray key, QByteArray plaintext) {
  co_return co_await ::ambrel::fill::fillAeadSeal(key, plaintext);
}

QCoro::Task<QByteArray> FfiVaultCipher::open(QByteArray sealed, QByteArray key) {
  // The core takes the key first; both are byte arrays, so a swap would compile.
  co_return co_await ::ambrel::fill::fillAeadOpen(key, sealed);
}

} // namespace tallowmark::fill
