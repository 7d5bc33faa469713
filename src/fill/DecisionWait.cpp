/*
 * Both waits share one helper that ends on a timer or, if asked, on the app lock's change signal.
 */
#include "fill/DecisionWait.h"

#include "lock/AppLock.h"
#include "platform/Coroutines.h"
#include "shell/ShellTimer.h"

#include <memory>

namespace tallowmark::fill {

namespace {

QCoro::Task<void> wait(int ms, bool lockChanges) {
  auto done = std::make_shared<SharedOutcome<bool>>();
  // Timer and signal may both fire; the check sets the outcome once.
  const auto finish = [done] {
    if (!done->ready())
      done->set(true);
  };
  const std::unique_ptr<ShellTimer> timer = std::make_unique<ShellTimer>();
  timer->start(ms, finish);
  // The timer is the connection's context, so the connection ends with the wait.
  if (lockChanges)
    QObject::connect(&AppLockState::instance(), &AppLockState::changed, timer.get(), finish);
  co_await awaitShared(done);
}

} // namespace

QCoro::Task<void> sleepMs(int ms) {
  co_await wait(ms, false);
}

QCoro::Task<void> waitForLockChange(int ms) {
  co_await wait(ms, true);
}

} // namespace tallowmark::fill
