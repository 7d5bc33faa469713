// Wrong-PIN back-off: the lock screen's and the PIN dialog's tries, counted apart from the device
// password's. A new PIN, or none, starts with a clean count.
#pragma once

#include "AttemptBackoff.h"

#include <qcoro/qcorotask.h>

namespace tallowmark {

using PinTry = TryResult;

class PinAttempts : public AttemptBackoff {
  Q_OBJECT
public:
  static PinAttempts &instance();

  static constexpr const char *kStorageKey = "tm_pin_attempts_v1";

  // Checks the PIN with the settings' slow derivation unless a wait or another check runs.
  QCoro::Task<PinTry> tryPin(QString pin);

  // Reads the stored count again (see AttemptBackoff::reload).
  void reload();

private:
  PinAttempts();
  void onSettingsChanged();

  QString m_pinHash;
};

} // namespace tallowmark
