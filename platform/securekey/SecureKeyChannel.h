// The host side of the key-wrapping channel "ambrel/secure_key" on this desktop, over the
// Secret Service: "isHardwareBacked" answers whether a keyring is reachable, "wrap" and
// "unwrap" seal and open under the installation's wrapping key.
#pragma once

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

namespace platform {
class MethodChannel;
}

namespace platform::securekey {

inline const QString kChannelName = QStringLiteral("ambrel/secure_key");

struct SecureKeyChannelConfig {
  // The label of the key's item, as the keyring shows it.
  QString itemLabel;
  // Bounds of one keyring conversation. Wrap and unwrap may wait for the user at the keyring's
  // unlock prompt; the question whether there is a keyring never does.
  int probeLimitMs = 10000;
  int useLimitMs = 120000;
};

// The channel's method handler. The keyring is asked on a thread of its own, one conversation
// at a time; a conversation past its bound is cancelled and answers "keyring_timeout".
// Failures are PlatformException with the codes of SecretServiceKeyring.h; an unknown method or
// arguments of the wrong shape are NotImplementedException.
QCoro::Task<QVariant> handleSecureKeyCall(SecureKeyChannelConfig config, QString method, QVariant arguments);

// Serves the channel with handleSecureKeyCall for as long as the channel lives.
void serveSecureKeyChannel(MethodChannel &channel, const SecureKeyChannelConfig &config);

} // namespace platform::securekey
