/*
 * Keeps one process-wide record of the last keyring outcome and emits changed() when the state
 * moves, so screens can follow it.
 */
#include "KeyringStatus.h"

#include "SecureKeyStore.h"

namespace ambrel {

KeyringStatus &KeyringStatus::instance() {
  static KeyringStatus *status = new KeyringStatus;
  return *status;
}

QString KeyringStatus::text(KeyringState state) {
  switch (state) {
  case KeyringState::usable:
    return {};
  case KeyringState::missing:
    return SecureKeyMissing::text;
  case KeyringState::locked:
    return QStringLiteral("Your keyring is locked. Unlock it and try again.");
  }
  return {};
}

void KeyringStatus::note(KeyringState state) {
  // Set before the comparison: a second cancelled prompt in a row leaves the state locked but must
  // hold again after allowAsking.
  m_holding = state == KeyringState::locked;
  if (state == m_state)
    return;
  m_state = state;
  emit changed();
}

void KeyringStatus::resetForTesting() {
  m_state = KeyringState::usable;
  m_holding = false;
}

} // namespace ambrel
