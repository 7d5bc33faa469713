#include "fill/FillWait.h"

#include "platform/Clock.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <chrono>
#include <coroutine>
#include <vector>

namespace tallowmark::fill {

namespace {

struct Waiting {
  qint64 dueUs;
  quint64 order;
  std::coroutine_handle<> handle;
};

bool g_clockMode = false;
quint64 g_order = 0;

QList<qint64> &begun() {
  static QList<qint64> list;
  return list;
}

std::vector<Waiting> &waiting() {
  static std::vector<Waiting> list;
  return list;
}

qint64 nowUs() {
  return Clock::instance().nowPrecise().instantMicros();
}

struct ClockWait {
  qint64 dueUs;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) { waiting().push_back({dueUs, ++g_order, handle}); }
  void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<void> waitSeconds(qint64 seconds) {
  if (g_clockMode) {
    begun().append(seconds);
    co_await ClockWait{nowUs() + seconds * 1000000};
    co_return;
  }
  co_await QCoro::sleepFor(std::chrono::seconds(seconds));
}

namespace FillWaitTesting {

void useClock(bool on) {
  g_clockMode = on;
  begun().clear();
}

void advance(qint64 seconds) {
  const qint64 endUs = nowUs() + seconds * 1000000;
  for (;;) {
    auto &list = waiting();
    const auto next = std::min_element(list.begin(), list.end(), [](const Waiting &a, const Waiting &b) {
      return a.dueUs != b.dueUs ? a.dueUs < b.dueUs : a.order < b.order;
    });
    if (next == list.end() || next->dueUs > endUs)
      break;
    const Waiting due = *next;
    list.erase(next);
    Clock::instance().advanceForTesting(std::max<qint64>(0, due.dueUs - nowUs()));
    due.handle.resume();
  }
  Clock::instance().advanceForTesting(std::max<qint64>(0, endUs - nowUs()));
}

int pending() {
  return int(waiting().size());
}

QList<qint64> history() {
  return begun();
}

} // namespace FillWaitTesting

} // namespace tallowmark::fill
