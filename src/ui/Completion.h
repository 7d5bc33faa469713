#pragma once

#include <QVariant>
#include <memory>
#include <qcoro/qcorotask.h>

namespace tallowmark {

// One result that a page, dialog or sheet hands back to the coroutine that opened it. It is
// completed exactly once: by the screen's own action, or with an empty value when the screen goes.
// Held by shared pointer by both the screen and the waiting coroutine; completion is delivered
// through the event loop, so the waiter never resumes inside the screen's own teardown.
class Completion : public QObject {
  Q_OBJECT
public:
  static std::shared_ptr<Completion> create() { return std::make_shared<Completion>(); }
  // Later calls are ignored.
  void complete(const QVariant &result);
  bool isDone() const { return m_done; }
  QVariant result() const { return m_result; }
  // Keep a shared pointer to this object in the waiting frame.
  QCoro::Task<QVariant> wait();

signals:
  void completed(const QVariant &result);

private:
  bool m_done = false;
  bool m_delivered = false;
  QVariant m_result;
};

} // namespace tallowmark
