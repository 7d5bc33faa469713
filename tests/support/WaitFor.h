// Runs a task to completion in a nested event loop and returns its result or rethrows its
// error. (QCoro::waitFor of this QCoro version never returns when the task throws.) And the two
// plain waits of the screen tests: events for a while, or until a condition holds.
#pragma once

#include <qcoro/qcorotask.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

namespace testsupport {

template <typename T> T waitFor(QCoro::Task<T> task) {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr error;
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
  auto runner = [&]() -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>)
        co_await task;
      else
        result = co_await task;
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = runner();
  if (!done)
    loop.exec();
  if (error)
    std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>)
    return std::move(*result);
}

// Handles events until pred holds (true) or timeoutMs passed (false).
inline bool runUntil(const std::function<bool()> &pred, int timeoutMs = 3000) {
  QElapsedTimer clock;
  clock.start();
  while (!pred()) {
    if (clock.elapsed() > timeoutMs)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Handles events for ms milliseconds.
inline void runFor(int ms) {
  QTimer t;
  t.setSingleShot(true);
  t.start(ms);
  while (t.isActive())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace testsupport
