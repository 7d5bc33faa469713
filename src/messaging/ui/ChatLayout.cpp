#include "ChatLayout.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QScrollBar>
#include <QStaticText>
#include <QTextLayout>

#include <algorithm>
#include <vector>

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

namespace {

struct LinesKey {
  QString text, font;
  double width;
  int maxLines;
  bool operator==(const LinesKey &o) const {
    return width == o.width && maxLines == o.maxLines && text == o.text && font == o.font;
  }
};

size_t qHash(const LinesKey &k, size_t seed = 0) {
  return qHashMulti(seed, k.text, k.font, k.width, k.maxLines);
}

// The lines of a text as painted: shaped once, then drawn from their glyphs.
struct Lines {
  std::vector<QStaticText> pieces;
  double ascent = 0, lineSpacing = 0;
};

Lines layOut(const QString &text, const QFont &font, double width, int maxLines) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  const QFontMetricsF fm(font);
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
  Lines out;
  out.ascent = fm.ascent();
  out.lineSpacing = fm.lineSpacing();
  for (int i = 0; i < ranges.size(); ++i) {
    QString piece = text.mid(ranges[i].first, ranges[i].second);
    const bool last = i == ranges.size() - 1;
    if (last && ranges[i].first + ranges[i].second < text.size())
      piece = fm.elidedText(piece.trimmed() + QStringLiteral("…"), Qt::ElideRight, width);
    QStaticText line(piece.trimmed());
    line.setTextFormat(Qt::PlainText);
    line.setPerformanceHint(QStaticText::AggressiveCaching);
    line.prepare(QTransform(), font);
    out.pieces.push_back(std::move(line));
  }
  return out;
}

} // namespace

// Lays the text out in at most maxLines lines; the last line shown ends with an ellipsis when
// text is left over. Returns the height used, and paints when a painter is given. A list paints
// the same few texts in every frame: their lines are kept, and found again by text, font and
// width.
double paintLines(QPainter *p, const QString &text, const QFont &font, double width, int maxLines,
                  QPointF origin) {
  static QHash<LinesKey, Lines> kept;
  constexpr qsizetype kKeptTexts = 2048;
  LinesKey key{text, font.key(), width, maxLines};
  auto it = kept.constFind(key);
  if (it == kept.constEnd()) {
    if (kept.size() >= kKeptTexts)
      kept.clear();
    it = kept.insert(std::move(key), layOut(text, font, width, maxLines));
  }
  const Lines &lines = *it;
  if (p) {
    double y = 0;
    for (const QStaticText &line : lines.pieces) {
      p->drawStaticText(origin + QPointF(0, y), line);
      y += lines.lineSpacing;
    }
  }
  return lines.lineSpacing * double(lines.pieces.size());
}

} // namespace tallowmark
