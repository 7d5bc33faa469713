/*
 * Measures and paints the text through the same pass, layOut, so the height promised to a parent
 * layout is the height the painted lines take. QLabel supplies the text, font, alignment and
 * margins, while its own layout and painting are bypassed. A change to wrapping or line spacing
 * belongs in layOut, or the two would drift apart.
 */
#include "CodeLabel.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace tallowmark {

CodeLabel::CodeLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Without this flag a parent layout would not ask heightForWidth, and wrapped lines would be cut
  // off.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int CodeLabel::layOut(QTextLayout &layout, int width) const {
  layout.setText(text());
  layout.setFont(font());
  QTextOption option(alignment());
  option.setWrapMode(QTextOption::WrapAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  double y = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // Margins wider than the box make width zero or negative; one pixel still gives each line a
    // width to break at.
    line.setLineWidth(std::max(1, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  // Rounded up, so a total of 40.2 reserves 41 and the last line keeps its lower edge.
  return int(std::ceil(y));
}

int CodeLabel::heightForWidth(int width) const {
  QTextLayout layout;
  const QMargins m = contentsMargins();
  return layOut(layout, width - m.left() - m.right()) + m.top() + m.bottom();
}

QSize CodeLabel::sizeHint() const {
  const QFontMetrics fm(font());
  const QMargins m = contentsMargins();
  // As wide as the whole text on one line; narrower boxes wrap it.
  const int width = fm.horizontalAdvance(text()) + m.left() + m.right() + 1;
  return QSize(width, heightForWidth(width));
}

QSize CodeLabel::minimumSizeHint() const {
  const QFontMetrics fm(font());
  const QMargins m = contentsMargins();
  const int width = fm.horizontalAdvance(QStringLiteral("0000")) + m.left() + m.right();
  return QSize(width, fm.height() + m.top() + m.bottom());
}

void CodeLabel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  QTextLayout layout;
  const QRect box = contentsRect();
  layOut(layout, box.width());
  layout.draw(&p, box.topLeft());
}

} // namespace tallowmark
