// The application's one timer and wait. They normally run on the event loop's timers; while a
// test puts the clock's timers on (Clock::useTimersForTesting), they are due at an instant of
// that clock and fire as the test moves it, so a 15 s cadence or a minute of back-off passes at
// once.
#pragma once

#include "platform/Clock.h"
#include "platform/Coroutines.h"

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tallowmark {

class Timer : public QObject {
  Q_OBJECT
public:
  explicit Timer(QObject *parent = nullptr);
  ~Timer() override;

  // Calls tick every intervalMs until stopped or started again.
  void start(int intervalMs, std::function<void()> tick);
  // Calls fire once, delayMs from now, unless stopped or started again before.
  void startOnce(int delayMs, std::function<void()> fire);
  void stop();
  bool isActive() const { return m_active; }
  int intervalMs() const { return m_intervalMs; }

private:
  void begin(int intervalMs, bool once, std::function<void()> tick);
  void setOnClock(bool on);
  void scheduleOnClock(qint64 dueUs);
  void fire();

  QTimer m_timer;
  std::function<void()> m_tick;
  int m_intervalMs = 0;
  bool m_once = false;
  bool m_active = false;
  Clock::TimerId m_clockTimer = 0; // on the clock: the pending tick, 0 when none
};

// Completes after the given time.
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration);

// Completes after the given time or when sender emits signal, whichever comes first.
template <typename Sender, typename Signal>
QCoro::Task<void> sleepFor(std::chrono::milliseconds duration, const Sender *sender, Signal signal) {
  auto done = std::make_shared<SharedOutcome<bool>>();
  const auto finish = [done] {
    if (!done->ready())
      done->set(true);
  };
  // Both live in this frame: once the wait ends, by time or by signal, neither is left behind.
  Timer timer;
  timer.startOnce(int(duration.count()), finish);
  QObject::connect(sender, signal, &timer, finish);
  co_await awaitShared(done);
}

} // namespace tallowmark
