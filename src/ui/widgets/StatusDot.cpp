/*
 * Paints a filled circle, with an outline when a ring colour is given.
 */
#include "StatusDot.h"

#include "ui/Theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QRectF>

namespace tallowmark {

StatusDot::StatusDot(QColor color, double size, std::optional<QColor> ring, QWidget *parent)
    : QWidget(parent), m_color(color), m_size(size), m_ring(ring) {
  setObjectName(QStringLiteral("statusDot"));
  // Rounds to the nearest whole size, so 7.5 gives 8.
  setFixedSize(int(size + 0.5), int(size + 0.5));
}

void StatusDot::setColor(QColor color) {
  m_color = color;
  update();
}

void StatusDot::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(m_color);
  if (m_ring) {
    p.setPen(QPen(*m_ring, 2));
    // The pen is 2 wide and centred on the outline. At size 10 the outline spans 1 to 9, so the
    // ring ends exactly at 0 and 10.
    p.drawEllipse(QRectF(1, 1, m_size - 2, m_size - 2));
  } else {
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(0, 0, m_size, m_size));
  }
}

} // namespace tallowmark
