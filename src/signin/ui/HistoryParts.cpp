/*
 * Assembles the shared pieces of the history tabs, leaving the caller to add tiles to the returned
 * column and to supply the callbacks.
 */
#include "HistoryParts.h"

#include "RequestIngestPage.h"
#include "ui/widgets/EmptyState.h"

#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tallowmark::history {

QVBoxLayout *column(QWidget *body, const std::optional<LoginRequest> &pending,
                    std::function<void()> onReview) {
  body->setAutoFillBackground(false);
  auto *col = new QVBoxLayout(body);
  col->setContentsMargins(16, 12, 16, 16);
  col->setSpacing(0);
  // Without a pending request there is no banner, and onReview is dropped unused.
  if (pending) {
    col->addWidget(new PendingRequestBanner(*pending, std::move(onReview)));
    col->addSpacing(12);
  }
  return col;
}

QWidget *emptyState(IconKind icon, const QString &title, const QString &text, std::function<void()> onPaste) {
  const RequestIngestAction action = requestIngestAction(Tone::onAccent);
  auto *paste = new QPushButton(action.icon, action.label);
  setButtonKind(paste, ButtonKind::filled);
  paste->setObjectName(QStringLiteral("historyPaste"));
  QObject::connect(paste, &QPushButton::clicked, paste, std::move(onPaste));
  return new EmptyState(icon, title, text, QMargins(24, 24, 24, 24), 48, paste);
}

HistoryTile *detailsTile(HistoryTile::Look look, QWidget *context, QString title, QList<DetailRow> rows) {
  QPointer<QWidget> self(context);
  // The tile keeps its own copy of the rows and only a weak pointer to context, so a late tap does
  // nothing.
  return new HistoryTile(std::move(look), [self, title = std::move(title), rows = std::move(rows)] {
    if (self)
      showDetailsDialog(self, title, rows);
  });
}

void replaceBody(QScrollArea *area, QWidget *body) {
  // The old body must be taken out first, because setWidget() deletes the current widget
  // immediately.
  if (QWidget *old = area->takeWidget())
    old->deleteLater();
  area->setWidget(body);
}

} // namespace tallowmark::history
