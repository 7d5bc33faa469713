// The Sign-In section: the pending sign-in request on top, then one tile per sign-in event,
// newest first, or the empty state with a paste-request button.
#pragma once

#include "activity/ActivityStore.h"
#include "signin/LoginRequest.h"
#include "ui/Icons.h"

#include <QScrollArea>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tallowmark {

// The colour and icon of a status in the history.
QColor authStatusColor(AuthStatus s);
IconKind authStatusIcon(AuthStatus s);

class AuthHistoryView : public QScrollArea {
  Q_OBJECT
public:
  AuthHistoryView(QList<AuthEvent> events, std::optional<LoginRequest> pending,
                  std::function<void()> onReview, std::function<void()> onPaste, QWidget *parent = nullptr);
  void setInputs(QList<AuthEvent> events, std::optional<LoginRequest> pending);

private:
  void build();
  QList<AuthEvent> m_events;
  std::optional<LoginRequest> m_pending;
  std::function<void()> m_onReview;
  std::function<void()> m_onPaste;
  QWidget *m_body = nullptr;
};

} // namespace tallowmark
