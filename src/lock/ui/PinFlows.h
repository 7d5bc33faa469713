// The flows that set, change and remove the PIN, and the checks before screen lock or
// per-action confirmation is turned on. The settings pages run them.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

namespace tallowmark {

// True when screen lock (or per-action confirmation) may be turned on: a PIN is set, device
// authentication is available, or the user sets a PIN now.
QCoro::Task<bool> ensureScreenLockCanEnable(QWidget *context);
// Sets, changes or removes the PIN; whether a PIN is set when it ends.
QCoro::Task<bool> showChangePinFlow(QWidget *context);
// Asks for a new PIN and stores it; whether a PIN is set afterwards.
QCoro::Task<bool> setNewPin(QWidget *context);
// The PIN dialog without a reason: true confirmed, false cancelled, nothing dismissed.
QCoro::Task<std::optional<bool>> verifyExisting(QWidget *context);

// Installs the PIN dialog as the PIN step of confirmActionAuth and the login-password prompt as
// the device-owner authentication.
void installLockPrompts();

} // namespace tallowmark
