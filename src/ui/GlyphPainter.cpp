#include "ui/GlyphPainter.h"

#include <QPainter>
#include <QPen>
#include <QPixmap>

#include <algorithm>

namespace tallowmark {

GlyphPainter::GlyphPainter(QPainter &p, const QRectF &box, const QColor &color, Fit fit) : m_painter(p) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (fit == Fit::square) {
    const double s = std::min(box.width(), box.height());
    p.translate(box.center() - QPointF(s / 2, s / 2));
    p.scale(s / 24.0, s / 24.0);
  } else {
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
  }
  p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
}

GlyphPainter::~GlyphPainter() {
  m_painter.restore();
}

void GlyphPainter::disc(const QRectF &rect, double width, Qt::PenCapStyle cap) {
  const QColor color = m_painter.pen().color();
  m_painter.setPen(Qt::NoPen);
  m_painter.setBrush(color);
  m_painter.drawEllipse(rect);
  m_painter.setPen(QPen(Qt::white, width, Qt::SolidLine, cap, Qt::RoundJoin));
}

QPainterPath GlyphPainter::shield(double inset) {
  const double left = 4 + inset, right = 20 - inset;
  QPainterPath path;
  path.moveTo(12, 2.5);
  path.lineTo(right, 5.5);
  path.lineTo(right, 11);
  path.cubicTo(right, 16, 16.5 - inset, 19.5, 12, 21.5);
  path.cubicTo(7.5 + inset, 19.5, left, 16, left, 11);
  path.lineTo(left, 5.5);
  path.closeSubpath();
  return path;
}

QIcon GlyphPainter::icon(int size, const std::function<void(QPainter &, const QRectF &)> &paint) {
  QPixmap pm(size * 2, size * 2);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  {
    QPainter p(&pm);
    paint(p, QRectF(0, 0, size, size));
  }
  return QIcon(pm);
}

} // namespace tallowmark
