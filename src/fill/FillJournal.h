// The history of browser requests: one sign-in history entry per request id.
#pragma once

#include "activity/ActivityStore.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace tallowmark::fill {

class FillJournal {
public:
  virtual ~FillJournal() = default;
  virtual QCoro::Task<void> add(QString label, QString requestId, QString origin, QString state, QString site,
                                AuthStatus status) = 0;
  // Replaces the state (the detail's last part) and the status of the request's entry.
  virtual QCoro::Task<void> update(QString requestId, QString state, AuthStatus status) = 0;
};

// Over ActivityStore's sign-in history.
class ActivityFillJournal : public FillJournal {
public:
  QCoro::Task<void> add(QString label, QString requestId, QString origin, QString state, QString site,
                        AuthStatus status) override;
  QCoro::Task<void> update(QString requestId, QString state, AuthStatus status) override;

  // "Browser", the label, the origin (left out when empty) and the state, joined with " · ".
  static QString detail(const QString &label, const QString &origin, const QString &state);
};

} // namespace tallowmark::fill
