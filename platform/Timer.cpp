#include "platform/Timer.h"

#include <QList>

namespace tallowmark {

namespace {

// Never destroyed: a timer held by a static (a store per folder) may outlive any static list.
QList<Timer *> &liveTimers() {
  static auto *list = new QList<Timer *>;
  return *list;
}

qint64 nowUs() {
  return Clock::instance().nowPrecise().instantMicros();
}

} // namespace

Timer::Timer(QObject *parent) : QObject(parent) {
  // Running timers follow the clock's test setting when it changes.
  static const bool listening = [] {
    Clock::instance().onTimerModeChange([](bool on) {
      for (Timer *t : liveTimers())
        t->setOnClock(on);
    });
    return true;
  }();
  (void)listening;
  liveTimers().append(this);
  // Precise: a coarse timer may fire up to 5 % early, and a wait here is never shorter than asked.
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, [this] { fire(); });
}

Timer::~Timer() {
  liveTimers().removeAll(this);
  if (m_clockTimer)
    Clock::instance().cancelTimer(m_clockTimer);
}

void Timer::start(int intervalMs, std::function<void()> tick) {
  begin(intervalMs, false, std::move(tick));
}

void Timer::startOnce(int delayMs, std::function<void()> fire) {
  begin(delayMs, true, std::move(fire));
}

void Timer::begin(int intervalMs, bool once, std::function<void()> tick) {
  stop();
  m_tick = std::move(tick);
  m_intervalMs = intervalMs;
  m_once = once;
  m_active = true;
  m_timer.setSingleShot(once);
  if (Clock::instance().timersOnClock())
    scheduleOnClock(nowUs() + qint64(intervalMs) * 1000);
  else
    m_timer.start(intervalMs);
}

void Timer::stop() {
  m_active = false;
  m_timer.stop();
  if (m_clockTimer)
    Clock::instance().cancelTimer(m_clockTimer);
  m_clockTimer = 0;
}

void Timer::setOnClock(bool on) {
  m_timer.stop();
  if (m_clockTimer)
    Clock::instance().cancelTimer(m_clockTimer);
  m_clockTimer = 0;
  if (m_active && on)
    scheduleOnClock(nowUs() + qint64(m_intervalMs) * 1000);
  else if (m_active)
    m_timer.start(m_intervalMs);
}

void Timer::scheduleOnClock(qint64 dueUs) {
  if (m_clockTimer)
    Clock::instance().cancelTimer(m_clockTimer);
  m_clockTimer = Clock::instance().addTimer(dueUs, [this, dueUs] {
    m_clockTimer = 0;
    // The next tick is set before this one runs: the tick may stop or restart the timer.
    if (!m_once)
      scheduleOnClock(dueUs + qint64(m_intervalMs) * 1000);
    fire();
  });
}

void Timer::fire() {
  if (!m_active)
    return;
  if (m_once)
    m_active = false;
  // Copied: the tick may stop, restart or delete this timer.
  const auto tick = m_tick;
  if (tick)
    tick();
}

QCoro::Task<void> sleepFor(std::chrono::milliseconds duration) {
  auto done = std::make_shared<SharedOutcome<bool>>();
  Timer timer;
  timer.startOnce(int(duration.count()), [done] { done->set(true); });
  co_await awaitShared(done);
}

} // namespace tallowmark
