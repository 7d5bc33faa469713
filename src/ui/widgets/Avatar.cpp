#include "Avatar.h"

#include <QApplication>
#include <QPainter>

namespace tallowmark {

Avatar::Avatar(const QString &initials, QColor color, double radius, QWidget *parent)
    : QWidget(parent), m_initials(initials), m_color(color), m_radius(radius) {
  setObjectName(QStringLiteral("avatar"));
  setAccessibleName(initials);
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

void Avatar::set(const QString &initials, QColor color) {
  m_initials = initials;
  m_color = color;
  setAccessibleName(initials);
  update();
}

void Avatar::paint(QPainter &p, const QRectF &box, const QString &initials, const QColor &color) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QColor fill = color;
  fill.setAlphaF(0.9);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawEllipse(box);
  QFont f = QApplication::font();
  // 0.7 of the radius in pixels; Qt fonts take points at 96 dpi.
  f.setPointSizeF(box.width() / 2 * 0.7 * 0.75);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignCenter, initials);
  p.restore();
}

void Avatar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF circle(0, 0, m_radius * 2, m_radius * 2);
  paint(p, circle, m_initials, m_color);
  p.setPen(Qt::NoPen);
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
