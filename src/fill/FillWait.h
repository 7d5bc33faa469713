// The waits of browser fill (poll back-off). They normally run on the event loop's timers; while
// a test puts the application clock's timers on (Clock::useTimersForTesting), they are due on
// that clock and end as the test moves it, so a minute of back-off passes at once.
#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

namespace tallowmark::fill {

QCoro::Task<void> waitSeconds(qint64 seconds);

namespace FillWaitTesting {
// Waits on the clock that have not ended yet.
int pending();
// The length in seconds of every wait begun on the clock since its timers were put on, in order.
QList<qint64> history();
} // namespace FillWaitTesting

} // namespace tallowmark::fill
