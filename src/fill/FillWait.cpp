/*
 * Suspends a coroutine for some seconds, on the event loop or, when the clock's timers are on,
 * through ClockWait, which also feeds the counter and history that tests read.
 */
#include "fill/FillWait.h"

#include "platform/Clock.h"

#include <QCoro/QCoroTimer>

#include <chrono>
#include <coroutine>

namespace tallowmark::fill {

namespace {

int g_pending = 0;

// A function-local static is built on first use, so it is ready whenever the mode callback clears
// it.
QList<qint64> &begun() {
  static QList<qint64> list;
  return list;
}

// Each switch of the clock's timers starts a new history.
[[maybe_unused]] const bool g_historyFollowsMode = [] {
  Clock::instance().onTimerModeChange([](bool) { begun().clear(); });
  return true;
}();

struct ClockWait {
  qint64 dueUs;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    ++g_pending;
    Clock::instance().addTimer(dueUs, [handle] {
      // Counted down before resuming, so the resumed code no longer sees its own wait as pending.
      --g_pending;
      handle.resume();
    });
  }
  void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<void> waitSeconds(qint64 seconds) {
  Clock &clock = Clock::instance();
  if (clock.timersOnClock()) {
    begun().append(seconds);
    co_await ClockWait{clock.nowPrecise().instantMicros() + seconds * 1000000};
    co_return;
  }
  co_await QCoro::sleepFor(std::chrono::seconds(seconds));
}

namespace FillWaitTesting {

int pending() {
  return g_pending;
}

QList<qint64> history() {
  return begun();
}

} // namespace FillWaitTesting

} // namespace tallowmark::fill
