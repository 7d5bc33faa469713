/*
 * Shows the sign-in history as a scrolling column that is rebuilt whole whenever its inputs
 * change. The constructor and setInputs store the events and the pending request, and build()
 * turns them into a new body widget and swaps it in. The tiles take their colour, icon and label
 * from the event's status.
 */
#include "AuthHistoryView.h"

#include "ui/Style.h"

#include "HistoryParts.h"
#include "HistoryTile.h"
#include "base/TimeLabels.h"
#include "signin/HistoryLabels.h"
#include "ui/DetailsDialog.h"
#include "ui/Palette.h"
#include "ui/Theme.h"
#include "ui/widgets/EmptyState.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallowmark {

// There is no default label, so a compiler can warn when a status is added without a colour.
// Pending leaves the switch and takes the accent colour.
QColor authStatusColor(AuthStatus s) {
  switch (s) {
  case AuthStatus::approved:
    return TmColors::online();
  case AuthStatus::denied:
    return TmColors::danger();
  case AuthStatus::failed:
    return TmColors::warning();
  case AuthStatus::pending:
    break;
  }
  return TmColors::accent();
}

// Built like authStatusColor: pending falls out to the hourglass. A new status needs a case in
// both.
IconKind authStatusIcon(AuthStatus s) {
  switch (s) {
  case AuthStatus::approved:
    return IconKind::checkCircle;
  case AuthStatus::denied:
    return IconKind::block;
  case AuthStatus::failed:
    return IconKind::error;
  case AuthStatus::pending:
    break;
  }
  return IconKind::hourglass;
}

AuthHistoryView::AuthHistoryView(QList<AuthEvent> events, std::optional<LoginRequest> pending,
                                 std::function<void()> onReview, std::function<void()> onPaste,
                                 QWidget *parent)
    : QScrollArea(parent), m_events(std::move(events)), m_pending(std::move(pending)),
      m_onReview(std::move(onReview)), m_onPaste(std::move(onPaste)) {
  setScrollsWithFocus(this);
  setObjectName(QStringLiteral("authHistoryView"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  viewport()->setAutoFillBackground(false);
  build();
}

void AuthHistoryView::setInputs(QList<AuthEvent> events, std::optional<LoginRequest> pending) {
  // Equal inputs return early, so a refresh that brings nothing new keeps the present widgets.
  if (events == m_events && pending == m_pending)
    return;
  m_events = std::move(events);
  m_pending = std::move(pending);
  build();
}

void AuthHistoryView::build() {
  m_body = new QWidget;
  auto *col = history::column(m_body, m_pending, m_onReview);
  if (!m_events.isEmpty()) {
    for (const AuthEvent &e : m_events) {
      HistoryTile::Look look;
      look.icon = authStatusIcon(e.status);
      const AuthStatus status = e.status;
      // The colour is passed as a function, so it can be asked for again later instead of being
      // fixed now. It captures a copy of the status, because the event it came from goes away when
      // setInputs replaces the list.
      look.color = [status] { return authStatusColor(status); };
      look.title = e.relyingParty;
      // An event without detail shows its status label here too, and its dialog below gets no
      // "Details" row.
      look.subtitle = e.detail ? *e.detail : authStatusLabel(e.status);
      look.trailingTop = authStatusLabel(e.status);
      look.trailingBelow = fmtListTime(e.time);
      QList<DetailRow> rows{{QStringLiteral("Outcome"), authStatusLabel(e.status)}};
      if (e.detail)
        rows.append({QStringLiteral("Details"), *e.detail});
      rows.append({QStringLiteral("When"), fmtDay(e.time) + QStringLiteral(" · ") + fmtClock(e.time)});
      col->addWidget(history::detailsTile(look, this, e.relyingParty, rows));
    }
  } else {
    col->addWidget(
        history::emptyState(IconKind::verifiedUser, QStringLiteral("No sign-in requests yet"),
                            QStringLiteral("When a website asks you to sign in with Tallowmark, the "
                                           "request and its outcome appear here."),
                            [this] {
                              // Calling an empty std::function throws, so a view made without a
                              // paste handler ignores the button.
                              if (m_onPaste)
                                m_onPaste();
                            }));
  }
  // Takes up the spare height, so a few tiles stay together at the top.
  col->addStretch(1);
  history::replaceBody(this, m_body);
}

} // namespace tallowmark
