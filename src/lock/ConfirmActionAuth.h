// The owner's confirmation of one sensitive action.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QObject;

namespace tallowmark {

// True when the action may go ahead. reason names the action ("Confirm sign-in to " + site).
// With "Confirm every signature" off: true at once. Else device-owner authentication, then the
// PIN dialog when that is unavailable or refused and a PIN is set; with neither: true. A context
// destroyed meanwhile answers false.
QCoro::Task<bool> confirmActionAuth(QObject *context, QString reason);

// The same confirmation for what exposes the keys (a backup, where it goes, a restore): asked
// whenever App lock is on, whatever "Confirm every signature" says, with the same back-off
// after wrong PINs and login passwords. The testing hook answers it too.
QCoro::Task<bool> confirmOwner(QObject *context, QString reason);

// The PIN dialog, shown by the screens (this library has no widgets): true only when the PIN was
// confirmed. Without one installed the PIN step answers false.
using PinPrompt = std::function<QCoro::Task<bool>(QObject *context, QString reason)>;
void setPinPrompt(PinPrompt prompt);

// Tests answer the confirmation themselves (refuse it, count the reasons); an empty function
// restores the normal answer.
using ConfirmActionAuthHook = std::function<QCoro::Task<bool>(QObject *context, const QString &reason)>;
void setConfirmActionAuthForTesting(ConfirmActionAuthHook hook);

} // namespace tallowmark
