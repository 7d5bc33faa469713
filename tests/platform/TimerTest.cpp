// The application's timer and wait on the test clock: cadence, one shot, restarts from inside a
// tick, a running timer following the clock's setting, and waits that end at their time or at
// a signal.
#include "platform/Timer.h"

#include "Waits.h"

#include <QObject>
#include <QStringList>

#include <gtest/gtest.h>

using namespace tallowmark;
using testsupport::runUntil;

namespace {

// A bare signal source for the wait that a signal can cut short. Q_OBJECT in a source file needs
// the .moc include at the end.
class Emitter : public QObject {
  Q_OBJECT
signals:
  void fired();
};

// Fixes the shared clock and puts timers under its control for each case, then undoes both, since
// the clock outlives the fixture.
class TimerTest : public ::testing::Test {
protected:
  void SetUp() override {
    clock().setNowForTesting(QDateTime(QDate(2026, 12, 16), QTime(9, 0), Qt::LocalTime));
    clock().useTimersForTesting(true);
    m_start = clock().nowPrecise().instantMicros();
  }
  void TearDown() override {
    clock().useTimersForTesting(false);
    clock().clearNowForTesting();
  }
  static Clock &clock() { return Clock::instance(); }
  void advance(int seconds) { clock().advanceTimersForTesting(std::chrono::seconds(seconds)); }
  // "name@seconds since the start".
  QString mark(const char *name) const {
    // The division drops any part of a second, so marks are whole seconds.
    return QStringLiteral("%1@%2").arg(QLatin1String(name)).arg((clock().nowPrecise().instantMicros() - m_start) / 1000000);
  }

  qint64 m_start = 0;
  QStringList m_fired;
};

TEST_F(TimerTest, PeriodicAndOnceTimersFireAsTheClockMoves) {
  Timer every;
  Timer once;
  every.start(15000, [&] { m_fired << mark("every"); });
  once.startOnce(20000, [&] { m_fired << mark("once"); });
  advance(50);
  // Within 50 s the 15 s period fits three times; the next tick at 60 s is still to come.
  EXPECT_EQ(m_fired, (QStringList{"every@15", "once@20", "every@30", "every@45"}));
  EXPECT_TRUE(every.isActive());
  EXPECT_FALSE(once.isActive()) << "a one-shot timer is done once it fired";

  // Started again before it is due: the earlier time no longer counts.
  m_fired.clear();
  once.startOnce(10000, [&] { m_fired << mark("first"); });
  advance(5);
  // At 55 s this replaces the shot due at 60 s with one due at 65 s, so "first" must not appear.
  once.startOnce(10000, [&] { m_fired << mark("again"); });
  every.stop();
  advance(60);
  EXPECT_EQ(m_fired, QStringList{"again@65"});
  EXPECT_EQ(clock().pendingTimers(), 0);
}

TEST_F(TimerTest, ATickMayStopRestartOrDeleteItsTimer) {
  Timer stops;
  int stopTicks = 0;
  stops.start(1000, [&] {
    // Stops the timer from inside its own callback: twelve seconds pass, but the count stays at
    // two.
    if (++stopTicks == 2)
      stops.stop();
  });
  Timer restarts;
  restarts.start(1000, [&] {
    m_fired << mark("restarts");
    // Replaces period and callback while the old callback is still running. Counted from 1 s, the
    // new ticks fall at 6 s and 11 s; the one at 16 s lies beyond the advance.
    restarts.start(5000, [&] { m_fired << mark("slower"); });
  });
  auto *deletes = new Timer;
  deletes->start(1000, [&] {
    m_fired << mark("deletes");
    // Destroys the timer during its own tick, so the code that called the callback must not touch
    // the timer afterwards.
    delete deletes;
  });
  advance(12);
  EXPECT_EQ(stopTicks, 2);
  EXPECT_EQ(m_fired, (QStringList{"restarts@1", "deletes@1", "slower@6", "slower@11"}));
}

TEST_F(TimerTest, ARunningTimerFollowsTheClockSetting) {
  clock().useTimersForTesting(false);
  Timer timer;
  timer.start(15000, [&] { m_fired << mark("tick"); });
  EXPECT_EQ(clock().pendingTimers(), 0) << "off the clock it runs on the event loop";
  // The switch moves the running timer onto the clock with its 15 s still to go. Switching off
  // below takes it away from the clock again without stopping it.
  clock().useTimersForTesting(true);
  EXPECT_EQ(clock().nextTimerInForTesting(), std::chrono::seconds(15));
  advance(15);
  EXPECT_EQ(m_fired, QStringList{"tick@15"});
  clock().useTimersForTesting(false);
  EXPECT_EQ(clock().pendingTimers(), 0);
  EXPECT_TRUE(timer.isActive());
}

TEST_F(TimerTest, WaitsEndAtTheirTimeOrAtTheSignalAndLeaveNothingBehind) {
  bool slept = false;
  // Each coroutine lambda outlives its call: the frame reads the captures through it.
  auto sleeper = [&]() -> QCoro::Task<void> {
    co_await sleepFor(std::chrono::seconds(5));
    slept = true;
  };
  // The task starts at once and runs up to its sleep, so the 5 s count from here, before the clock
  // is moved.
  auto sleeping = sleeper();
  advance(4);
  // Gives the event loop a chance to resume the coroutine, so that a wait ending a second early
  // would be noticed.
  testsupport::runFor(20);
  EXPECT_FALSE(slept);
  advance(1);
  EXPECT_TRUE(runUntil([&] { return slept; }, 5000));

  Emitter emitter;
  bool woken = false;
  auto waker = [&]() -> QCoro::Task<void> {
    co_await sleepFor(std::chrono::seconds(60), &emitter, &Emitter::fired);
    woken = true;
  };
  auto waking = waker();
  // The wait has set its timer by the time the call returns. The clock is not moved after this, so
  // only the signal can end the wait.
  ASSERT_EQ(clock().pendingTimers(), 1);
  emit emitter.fired();
  EXPECT_TRUE(runUntil([&] { return woken; }, 5000));
  EXPECT_EQ(clock().pendingTimers(), 0) << "the signal ends the wait and its timer";
  emit emitter.fired(); // no wait listens any more
}

} // namespace

#include "TimerTest.moc"
