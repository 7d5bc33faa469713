#include "Completion.h"

#include <QMetaObject>
#include <qcoro/qcorosignal.h>

namespace tallowmark {

void Completion::complete(const QVariant &result) {
  if (m_done)
    return;
  m_done = true;
  m_result = result;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_delivered = true;
        emit completed(m_result);
      },
      Qt::QueuedConnection);
}

QCoro::Task<QVariant> Completion::wait() {
  if (!m_delivered)
    co_await qCoro(this, &Completion::completed);
  // A copy: co_return of a member lvalue moves it out, and the next waiter would get nothing.
  const QVariant result = m_result;
  co_return result;
}

} // namespace tallowmark
