// Client of the platform key-wrapping service on the channel "ambrel/secure_key".
#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <stdexcept>

namespace ambrel {

// Labels and key aliases of the platform key-wrapping service. A default-constructed value is
// the configuration the application runs with. Only the aliases are sent on the channel.
struct SecureKeyConfig {
  QString wrapLabel = QStringLiteral("tallowmark.wrap.v1");
  QString deviceLabel = QStringLiteral("tallowmark.device.v1");
  QString wrapAlias = QStringLiteral("com.corvelsystems.tallowmark.wrap");
  QString deviceAlias = QStringLiteral("com.corvelsystems.tallowmark.device");

  bool operator==(const SecureKeyConfig &) const = default;
};

// what() is "SecureKeyException: " followed by the message.
class SecureKeyException : public std::runtime_error {
public:
  explicit SecureKeyException(const QString &message);
  QString message() const { return m_message; }

protected:
  SecureKeyException(const QString &message, const QString &whatText);

private:
  QString m_message;
};

// The keyring no longer holds the key that wrapped a blob (its item was removed, or the files
// came from another machine). Not damage: a backup restores the keys. what() is the message
// alone, in words for the user.
class SecureKeyMissing : public SecureKeyException {
public:
  SecureKeyMissing();
  static const QString text;
};

// The user did not authenticate to the platform's unwrap prompt.
class SecureKeyAuthCancelled : public std::runtime_error {
public:
  SecureKeyAuthCancelled();
};

// Static facade; the configuration in force and the cached availability are process-wide.
class SecureKeyStore {
public:
  static const QString channelName; // "ambrel/secure_key"

  static void setConfig(const SecureKeyConfig &config);
  static SecureKeyConfig config();

  // Whether the platform wraps keys. Asked once; any error or missing answer counts as false,
  // and the first answer holds for the rest of the process.
  static QCoro::Task<bool> isAvailable();
  // Channel errors reach the caller unchanged; a missing answer is "wrap returned null".
  static QCoro::Task<QByteArray> wrap(const QByteArray &plaintext);
  // "auth_cancelled" / "auth_failed" become SecureKeyAuthCancelled, "key_missing"
  // SecureKeyMissing, other platform errors a SecureKeyException "unwrap failed: <code>
  // <message>"; other errors pass unchanged.
  static QCoro::Task<QByteArray> unwrap(const QByteArray &wrapped,
                                        const QString &reason = QStringLiteral("Unlock your Tallowmark key"));

  // Forgets the cached availability and restores the default configuration.
  static void resetForTesting();
};

} // namespace ambrel
