// Layout rules and type sizes every conversation screen shares.
#pragma once

#include <QFont>
#include <QPointF>

class QAbstractScrollArea;
class QPainter;

namespace tallowmark {

// Distance from the end within which a list still counts as being at its end.
inline constexpr int kNearBottomPx = 80;

// True for a list that has no scroll position yet (not laid out), or whose offset is at most
// 80 from its largest offset.
bool isNearBottom(const QAbstractScrollArea *list);
// 0.78 of the available width, at least 120 and at most 560.
double bubbleMaxWidth(double available);

// Lays the text out in at most maxLines lines of the width, the last one cut with an ellipsis
// when text is left over; paints it at origin when a painter is given. Yields the height used.
double paintLines(QPainter *p, const QString &text, const QFont &font, double width, int maxLines,
                  QPointF origin);

} // namespace tallowmark
