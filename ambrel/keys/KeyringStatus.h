// What the keyring last said about the installation's wrapping key, for every screen that needs
// a key: usable, missing (its item is gone) or locked (the user did not unlock it). After a
// prompt the user cancelled no key user asks the keyring again until the user asks for it.
#pragma once

#include <QObject>
#include <QString>

namespace ambrel {

enum class KeyringState { usable, missing, locked };

class KeyringStatus : public QObject {
  Q_OBJECT
public:
  static KeyringStatus &instance();

  KeyringState state() const { return m_state; }
  // A prompt was cancelled: reads fail as locked without asking, until allowAsking.
  bool holding() const { return m_holding; }
  // The words for a state that is not usable (empty for usable).
  static QString text(KeyringState state);

  // The outcome of one conversation with the keyring.
  void note(KeyringState state);
  // The user asked to try again: the next key read asks the keyring once.
  void allowAsking() { m_holding = false; }

  void resetForTesting();

signals:
  void changed();

private:
  KeyringStatus() = default;

  KeyringState m_state = KeyringState::usable;
  bool m_holding = false;
};

} // namespace ambrel
