// The question after the fill service paused a browser for repeated wrong codes.
#pragma once

#include "fill/BrowserGrant.h"

#include <qcoro/qcorotask.h>

class QObject;

namespace tallowmark {

// Offers to unpair the grant; "Unpair" revokes it in the vault that was attached when the dialog
// opened, even when another is attached meanwhile.
QCoro::Task<void> promptUnpairSuspended(QObject *context, fill::BrowserGrant grant);

} // namespace tallowmark
