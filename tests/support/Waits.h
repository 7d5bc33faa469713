// The tests' one way to wait: the event loop run for a while or until a condition holds, a task
// run to its end, a child process's end. A wait on a condition ends as soon as it holds; its
// deadline only bounds a test that fails.
#pragma once

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <exception>
#include <optional>
#include <type_traits>

namespace testsupport {

// Long enough for a loaded machine; a condition that holds ends the wait at once.
constexpr int kWaitMs = 20000;

// Lets the event loop run for a while (timers, queued resumptions, deferred deletes).
inline void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until pred() holds; whether it did within timeoutMs.
template <typename Pred> bool runUntil(Pred &&pred, int timeoutMs = kWaitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs)
      return pred();
    runFor(5);
  }
  return true;
}

// Runs a task to completion in a nested event loop and returns its result or rethrows its
// error. (QCoro::waitFor of this QCoro version never returns when the task throws.)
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

// Waits up to ms for a child process to end. One whose end an event loop already took (a wait
// for its output, a coroutine run to completion) has ended too: QProcess::waitForFinished alone
// answers false for it.
inline bool processEnded(QProcess &p, int ms) {
  return p.state() == QProcess::NotRunning || p.waitForFinished(ms) || p.state() == QProcess::NotRunning;
}

} // namespace testsupport
