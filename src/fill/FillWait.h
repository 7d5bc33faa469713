// The waits of browser fill (poll back-off). They normally run on the event loop's timers; a test
// switches them to the application clock and moves it, so a minute of back-off passes at once.
#pragma once

#include <QList>

#include <qcoro/qcorotask.h>

namespace tallowmark::fill {

QCoro::Task<void> waitSeconds(qint64 seconds);

namespace FillWaitTesting {
// While on, waits end only when advance moves the clock past them.
void useClock(bool on);
// Moves the application clock by seconds and ends, in time order, every wait due on the way.
void advance(qint64 seconds);
// Waits that have not ended yet.
int pending();
// The length in seconds of every wait begun since useClock, in order.
QList<qint64> history();
} // namespace FillWaitTesting

} // namespace tallowmark::fill
