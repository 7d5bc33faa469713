// The dialogs that rotate the active identity's keys.
#pragma once

#include <qcoro/qcorotask.h>

class QWidget;

namespace tallowmark {

// Explains the rotation, asks for the owner's confirmation, rotates with a progress dialog that
// cannot be closed, and reports the outcome. Does nothing without an active identity.
QCoro::Task<void> showRotateKeysFlow(QWidget *context);

} // namespace tallowmark
