/*
 * Runs queued tasks on one thread per hardware core, started by the first work that arrives. A
 * batch shares a counter of items between its caller and the helpers it queues, and each side
 * takes items until none is left. Stopping lets the threads empty the queue first; after that,
 * posted tasks run on the caller and batches get no helpers.
 */
#include "util/WorkerPool.h"

#include <algorithm>

namespace core::util {

WorkerPool &WorkerPool::instance() {
  // Never destroyed: a call may still finish a batch while the process exits.
  static WorkerPool *pool = new WorkerPool();
  return *pool;
}

void WorkerPool::start() {
  if (!m_threads.empty())
    return;
  // hardware_concurrency may return 0 when the count is unknown; at least one thread must exist to
  // empty the queue.
  const size_t n = std::max(1u, std::thread::hardware_concurrency());
  for (size_t i = 0; i < n; ++i)
    m_threads.emplace_back([this] { run(); });
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait(lock, [&] { return m_stopped || !m_queue.empty(); });
      if (m_queue.empty())
        return; // stopped, and nothing left to run
      task = std::move(m_queue.front());
      m_queue.pop_front();
    }
    task();
  }
}

void WorkerPool::offer(size_t copies, std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    // Dropping the copies loses no work, since the batch's own thread takes every item that no
    // helper does.
    if (m_stopped)
      return;
    start();
    for (size_t i = 0; i < copies; ++i)
      m_queue.push_back(task);
  }
  if (copies == 1)
    m_wake.notify_one();
  else
    m_wake.notify_all();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_stopped) {
      start();
      m_queue.push_back(std::move(task));
      m_wake.notify_one();
      return;
    }
  }
  // Runs after the lock is released, so the task may itself call post without a deadlock.
  task();
}

void WorkerPool::stop() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    // The threads are moved out and joined without the lock, because they need it to take the
    // remaining tasks.
    threads.swap(m_threads);
  }
  m_wake.notify_all();
  for (auto &t : threads)
    t.join();
}

bool WorkerPool::Batch::State::take() {
  const size_t i = next.fetch_add(1);
  if (i >= count)
    return false;
  work(i);
  // Counted under the mutex that finish waits with, so the last item cannot complete unseen
  // between its check and its sleep.
  std::lock_guard lock(mutex);
  if (++done == count)
    allDone.notify_all();
  return true;
}

WorkerPool::Batch::Batch(size_t count, size_t helpers, std::function<void(size_t)> work)
    : m_state(std::make_shared<State>()) {
  m_state->work = std::move(work);
  m_state->count = count;
  // The caller takes items too, so 3 items need at most 2 helpers even if 8 are asked for; 0 or 1
  // item needs none.
  helpers = std::min(helpers, count > 0 ? count - 1 : 0);
  if (helpers > 0) {
    // A helper that comes late finds every item taken and returns; the state outlives it.
    instance().offer(helpers, [state = m_state] {
      while (state->take()) {
      }
    });
  }
}

WorkerPool::Batch::~Batch() {
  finish();
}

bool WorkerPool::Batch::runOne() {
  return m_state->take();
}

void WorkerPool::Batch::finish() {
  while (m_state->take()) {
  }
  std::unique_lock lock(m_state->mutex);
  // Every item is taken by now, but helpers may still be running theirs.
  m_state->allDone.wait(lock, [&] { return m_state->done == m_state->count; });
}

} // namespace core::util
