// The core's threads for work that a call spreads over several cores (opening a large mailbox)
// and for work that need not hold up the call's answer (syncing a file behind it). Started on
// first use, kept for the life of the process and stopped at shutdown.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace core::util {

class WorkerPool {
public:
  static WorkerPool &instance();

  // Runs work(i) for every i in [0, count): on the calling thread and up to `helpers` threads of
  // the pool. The calling thread takes items too, so a batch finishes however busy (or stopped)
  // the pool is. The work must not throw.
  class Batch {
  public:
    Batch(size_t count, size_t helpers, std::function<void(size_t)> work);
    ~Batch();
    Batch(const Batch &) = delete;
    Batch &operator=(const Batch &) = delete;

    // Takes one item not yet taken and runs it here; false when every item has been taken.
    bool runOne();
    // Runs here what is left and returns once every item is done.
    void finish();

  private:
    struct State {
      std::function<void(size_t)> work;
      size_t count = 0;
      std::atomic<size_t> next{0};
      std::mutex mutex;
      std::condition_variable allDone;
      size_t done = 0;
      bool take(); // one item, if any is left
    };
    std::shared_ptr<State> m_state;
  };

  // Runs the task on a thread of the pool, soon; after stop(), here and now.
  void post(std::function<void()> task);

  // Runs the tasks still queued, then ends and joins the threads. Later work runs on the caller.
  void stop();

private:
  WorkerPool() = default;
  void start(); // the caller holds m_mutex
  void run();
  void offer(size_t helpers, std::function<void()> task);

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_queue;
  std::vector<std::thread> m_threads;
  bool m_stopped = false;
};

} // namespace core::util
