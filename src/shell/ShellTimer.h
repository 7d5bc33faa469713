// A periodic timer of the main window. It normally runs on a QTimer; while a test puts the
// application clock's timers on (Clock::useTimersForTesting), it is due on that clock and
// fires as the test moves it, so a 15 s cadence is tested without waiting.
#pragma once

#include "platform/Clock.h"

#include <QObject>
#include <QTimer>

#include <functional>

namespace tallowmark {

class ShellTimer : public QObject {
  Q_OBJECT
public:
  explicit ShellTimer(QObject *parent = nullptr);
  ~ShellTimer() override;

  void start(int intervalMs, std::function<void()> tick);
  void stop();
  bool isActive() const { return m_active; }
  int intervalMs() const { return m_intervalMs; }

private:
  void setOnClock(bool on);
  void scheduleOnClock(qint64 dueUs);
  void fire();

  QTimer m_timer;
  std::function<void()> m_tick;
  int m_intervalMs = 0;
  bool m_active = false;
  Clock::TimerId m_clockTimer = 0; // on the clock: the pending tick, 0 when none
};

} // namespace tallowmark
