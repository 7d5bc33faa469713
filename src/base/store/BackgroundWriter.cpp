/*
 * Takes writes from the owning thread, runs them one at a time on a second thread and brings each
 * outcome back. A submit numbers its job and wakes run, which writes with the lock released and
 * leaves a Result; a queued call, or waitIdle if sooner, hands that to handle, which either
 * advances m_genWritten or arms the retry, then resumes the coroutines suspended in saved. m_mutex
 * guards what both threads touch, while the generation counters, waiters and retry state are used
 * without it and so belong to the owning thread.
 */
#include "BackgroundWriter.h"

#include "base/ErrorText.h"
#include "platform/AtomicFile.h"

#include <QDebug>
#include <QMetaObject>

#include <algorithm>
#include <exception>

namespace tallowmark {

namespace {
constexpr int kFirstRetryMs = 1000;
constexpr int kMaxRetryMs = 30000;
} // namespace

// Lives in the frame of the saved coroutine; m_waiters holds a bare pointer to it, valid only
// while that coroutine stays suspended.
struct BackgroundWriter::Waiter {
  BackgroundWriter *writer;
  quint64 gen;
  std::coroutine_handle<> handle;
  QString error;

  bool await_ready() const noexcept { return writer->m_genWritten >= gen; }
  void await_suspend(std::coroutine_handle<> h) {
    handle = h;
    writer->m_waiters.push_back(this);
  }
  void await_resume() const {
    if (!error.isEmpty())
      throw platform::IoError(error.toStdString());
  }
};

BackgroundWriter::BackgroundWriter(QObject *parent) : QObject(parent) {
  m_thread = std::thread([this] { run(); });
}

BackgroundWriter::~BackgroundWriter() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  // run returns only on an empty queue, so the join also waits for the jobs still in line.
  m_cv.notify_all();
  m_thread.join();
}

void BackgroundWriter::setAppend(Append append) {
  std::lock_guard lock(m_mutex);
  m_append = std::move(append);
}

void BackgroundWriter::setRetry(std::function<void()> retry) {
  m_retryFn = std::move(retry);
}

quint64 BackgroundWriter::submitWhole(WholeWrite write) {
  const quint64 gen = ++m_genRequested;
  {
    std::lock_guard lock(m_mutex);
    m_jobs.clear(); // the whole text holds what they held
    m_jobs.push_back(Job{gen, true, std::move(write), {}});
  }
  m_cv.notify_all();
  return gen;
}

quint64 BackgroundWriter::submitAppend(std::string bytes) {
  const quint64 gen = ++m_genRequested;
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(Job{gen, false, {}, std::move(bytes)});
  }
  m_cv.notify_all();
  return gen;
}

void BackgroundWriter::run() {
  std::unique_lock lock(m_mutex);
  bool broken = false; // a failed append may have left a torn piece: only a whole write mends it
  QString brokenBy;    // the failure that broke it, which the appends dropped behind it report
  for (;;) {
    m_cv.wait(lock, [&] { return m_stop || !m_jobs.empty(); });
    if (m_jobs.empty())
      return; // stopping with nothing left to write
    Result result;
    bool whole = m_jobs.front().whole;
    WholeWrite write;
    std::string bytes;
    if (whole) {
      result.gen = m_jobs.front().gen;
      write = std::move(m_jobs.front().write);
      m_jobs.pop_front();
    } else {
      // Appends 4, 5 and 6 waiting together become one write with result.gen 6, which answers for
      // all three since waiters match at or below it.
      while (!m_jobs.empty() && !m_jobs.front().whole) {
        result.gen = m_jobs.front().gen;
        bytes += m_jobs.front().bytes;
        m_jobs.pop_front();
      }
    }
    if (!whole && broken) {
      result.error = brokenBy;
    } else {
      m_busy = true;
      // Copied under the lock, so setAppend can replace m_append during the write.
      Append append = m_append;
      lock.unlock();
      try {
        if (whole)
          write();
        else if (append)
          append(bytes);
      } catch (const std::exception &e) {
        result.error = errorText(e);
        // handle reads an empty error as success, so a failure without text needs one.
        if (result.error.isEmpty())
          result.error = QStringLiteral("write failed");
      } catch (...) {
        result.error = QStringLiteral("write failed");
      }
      // Frees what the callable captured before the lock is taken again.
      write = nullptr;
      lock.lock();
      m_busy = false;
      if (whole)
        broken = !result.error.isEmpty();
      else if (!result.error.isEmpty())
        broken = true;
      if (!result.error.isEmpty())
        brokenBy = result.error;
    }
    if (!result.error.isEmpty()) {
      // Appends made against the failed state are dropped; the retry writes the whole text.
      while (!m_jobs.empty() && !m_jobs.front().whole) {
        // If append 7 fails with 8 and 9 behind it, dropped ends at 9 and handle fails the waiters
        // of all three.
        result.dropped = m_jobs.front().gen;
        m_jobs.pop_front();
      }
    }
    m_results.push_back(result);
    m_cv.notify_all();
    QMetaObject::invokeMethod(
        this,
        [this] {
          std::vector<Result> results;
          {
            std::lock_guard l(m_mutex);
            results.swap(m_results);
          }
          for (const Result &r : results)
            handle(r);
        },
        Qt::QueuedConnection);
  }
}

