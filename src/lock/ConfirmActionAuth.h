// The owner's confirmation of one sensitive action.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QWidget;

namespace tallowmark {

// True when the action may go ahead. reason names the action ("Confirm sign-in to " + site).
// This build has no per-action confirmation yet and answers as the setting being off does:
// true at once, with no prompt. The device-owner and PIN prompts replace this body.
QCoro::Task<bool> confirmActionAuth(QWidget *context, QString reason);

// Tests answer the confirmation themselves (refuse it, count the reasons); an empty function
// restores the normal answer.
using ConfirmActionAuthHook = std::function<QCoro::Task<bool>(QWidget *context, const QString &reason)>;
void setConfirmActionAuthForTesting(ConfirmActionAuthHook hook);

} // namespace tallowmark
