// The event loop run by the tests for a while, or until a condition holds.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace testsupport {

// Lets the event loop run for a while (timers, queued resumptions).
inline void runFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until pred() holds; whether it did within timeoutMs.
template <typename Pred> bool runUntil(Pred pred, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs)
      return false;
    runFor(5);
  }
  return true;
}

} // namespace testsupport
