#include "ConfirmActionAuth.h"

namespace tallowmark {

namespace {

ConfirmActionAuthHook &hook() {
  static ConfirmActionAuthHook value;
  return value;
}

} // namespace

QCoro::Task<bool> confirmActionAuth(QWidget *context, QString reason) {
  // A copy, held by this frame: a hook that is a coroutine lambda reads its captures through
  // the function object while it runs.
  const ConfirmActionAuthHook testing = hook();
  if (testing)
    co_return co_await testing(context, reason);
  co_return true;
}

void setConfirmActionAuthForTesting(ConfirmActionAuthHook hook_) {
  hook() = std::move(hook_);
}

} // namespace tallowmark
