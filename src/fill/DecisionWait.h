// Waits of fill decisions, measured on the application's clock so tests can move them.
#pragma once

#include <qcoro/qcorotask.h>

namespace tallowmark::fill {

// Completes after ms.
QCoro::Task<void> sleepMs(int ms);

// Completes when the app lock's flag changes or after ms, whichever comes first.
QCoro::Task<void> waitForLockChange(int ms);

} // namespace tallowmark::fill
