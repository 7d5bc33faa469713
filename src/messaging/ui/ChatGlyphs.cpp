/*
 * Draws the chat glyphs as vector shapes in grid coordinates, which a GlyphPainter set up for the
 * target box and colour carries onto the painter. chatGlyphIcon() wraps the same drawing in an
 * icon, so both uses share one set of shapes.
 */
#include "ChatGlyphs.h"

#include "ui/GlyphPainter.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace tallowmark {

void paintChatGlyph(QPainter &p, ChatGlyph glyph, const QRectF &box, const QColor &color) {
  // Must come before any drawing, since the shapes below are given in grid units and not in
  // pixels: in a box 48 wide, one unit of the 24-unit grid spans 2.
  GlyphPainter painter(p, box, color, GlyphPainter::Fit::stretch);
  switch (glyph) {
  // A filled shape, so the outline pen is switched off. It mirrors around y = 12, with the nose at
  // x = 21.5 and the notch reaching in to x = 15.
  case ChatGlyph::send: {
    QPainterPath plane;
    plane.moveTo(3, 20.5);
    plane.lineTo(21.5, 12);
    plane.lineTo(3, 3.5);
    plane.lineTo(3, 10);
    plane.lineTo(15, 12);
    plane.lineTo(3, 14);
    plane.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(plane);
    break;
  }
  case ChatGlyph::back:
    // The shaft ends at 4.5, just short of the head's tip at 4, so its end doesn't stick out past
    // the point.
    p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
    p.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(4, 12), QPointF(11, 19)}));
    break;
  case ChatGlyph::image:
    p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
    p.drawPolyline(QPolygonF(
        {QPointF(5, 17), QPointF(10, 11.5), QPointF(13.5, 15), QPointF(15.5, 13), QPointF(19, 16.5)}));
    p.drawEllipse(QPointF(15.5, 8.5), 1.5, 1.5);
    break;
  case ChatGlyph::tick:
    p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(9.5, 17), QPointF(19, 7)}));
    break;
  case ChatGlyph::doubleTick:
    p.drawPolyline(QPolygonF({QPointF(1.5, 12.5), QPointF(6, 17), QPointF(15.5, 7)}));
    // The same tick moved 5.5 to the right, with its short arm cut to start at (10.5, 16). The
    // full arm would start at (7, 12.5) and cross the first tick.
    p.drawPolyline(QPolygonF({QPointF(10.5, 16), QPointF(11.5, 17), QPointF(21, 7)}));
    break;
  case ChatGlyph::clock:
    p.drawEllipse(QRectF(4, 4, 16, 16));
    // The hands meet at (12, 12), the centre of the circle.
    p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
    break;
  case ChatGlyph::alert:
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
    p.drawPoint(QPointF(12, 16.5));
    break;
  case ChatGlyph::verified:
    painter.disc(QRectF(2, 2, 20, 20), 2.4);
    p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
    break;
  case ChatGlyph::shield:
    p.drawPath(GlyphPainter::shield());
    p.drawLine(QPointF(12, 7.5), QPointF(12, 12.5));
    p.drawPoint(QPointF(12, 16));
    break;
  case ChatGlyph::remove:
    p.drawRect(QRectF(6.5, 7, 11, 13.5));
    p.drawLine(QPointF(4, 7), QPointF(20, 7));
    p.drawLine(QPointF(9.5, 4), QPointF(14.5, 4));
    p.drawLine(QPointF(10, 10.5), QPointF(10, 17));
    p.drawLine(QPointF(14, 10.5), QPointF(14, 17));
    break;
  }
}

QIcon chatGlyphIcon(ChatGlyph glyph, const QColor &color, int size) {
  // The lambda refers to this function's parameters, so it is only valid during the call.
  return GlyphPainter::icon(size,
                            [&](QPainter &p, const QRectF &box) { paintChatGlyph(p, glyph, box, color); });
}

} // namespace tallowmark
