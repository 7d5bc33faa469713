#include "ShellTimer.h"

#include "platform/Clock.h"

#include <QList>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace tallowmark {

namespace {
bool g_clockMode = false;

QList<ShellTimer *> &liveTimers() {
  static QList<ShellTimer *> list;
  return list;
}

qint64 nowUs() {
  return Clock::instance().nowPrecise().instantMicros();
}
} // namespace

ShellTimer::ShellTimer(QObject *parent) : QObject(parent) {
  liveTimers().append(this);
  connect(&m_timer, &QTimer::timeout, this, [this] { fire(); });
}

ShellTimer::~ShellTimer() {
  liveTimers().removeAll(this);
}

void ShellTimer::start(int intervalMs, std::function<void()> tick) {
  m_tick = std::move(tick);
  m_intervalMs = intervalMs;
  m_active = true;
  if (g_clockMode) {
    m_nextDueUs = nowUs() + qint64(intervalMs) * 1000;
  } else {
    m_timer.start(intervalMs);
  }
}

void ShellTimer::stop() {
  m_active = false;
  m_timer.stop();
}

void ShellTimer::fire() {
  if (!m_active)
    return;
  // Copied: the tick may stop or restart this timer.
  const auto tick = m_tick;
  if (tick)
    tick();
}

void ShellTimer::useClockForTesting(bool on) {
  g_clockMode = on;
  for (ShellTimer *t : liveTimers()) {
    t->m_timer.stop();
    if (t->m_active && on)
      t->m_nextDueUs = nowUs() + qint64(t->m_intervalMs) * 1000;
    else if (t->m_active)
      t->m_timer.start(t->m_intervalMs);
  }
}

void ShellTimer::advanceForTesting(qint64 ms) {
  const qint64 endUs = nowUs() + ms * 1000;
  for (;;) {
    // The earliest timer due before the end; a tick may create, stop or delete timers.
    QPointer<ShellTimer> next;
    qint64 due = std::numeric_limits<qint64>::max();
    for (ShellTimer *t : liveTimers()) {
      if (t->m_active && t->m_nextDueUs <= endUs && t->m_nextDueUs < due) {
        due = t->m_nextDueUs;
        next = t;
      }
    }
    if (!next)
      break;
    Clock::instance().advanceForTesting(std::max<qint64>(0, due - nowUs()));
    next->m_nextDueUs = due + qint64(next->m_intervalMs) * 1000;
    next->fire();
  }
  Clock::instance().advanceForTesting(std::max<qint64>(0, endUs - nowUs()));
}

} // namespace tallowmark
