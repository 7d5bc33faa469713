// The one request of the window waiting for its review: pasted (or handed on by the identity
// set-up), shown in the history tabs with its review button, and cleared once reviewed. A new
// request replaces the old one; it is not stored.
#pragma once

#include "signin/AuthorizeSheetModel.h"
#include "signin/LoginRequest.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace tallowmark {

class PendingRequest : public QObject {
  Q_OBJECT
public:
  explicit PendingRequest(QObject *parent = nullptr) : QObject(parent) {}

  const std::optional<LoginRequest> &request() const { return m_request; }
  const std::optional<QString> &source() const { return m_source; }
  // The request when it asks for a sign-in, or for a signature.
  std::optional<LoginRequest> authPending() const;
  std::optional<LoginRequest> signPending() const;
  // Names the request as it is now: a later set or clear makes the ticket stale.
  quint64 ticket() const { return m_seq; }

  void set(const LoginRequest &request, const QString &source);
  // Clears the request the ticket names; one set after it stays pending for its own review.
  void clear(quint64 ticket);
  // The end of a sign-in review: the history entry of the outcome, then the request cleared as
  // clear(ticket) does.
  QCoro::Task<void> finishSignIn(LoginRequest request, AuthOutcome outcome, std::optional<QString> source,
                                 quint64 ticket);

signals:
  // After every set and every clear that cleared.
  void changed();

private:
  std::optional<LoginRequest> m_request;
  std::optional<QString> m_source;
  quint64 m_seq = 0;
};

} // namespace tallowmark
