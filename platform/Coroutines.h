// Small coroutine tools: a queue of waiters, a lock that runs operations one after another, and
// a result that several waiters share. All live on the UI thread.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tallowmark {

// Resumes a waiting coroutine from the event loop rather than from inside the caller, so a long
// queue never grows the stack. Without an application object (a tool, a test's teardown) it
// resumes at once.
inline void resumeLater(std::coroutine_handle<> handle) {
  if (QCoreApplication *app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [handle] { handle.resume(); }, Qt::QueuedConnection);
  else
    handle.resume();
}

// Coroutines waiting for something another coroutine announces.
class WaitQueue {
public:
  struct Awaiter {
    WaitQueue &queue;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { queue.m_waiters.push_back(handle); }
    void await_resume() const noexcept {}
  };

  Awaiter wait() { return Awaiter{*this}; }
  bool empty() const { return m_waiters.empty(); }
  void wakeOne() {
    auto next = m_waiters.front();
    m_waiters.pop_front();
    resumeLater(next);
  }
  void wakeAll() {
    while (!m_waiters.empty())
      wakeOne();
  }

private:
  std::deque<std::coroutine_handle<>> m_waiters;
};

// First come, first served. The lock passes straight to the next waiter on unlock, so nobody can
// slip in between.
class AsyncLock {
public:
  struct Awaiter {
    AsyncLock &lock;
    bool await_ready() {
      if (lock.m_locked)
        return false;
      lock.m_locked = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> handle) { lock.m_waiters.wait().await_suspend(handle); }
    void await_resume() {}
  };

  Awaiter lock() { return Awaiter{*this}; }

  void unlock() {
    if (m_waiters.empty())
      m_locked = false;
    else
      m_waiters.wakeOne();
  }

  bool locked() const { return m_locked; }

private:
  bool m_locked = false;
  WaitQueue m_waiters;
};

// Unlocks when it goes out of scope, also when the operation throws.
class AsyncLockGuard {
public:
  explicit AsyncLockGuard(AsyncLock &lock) : m_lock(lock) {}
  ~AsyncLockGuard() { m_lock.unlock(); }
  AsyncLockGuard(const AsyncLockGuard &) = delete;
  AsyncLockGuard &operator=(const AsyncLockGuard &) = delete;

private:
  AsyncLock &m_lock;
};

// The outcome of one operation in flight, awaited by everybody who asked for the same thing.
template <typename T> class SharedOutcome {
public:
  struct Awaiter {
    std::shared_ptr<SharedOutcome> outcome;
    bool await_ready() const { return outcome->m_value.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { outcome->m_waiters.push_back(handle); }
    T await_resume() const { return *outcome->m_value; }
  };

  void set(T value) {
    m_value = std::move(value);
    auto waiters = std::exchange(m_waiters, {});
    for (auto handle : waiters)
      resumeLater(handle);
  }

  bool ready() const { return m_value.has_value(); }

private:
  std::optional<T> m_value;
  std::vector<std::coroutine_handle<>> m_waiters;
};

template <typename T>
typename SharedOutcome<T>::Awaiter awaitShared(std::shared_ptr<SharedOutcome<T>> outcome) {
  return typename SharedOutcome<T>::Awaiter{std::move(outcome)};
}

} // namespace tallowmark
