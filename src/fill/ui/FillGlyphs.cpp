/*
 * Draws the fill sheet's button icons with a painter on a transparent pixmap, either one of the
 * glyphs or, for a step of 0 or more, a partial ring.
 */
#include "FillGlyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tallowmark::fill {

QIcon fillGlyphIcon(FillGlyph glyph, const QColor &color, int step) {
  QPixmap pm(QSize(36, 36));
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Angles are in sixteenths of a degree and negative ones turn clockwise: step 3 starts at -3 *
  // 30 * 16 = -1440, a quarter turn, and the arc spans 270 degrees.
  if (step >= 0) {
    // The progress ring that stands in for the icon while busy.
    p.drawArc(QRectF(5, 5, 26, 26), -step * 30 * 16, 270 * 16);
    return QIcon(pm);
  }
  switch (glyph) {
  case FillGlyph::check:
    p.drawPolyline(QList<QPointF>{{6.5, 18.5}, {14.5, 26.5}, {29.5, 10}});
    break;
  case FillGlyph::save:
    p.drawRoundedRect(QRectF(7, 7, 22, 22), 3, 3);
    p.drawRect(QRectF(12, 7, 12, 7));
    p.drawRect(QRectF(12, 20, 12, 9));
    break;
  case FillGlyph::plus:
    p.drawLine(QPointF(18, 8), QPointF(18, 28));
    p.drawLine(QPointF(8, 18), QPointF(28, 18));
    break;
  case FillGlyph::eye:
  case FillGlyph::eyeOff: {
    // Two curves between x 5 and 31; they reach y 11.5 and 24.5, halfway to their control points,
    // which leaves room for the pupil from 14 to 22.
    QPainterPath lid;
    lid.moveTo(5, 18);
    lid.quadTo(18, 5, 31, 18);
    lid.quadTo(18, 31, 5, 18);
    p.drawPath(lid);
    p.drawEllipse(QPointF(18, 18), 4, 4);
    if (glyph == FillGlyph::eyeOff)
      p.drawLine(QPointF(8, 28), QPointF(28, 8));
    break;
  }
  }
  return QIcon(pm);
}

} // namespace tallowmark::fill
