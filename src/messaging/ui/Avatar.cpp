/*
 * Draws a round avatar with centred initials, either as a fixed-size widget or, through paint(),
 * into a painter supplied by the caller.
 */
#include "Avatar.h"

#include "ChatLayout.h"

#include <QPainter>

namespace tallowmark {

Avatar::Avatar(const QString &initials, const QColor &color, double radius, QWidget *parent)
    : QWidget(parent), m_initials(initials), m_color(color), m_radius(radius) {
  setObjectName(QStringLiteral("avatar"));
  // Rounds the diameter to whole pixels: a radius of 18 gives 36, and 17.3 gives 34.6, which
  // becomes 35.
  const int side = int(radius * 2 + 0.5);
  setFixedSize(side, side);
  setAccessibleName(initials);
}

void Avatar::set(const QString &initials, const QColor &color) {
  m_initials = initials;
  m_color = color;
  setAccessibleName(initials);
  update();
}

void Avatar::paint(QPainter &p, const QRectF &box, const QString &initials, const QColor &color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = color;
  // Replaces whatever alpha the given colour had.
  fill.setAlphaF(0.9);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(box);
  // The font follows the circle, so a box 36 wide gives 18 * 0.7 = 12.6.
  p.setFont(chatFont(box.width() / 2 * 0.7, QFont::DemiBold));
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignCenter, initials);
  p.restore();
}

void Avatar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  paint(p, QRectF(0, 0, m_radius * 2, m_radius * 2), m_initials, m_color);
}

} // namespace tallowmark
