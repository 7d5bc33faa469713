// A periodic timer of the main window. It normally runs on a QTimer; a test switches every
// ShellTimer to the application clock and moves that clock, so a 15 s cadence is tested
// without waiting.
#pragma once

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

  // While on, timers wait for advanceForTesting instead of the event loop's timers.
  static void useClockForTesting(bool on);
  // Moves Clock by ms and runs, in time order, every tick that comes due on the way.
  static void advanceForTesting(qint64 ms);

private:
  void fire();

  QTimer m_timer;
  std::function<void()> m_tick;
  int m_intervalMs = 0;
  bool m_active = false;
  qint64 m_nextDueUs = 0; // test mode: clock instant of the next tick
};

} // namespace tallowmark
