// The authenticated encryption of the login vault.
#pragma once

#include <QByteArray>

#include <qcoro/qcorotask.h>

namespace tallowmark::fill {

class VaultCipher {
public:
  virtual ~VaultCipher() = default;
  virtual QCoro::Task<QByteArray> randomKey() = 0;
  virtual QCoro::Task<QByteArray> seal(QByteArray key, QByteArray plaintext) = 0;
  // Throws when the bytes do not open with the key.
  virtual QCoro::Task<QByteArray> open(QByteArray sealed, QByteArray key) = 0;
};

// The native core's fill key and sealing; the store treats both as opaque bytes.
class FfiVaultCipher : public VaultCipher {
public:
  QCoro::Task<QByteArray> randomKey() override;
  QCoro::Task<QByteArray> seal(QByteArray key, QByteArray plaintext) override;
  QCoro::Task<QByteArray> open(QByteArray sealed, QByteArray key) override;
};

} // namespace tallowmark::fill
