#include "Avatar.h"

#include <QPainter>

namespace tallowmark {

Avatar::Avatar(const QString &initials, QColor color, double radius, QWidget *parent)
    : QWidget(parent), m_initials(initials), m_color(color), m_radius(radius) {
  setObjectName(QStringLiteral("avatar"));
  const int side = int(radius * 2 + 2);
  setFixedSize(side, side);
}

void Avatar::setDot(QColor color, double size, std::function<QColor()> ring, double overhang) {
  m_dot = color;
  m_dotSize = size;
  m_ring = std::move(ring);
  m_overhang = overhang;
  update();
}

void Avatar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle(0, 0, m_radius * 2, m_radius * 2);
  p.setPen(Qt::NoPen);
  p.setBrush(m_color);
  p.drawEllipse(circle);
  QFont f = font();
  f.setPointSizeF(m_radius * 0.6);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(circle, Qt::AlignCenter, m_initials);
  if (m_dot) {
    const double ring = 2;
    const QRectF dot(circle.right() - m_dotSize + m_overhang, circle.bottom() - m_dotSize + m_overhang,
                     m_dotSize, m_dotSize);
    p.setBrush(m_ring ? m_ring() : QColor(Qt::white));
    p.drawEllipse(dot);
    p.setBrush(*m_dot);
    p.drawEllipse(dot.adjusted(ring, ring, -ring, -ring));
  }
}

} // namespace tallowmark