void BackgroundWriter::handle(const Result &r) {
  if (r.error.isEmpty()) {
    m_genWritten = std::max(m_genWritten, r.gen);
    m_lastError.clear();
    m_retryDelayMs = 0;
    resumeWaiters();
    return;
  }
  const quint64 upTo = std::max(r.gen, r.dropped);
  m_lastError = r.error;
  qDebug().noquote() << "BackgroundWriter: a write failed, trying again:" << r.error;
  // Waiters for these generations hear of the failure; the changes stay unsaved and the whole
  // text is written again.
  std::vector<Waiter *> failed;
  // Waiters leave the list before any is resumed, because a resumed coroutine may call saved again
  // and change m_waiters.
  std::erase_if(m_waiters, [&](Waiter *w) {
    if (w->gen > upTo)
      return false;
    w->error = r.error;
    failed.push_back(w);
    return true;
  });
  // Delays run 1000, 2000, 4000, 8000, 16000, then stay at 30000 until m_retryDelayMs is reset to
  // 0.
  m_retryDelayMs = m_retryDelayMs == 0 ? kFirstRetryMs : std::min(m_retryDelayMs * 2, kMaxRetryMs);
  m_retry.startOnce(m_retryDelayMs, [this] {
    if (hasUnsaved() && m_retryFn)
      m_retryFn();
  });
  for (Waiter *w : failed)
    w->handle.resume();
}

void BackgroundWriter::resumeWaiters() {
  std::vector<Waiter *> ready;
  std::erase_if(m_waiters, [&](Waiter *w) {
    if (w->gen > m_genWritten)
      return false;
    ready.push_back(w);
    return true;
  });
  for (Waiter *w : ready)
    w->handle.resume();
}

QCoro::Task<void> BackgroundWriter::saved() {
  if (m_genWritten >= m_genRequested)
    co_return;
  Waiter w{this, m_genRequested, {}, {}};
  co_await w;
}

bool BackgroundWriter::waitIdle() {
  std::vector<Result> results;
  {
    std::unique_lock lock(m_mutex);
    // A job leaves m_jobs before it is written, so an empty queue alone does not mean idle.
    m_cv.wait(lock, [&] { return m_jobs.empty() && !m_busy; });
    results.swap(m_results);
  }
  for (const Result &r : results)
    handle(r);
  return !hasUnsaved();
}

void BackgroundWriter::dropPending() {
  {
    std::unique_lock lock(m_mutex);
    m_jobs.clear();
    m_cv.wait(lock, [&] { return !m_busy; });
    m_results.clear();
  }
  m_retry.stop();
  m_retryDelayMs = 0;
  // Counts the dropped generations as written, so their waiters resume without an error.
  m_genWritten = m_genRequested;
  m_lastError.clear();
  resumeWaiters();
}

} // namespace tallowmark
