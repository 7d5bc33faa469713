// The installation's wrapping key, kept as one item in the user's freedesktop Secret Service
// (the desktop keyring), and AES-256-GCM sealing under it. Every function here blocks on D-Bus
// and may wait for the keyring's unlock prompt: call them off the UI thread, with a
// Cancellation that another thread fires to bound the wait.
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace platform::securekey {

// How the key's item is named: its label as the keyring shows it, and the two attributes it
// is found by.
struct KeyringItemName {
  QString label;
  QString wrapAlias;
  QString deviceAlias;
};

// Codes of the platform::PlatformException these functions throw; the messages are plain words.
inline constexpr const char *kKeyMissing = "key_missing";       // no item, or not the key that sealed
inline constexpr const char *kAuthCancelled = "auth_cancelled"; // the keyring stayed locked
inline constexpr const char *kUnavailable = "keyring_unavailable";
inline constexpr const char *kTimedOut = "keyring_timeout"; // cancelled through the Cancellation
inline constexpr const char *kDamaged = "wrapped_damaged";
inline constexpr const char *kFailed = "keyring_failed";

// Fired from any thread; a call waiting on D-Bus then returns with kTimedOut.
class Cancellation {
public:
  Cancellation();
  ~Cancellation();
  Cancellation(const Cancellation &) = delete;
  Cancellation &operator=(const Cancellation &) = delete;
  void cancel();
  void *handle() const { return m_handle; } // the GCancellable

private:
  void *m_handle;
};

// Whether a Secret Service answers on the session bus and has a default collection to keep
// the key in. Never starts a bus of its own; never prompts.
bool secretServiceReachable(const Cancellation &cancellation);

// The sealed form: a format byte, the key's 8-byte id, a 12-byte nonce, the ciphertext and the
// 16-byte tag. Sealing makes the key on first use.
QByteArray sealWithKeyring(const KeyringItemName &name, const QByteArray &plaintext,
                           const Cancellation &cancellation);
// Never makes a key: a missing item, or one that holds another key than the one that sealed,
// is kKeyMissing.
QByteArray openWithKeyring(const KeyringItemName &name, const QByteArray &sealed,
                           const Cancellation &cancellation);

// Removes the key's items (tests, and a user who resets the keyring by hand does the same).
void forgetKeyringKey(const KeyringItemName &name, const Cancellation &cancellation);

} // namespace platform::securekey
