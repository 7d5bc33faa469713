/*
 * Shortens the text only while painting, so text() and the preferred width still reflect the full
 * string.
 */
#include "OneLineLabel.h"

#include <QPainter>

namespace tallowmark {

OneLineLabel::OneLineLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize OneLineLabel::minimumSizeHint() const {
  // QLabel's own minimum for unwrapped text is its full width, which would stop a layout from
  // narrowing the label enough to shorten it.
  return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 2, QLabel::minimumSizeHint().height()};
}

void OneLineLabel::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(palette().color(foregroundRole()));
  const QRect box = contentsRect();
  p.drawText(box, int(alignment()) | Qt::TextSingleLine,
             fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
}

} // namespace tallowmark
