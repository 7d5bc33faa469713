// Blocking wait for a coroutine in tests, with its exception rethrown. (QCoro::waitFor never
// returns when the awaited task fails.)
#pragma once

#include <QEventLoop>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace testsupport {

namespace detail {

// Shared by pointer between awaitTask, on whose stack it lives, and the coroutine that drives the
// task. The driver sets done last, just before it ends the loop, so result and error are settled
// by the time the waiter looks.
struct WaitState {
  QEventLoop loop;
  bool done = false;
  std::exception_ptr error;
};

template <typename T> QCoro::Task<> drive(QCoro::Task<T> task, WaitState *state, std::optional<T> *out) {
  try {
    out->emplace(co_await std::move(task));
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
  state->loop.quit();
}

inline QCoro::Task<> driveVoid(QCoro::Task<void> task, WaitState *state) {
  try {
    co_await std::move(task);
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
  state->loop.quit();
}

} // namespace detail

template <typename T> T awaitTask(QCoro::Task<T> task) {
  detail::WaitState state;
  if constexpr (std::is_void_v<T>) {
    auto runner = detail::driveVoid(std::move(task), &state);
    // A task that finishes without suspending has called quit before the loop runs, where it has
    // no effect. Entering exec then would block for good.
    if (!state.done)
      state.loop.exec();
    if (state.error)
      std::rethrow_exception(state.error);
  } else {
    // Filled only on success, so the error must be rethrown before this is dereferenced.
    std::optional<T> out;
    auto runner = detail::drive<T>(std::move(task), &state, &out);
    if (!state.done)
      state.loop.exec();
    if (state.error)
      std::rethrow_exception(state.error);
    return std::move(*out);
  }
}

} // namespace testsupport
