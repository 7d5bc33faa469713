// Wrong-device-password back-off: the login password asked in place of device-owner
// authentication waits like a wrong PIN, with a count of its own, since the PAM stacks of
// desktops differ in what (if anything) they limit.
#pragma once

#include "AttemptBackoff.h"
#include "PamPasswordCheck.h"

#include <qcoro/qcorotask.h>

namespace tallowmark {

class DevicePasswordAttempts : public AttemptBackoff {
  Q_OBJECT
public:
  static DevicePasswordAttempts &instance();

  static constexpr const char *kStorageKey = "tm_device_password_attempts_v1";

  // Checks the password through PAM unless a wait or another check runs.
  QCoro::Task<TryResult> tryPassword(PamPasswordCheck check, QString password);

private:
  DevicePasswordAttempts();
};

} // namespace tallowmark
