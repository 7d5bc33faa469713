// The writes of one store, on a thread of their own, one after another. Each submitted write
// is a generation; a store's change completes once its generation is written (`saved`). Two
// kinds of write: a whole text, which makes every write still waiting pointless (it holds
// their changes too), and an append, which waits in line; appends waiting together go out as
// one write and one sync. A failed write drops the appends waiting behind it (they were made
// against a file that now may end in a torn piece) and, after a back-off of 1 s doubling to
// 30 s, asks the store to write its whole text again.
#pragma once

#include "platform/Timer.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <coroutine>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tallowmark {

class BackgroundWriter : public QObject {
  Q_OBJECT
public:
  // Runs on the writer thread; a throw is a failed write, its text the error.
  using WholeWrite = std::function<void()>;
  using Append = std::function<void(const std::string &bytes)>;

  explicit BackgroundWriter(QObject *parent = nullptr);
  ~BackgroundWriter() override;

  // How appends are written (one call per group of waiting appends).
  void setAppend(Append append);
  // Called on this object's thread when a failed write's back-off has passed.
  void setRetry(std::function<void()> retry);

  quint64 submitWhole(WholeWrite write);
  quint64 submitAppend(std::string bytes);
  // Forgets every write still waiting (a load replaces what they held) and waits for the one
  // running. Everything submitted so far counts as handled.
  void dropPending();

  bool hasUnsaved() const { return m_genWritten < m_genRequested; }
  quint64 requested() const { return m_genRequested; }
  QString lastError() const { return m_lastError; }
  // Completes once every generation submitted so far is written; throws platform::IoError
  // when the write of one of them failed.
  QCoro::Task<void> saved();
  // Waits on the calling thread until the writer is idle and takes in its results. True when
  // everything submitted is written.
  bool waitIdle();

private:
  struct Job {
    quint64 gen;
    bool whole;
    WholeWrite write;
    std::string bytes;
  };
  struct Result {
    quint64 gen = 0;
    quint64 dropped = 0; // newest generation dropped behind a failure
    QString error;
  };
  struct Waiter;

  void run();
  void handle(const Result &r);
  void resumeWaiters();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Job> m_jobs;
  bool m_busy = false;
  bool m_stop = false;
  std::vector<Result> m_results; // not yet taken in by the owning thread
  Append m_append;

  quint64 m_genRequested = 0;
  quint64 m_genWritten = 0;
  QString m_lastError;
  Timer m_retry;
  int m_retryDelayMs = 0;
  std::function<void()> m_retryFn;
  std::vector<Waiter *> m_waiters;
  std::thread m_thread;
};

} // namespace tallowmark
