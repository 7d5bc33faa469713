// What both history tabs are built from: the column under the pending request, the empty state
// with the paste action, a tile that opens its details, and the swap to a newly built column.
#pragma once

#include "HistoryTile.h"
#include "signin/LoginRequest.h"
#include "ui/DetailsDialog.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tallowmark::history {

// The tab's column on `body`; the pending request's banner first when there is one.
QVBoxLayout *column(QWidget *body, const std::optional<LoginRequest> &pending,
                    std::function<void()> onReview);
// The empty tab: its text and the action that takes a pasted request.
QWidget *emptyState(IconKind icon, const QString &title, const QString &text, std::function<void()> onPaste);
// A tile whose tap shows `rows` under `title` over `context`, while it still exists.
HistoryTile *detailsTile(HistoryTile::Look look, QWidget *context, QString title, QList<DetailRow> rows);
// Shows `body` in the area; the old content may hold the button whose click led here, so it goes
// on the next turn.
void replaceBody(QScrollArea *area, QWidget *body);

} // namespace tallowmark::history
