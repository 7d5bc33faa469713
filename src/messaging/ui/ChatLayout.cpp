#include "ChatLayout.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>

namespace tallowmark {

bool isNearBottom(const QAbstractScrollArea *list) {
  if (!list)
    return true;
  const QScrollBar *bar = list->verticalScrollBar();
  // A list that was never laid out has the empty range 0..0, so it counts as at its end.
  return !bar || bar->maximum() - bar->value() <= kNearBottomPx;
}

double bubbleMaxWidth(double available) {
  return std::clamp(available * 0.78, 120.0, 560.0);
}

QFont chatFont(double px, QFont::Weight weight, bool italic) {
  QFont f = QApplication::font();
  f.setPointSizeF(px * 0.75);
  f.setWeight(weight);
  f.setItalic(italic);
  return f;
}

// Lays the text out in at most maxLines lines; the last line shown ends with an ellipsis when
// text is left over. Returns the height used, and paints when a painter is given.
double paintLines(QPainter *p, const QString &text, const QFont &font, double width, int maxLines,
                  QPointF origin) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const QFontMetricsF fm(font);
  double y = 0;
  int lines = 0;
  layout.beginLayout();
  QList<std::pair<int, int>> ranges;
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid())
      break;
    line.setLineWidth(width);
    ranges.append({line.textStart(), line.textLength()});
    if (++lines >= maxLines)
      break;
  }
  layout.endLayout();
  for (int i = 0; i < ranges.size(); ++i) {
    QString piece = text.mid(ranges[i].first, ranges[i].second);
    const bool last = i == ranges.size() - 1;
    if (last && ranges[i].first + ranges[i].second < text.size())
      piece = fm.elidedText(piece.trimmed() + QStringLiteral("…"), Qt::ElideRight, width);
    if (p)
      p->drawText(origin + QPointF(0, y + fm.ascent()), piece.trimmed());
    y += fm.lineSpacing();
  }
  return y;
}

} // namespace tallowmark
