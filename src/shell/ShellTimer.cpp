#include "ShellTimer.h"

#include <QList>

namespace tallowmark {

namespace {

QList<ShellTimer *> &liveTimers() {
  static QList<ShellTimer *> list;
  return list;
}

qint64 nowUs() {
  return Clock::instance().nowPrecise().instantMicros();
}

} // namespace

ShellTimer::ShellTimer(QObject *parent) : QObject(parent) {
  // Running timers follow the clock's test setting when it changes.
  static const bool listening = [] {
    Clock::instance().onTimerModeChange([](bool on) {
      for (ShellTimer *t : liveTimers())
        t->setOnClock(on);
    });
    return true;
  }();
  (void)listening;
  liveTimers().append(this);
  connect(&m_timer, &QTimer::timeout, this, [this] { fire(); });
}

ShellTimer::~ShellTimer() {
  liveTimers().removeAll(this);
  if (m_clockTimer)
    Clock::instance().cancelTimer(m_clockTimer);
}

void ShellTimer::start(int intervalMs, std::function<void()> tick) {
  m_tick = std::move(tick);
  m_intervalMs = intervalMs;
  m_active = true;
  if (Clock::instance().timersOnClock())
    scheduleOnClock(nowUs() + qint64(intervalMs) * 1000);
  else
    m_timer.start(intervalMs);
}

void ShellTimer::stop() {
  m_active = false;
  m_timer.stop();
  if (m_clockTimer)
    Clock::instance().cancelTimer(m_clockTimer);
  m_clockTimer = 0;
}

void ShellTimer::setOnClock(bool on) {
  m_timer.stop();
  if (m_clockTimer)
    Clock::instance().cancelTimer(m_clockTimer);
  m_clockTimer = 0;
  if (m_active && on)
    scheduleOnClock(nowUs() + qint64(m_intervalMs) * 1000);
  else if (m_active)
    m_timer.start(m_intervalMs);
}

void ShellTimer::scheduleOnClock(qint64 dueUs) {
  if (m_clockTimer)
    Clock::instance().cancelTimer(m_clockTimer);
  m_clockTimer = Clock::instance().addTimer(dueUs, [this, dueUs] {
    m_clockTimer = 0;
    // The next tick is set before this one runs: the tick may stop or restart the timer.
    scheduleOnClock(dueUs + qint64(m_intervalMs) * 1000);
    fire();
  });
}

void ShellTimer::fire() {
  if (!m_active)
    return;
  // Copied: the tick may stop or restart this timer.
  const auto tick = m_tick;
  if (tick)
    tick();
}

} // namespace tallowmark
