// Runs blocking work (hashing, inventories) on the thread pool and awaits it on the UI thread.
#pragma once

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <optional>
#include <type_traits>

namespace tessary {

// Exceptions travel back as data in Outcome and are rethrown after the await, so the caller
// catches the original type.
template <typename F> auto runOnWorker(F work) -> QCoro::Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  struct Outcome {
    // Optional, so R needs no default constructor; for void the bool is a mere placeholder.
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    std::exception_ptr error;
  };
  QFuture<Outcome> future = QtConcurrent::run([work = std::move(work)]() mutable {
    Outcome outcome;
    try {
      if constexpr (std::is_void_v<R>)
        work();
      else
        outcome.value = work();
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
  Outcome outcome = co_await future;
  if (outcome.error)
    std::rethrow_exception(outcome.error);
  // The value is set here, since work either returned one or left an error rethrown above.
  if constexpr (!std::is_void_v<R>)
    co_return std::move(*outcome.value);
}

} // namespace tessary
