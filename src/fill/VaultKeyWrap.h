// The vault key as stored in "fill/vault.key.wrapped": a mode byte, then the payload.
#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace tallowmark::fill {

// what() is "VaultCorrupt: " followed by the message.
class VaultCorrupt : public std::runtime_error {
public:
  explicit VaultCorrupt(const QString &message)
      : std::runtime_error(("VaultCorrupt: " + message).toStdString()), m_message(message) {}
  QString message() const { return m_message; }

private:
  QString m_message;
};

// Mode 1: the payload is wrapped by the platform key-wrapping service; mode 0: the key itself.
// This desktop has no wrapping service, so it writes mode 0, but reads both.
namespace VaultKeyWrap {
QCoro::Task<QByteArray> wrap(QByteArray key);
// Errors of the platform unwrap (a cancelled prompt among them) pass unchanged.
QCoro::Task<QByteArray> unwrap(QByteArray stored);
} // namespace VaultKeyWrap

} // namespace tallowmark::fill
