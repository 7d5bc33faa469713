/*
 * Holds one request with its source and a counter that serves as its ticket, so that a review
 * ending late cannot clear a newer request.
 */
#include "PendingRequest.h"

#include "SignInHistory.h"

#include <QPointer>

namespace tallowmark {

std::optional<LoginRequest> PendingRequest::authPending() const {
  if (m_request && !m_request->isSign())
    return m_request;
  return std::nullopt;
}

std::optional<LoginRequest> PendingRequest::signPending() const {
  if (m_request && m_request->isSign())
    return m_request;
  return std::nullopt;
}

void PendingRequest::set(const LoginRequest &request, const QString &source) {
  m_request = request;
  m_source = source;
  ++m_seq;
  emit changed();
}

void PendingRequest::clear(quint64 ticket) {
  // If a review took ticket 4 and another set made it 5, clear(4) changes nothing and emits
  // nothing.
  if (ticket != m_seq)
    return;
  m_request.reset();
  m_source.reset();
  ++m_seq;
  emit changed();
}

QCoro::Task<void> PendingRequest::finishSignIn(LoginRequest request, AuthOutcome outcome,
                                               std::optional<QString> source, quint64 ticket) {
  // The object may be destroyed while the history entry is awaited; the QPointer then reads null.
  QPointer<PendingRequest> self(this);
  co_await recordSignIn(request, outcome, source);
  if (self)
    clear(ticket);
}

} // namespace tallowmark
