/*
 * Draws the icons as vector strokes and fills on a 24-unit grid, so one set of coordinates serves
 * any box size. Callers reach paintIcon by three paths: a pixmap icon in a fixed colour, a live
 * icon that looks its tone up at paint time, and a widget that asks a function for its colour in
 * paintEvent. paintIcon sets the painter up through a GlyphPainter, whose destructor puts the
 * state back, so a case may change pen and brush without undoing it. Shapes are painted in
 * statement order, later ones over earlier ones.
 */
#include "Icons.h"

#include "ui/GlyphPainter.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QIcon>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

namespace tallowmark {

// Coordinates below are grid units with y growing downwards, not pixels of `box`. Arc angles
// follow Qt: 0 at three o'clock, positive counter-clockwise, in sixteenths of a degree for drawArc
// and whole degrees for QPainterPath::arcTo. The switch has no default, so a kind without a case
// would draw nothing.
void paintIcon(QPainter &p, IconKind kind, const QRectF &box, const QColor &color) {
  if (kind == IconKind::none)
    return;
  // Must be a named object that lives to the end of the function: a temporary would restore the
  // painter at once and the shapes would land unscaled.
  GlyphPainter glyph(p, box, color);
  switch (kind) {
  case IconKind::none:
    break;
  case IconKind::checkCircle:
    // After disc() the pen is white, so the tick shows as a light mark on the coloured disc;
    // strokes drawn before it would be covered.
    glyph.disc(QRectF(2, 2, 20, 20), 2.2);
    p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 9)}));
    break;
  case IconKind::error:
    glyph.disc(QRectF(2, 2, 20, 20), 2.2);
    p.drawLine(QPointF(12, 7), QPointF(12, 13));
    // A point takes the shape of the pen's round cap, which makes the dot of the mark as wide as
    // the stroke.
    p.drawPoint(QPointF(12, 16.5));
    break;
  case IconKind::infoOutline:
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawLine(QPointF(12, 11), QPointF(12, 16.5));
    p.drawPoint(QPointF(12, 7.5));
    break;
  case IconKind::warning: {
    QPainterPath tri;
    tri.moveTo(12, 3);
    tri.lineTo(22, 20);
    tri.lineTo(2, 20);
    tri.closeSubpath();
    p.drawPath(tri);
    p.drawLine(QPointF(12, 9), QPointF(12, 14));
    p.drawPoint(QPointF(12, 17));
    break;
  }
  case IconKind::lockOutline: {
    p.drawRoundedRect(QRectF(5, 10.5, 14, 10.5), 2, 2);
    QPainterPath shackle;
    shackle.moveTo(8, 10.5);
    shackle.lineTo(8, 7.5);
    // Continues clockwise from (8, 7.5), the left end of an ellipse centred on (12, 7.5), over the
    // top to (16, 7.5); the legs then end on the body's top edge at y 10.5.
    shackle.arcTo(QRectF(8, 3, 8, 9), 180, -180);
    shackle.lineTo(16, 10.5);
    p.drawPath(shackle);
    p.drawLine(QPointF(12, 14.5), QPointF(12, 17));
    break;
  }
  case IconKind::chatBubbleOutline: {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
    p.drawPath(bubble);
    p.drawPolyline(QPolygonF({QPointF(7, 17), QPointF(7, 21), QPointF(11.5, 17)}));
    break;
  }
  case IconKind::search:
    p.drawEllipse(QRectF(4, 4, 12, 12));
    p.drawLine(QPointF(14.5, 14.5), QPointF(20, 20));
    break;
  case IconKind::close:
    p.drawLine(QPointF(6, 6), QPointF(18, 18));
    p.drawLine(QPointF(18, 6), QPointF(6, 18));
    break;
  case IconKind::copy:
    p.drawRoundedRect(QRectF(8, 8, 12, 13), 2, 2);
    p.drawPolyline(
        QPolygonF({QPointF(5, 16), QPointF(4, 16), QPointF(4, 4), QPointF(15, 4), QPointF(15, 5)}));
    break;
  case IconKind::person:
    p.drawEllipse(QRectF(8, 3.5, 8, 8));
    // The shoulders are the top half of an ellipse centred on (12, 20): from (20, 20) over (12,
    // 13) to (4, 20).
    p.drawArc(QRectF(4, 13, 16, 14), 0, 180 * 16);
    break;
  case IconKind::settings:
    p.drawEllipse(QRectF(9, 9, 6, 6));
    for (int i = 0; i < 8; ++i) {
      // Save and restore keep the turns from adding up. At i = 2 the tooth is turned 90 degrees
      // clockwise and runs from (18, 12) to (21, 12); the ring of radius 6 below joins the inner
      // ends.
      p.save();
      p.translate(12, 12);
      p.rotate(i * 45);
      p.drawLine(QPointF(0, -6), QPointF(0, -9));
      p.restore();
    }
    p.drawEllipse(QRectF(6, 6, 12, 12));
    break;
  case IconKind::home:
    p.drawPolyline(QPolygonF({QPointF(3, 11), QPointF(12, 3.5), QPointF(21, 11)}));
    p.drawPolyline(QPolygonF({QPointF(5.5, 9.5), QPointF(5.5, 20), QPointF(18.5, 20), QPointF(18.5, 9.5)}));
    break;
  case IconKind::key:
    p.drawEllipse(QRectF(3, 8, 8, 8));
    p.drawPolyline(QPolygonF({QPointF(11, 12), QPointF(21, 12), QPointF(21, 15)}));
    p.drawLine(QPointF(17, 12), QPointF(17, 15));
    break;
  case IconKind::people:
    p.drawEllipse(QRectF(4, 5, 7, 7));
    p.drawEllipse(QRectF(13, 5, 7, 7));
    p.drawArc(QRectF(1.5, 14, 11, 10), 0, 180 * 16);
    p.drawArc(QRectF(11.5, 14, 11, 10), 0, 180 * 16);
    break;
  case IconKind::history:
    // Runs clockwise from 200 degrees through 310, ending at 250, which leaves a gap of 50 degrees
    // at the lower left.
    p.drawArc(QRectF(3, 3, 18, 18), 200 * 16, -310 * 16);
    p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
    p.drawPolyline(QPolygonF({QPointF(2.5, 8.5), QPointF(3.7, 12.3), QPointF(7, 10)}));
    break;
  case IconKind::menu:
    for (double y : {6.5, 12.0, 17.5})
      p.drawLine(QPointF(4, y), QPointF(20, y));
    break;
  case IconKind::qrCode:
    for (QPointF at : {QPointF(3, 3), QPointF(14, 3), QPointF(3, 14)}) {
      p.drawRect(QRectF(at, QSizeF(7, 7)));
      // The core is centred in its 7-unit square: 2.5 + 2 + 2.5. fillRect takes the colour
      // directly, so the empty brush set up for outlines does not matter.
      p.fillRect(QRectF(at + QPointF(2.5, 2.5), QSizeF(2, 2)), color);
    }
    p.fillRect(QRectF(14, 14, 3, 3), color);
    p.fillRect(QRectF(18, 18, 3, 3), color);
    p.fillRect(QRectF(18, 14, 3, 2), color);
    p.fillRect(QRectF(14, 19, 2, 2), color);
    break;
  case IconKind::personAdd:
    p.drawEllipse(QRectF(5, 3.5, 8, 8));
    p.drawArc(QRectF(1, 13, 16, 14), 0, 180 * 16);
    p.drawLine(QPointF(19, 7), QPointF(19, 13));
    p.drawLine(QPointF(16, 10), QPointF(22, 10));
    break;
  case IconKind::groupAdd:
    p.drawEllipse(QRectF(3, 5, 6.5, 6.5));
    p.drawEllipse(QRectF(10.5, 5, 6.5, 6.5));
    p.drawArc(QRectF(0.5, 14, 10.5, 10), 0, 180 * 16);
    p.drawArc(QRectF(8.5, 14, 10.5, 10), 0, 180 * 16);
    p.drawLine(QPointF(20.5, 4), QPointF(20.5, 10));
    p.drawLine(QPointF(17.5, 7), QPointF(23.5, 7));
    break;
  case IconKind::hub:
    p.drawEllipse(QRectF(9, 9, 6, 6));
    for (QPointF at : {QPointF(4, 4), QPointF(20, 4), QPointF(4, 20), QPointF(20, 20)}) {
      p.drawEllipse(QRectF(at - QPointF(2, 2), QSizeF(4, 4)));
      // The spoke covers the gap between the circles. For (4, 4) it runs from (5.6, 5.6), just
      // outside the small circle's edge near 5.41, to (9.6, 9.6), just short of the middle
      // circle's edge near 9.88.
      p.drawLine(at + (QPointF(12, 12) - at) * 0.2, QPointF(12, 12) + (at - QPointF(12, 12)) * 0.3);
    }
    break;
  case IconKind::swap:
    p.drawLine(QPointF(4, 8), QPointF(19, 8));
    p.drawPolyline(QPolygonF({QPointF(15, 4), QPointF(19, 8), QPointF(15, 12)}));
    p.drawLine(QPointF(20, 16), QPointF(5, 16));
    p.drawPolyline(QPolygonF({QPointF(9, 12), QPointF(5, 16), QPointF(9, 20)}));
    break;
  case IconKind::pen: {
    QPainterPath body;
    body.moveTo(4, 20);
    body.lineTo(5, 15.5);
    body.lineTo(16, 4.5);
    body.lineTo(19.5, 8);
    body.lineTo(8.5, 19);
    body.closeSubpath();
    p.drawPath(body);
    p.drawLine(QPointF(13.5, 7), QPointF(17, 10.5));
    break;
  }
  case IconKind::verifiedUser:
    p.drawPath(GlyphPainter::shield());
    p.drawPolyline(QPolygonF({QPointF(8.5, 12), QPointF(11, 14.5), QPointF(15.5, 9.5)}));
    break;
  case IconKind::flag:
    p.drawLine(QPointF(5, 3), QPointF(5, 21));
    p.drawPolygon(
        QPolygonF({QPointF(5, 4), QPointF(19, 4), QPointF(16, 8.5), QPointF(19, 13), QPointF(5, 13)}));
    break;
  case IconKind::link:
    p.drawRoundedRect(QRectF(2.5, 8.5, 10, 7), 3.5, 3.5);
    p.drawRoundedRect(QRectF(11.5, 8.5, 10, 7), 3.5, 3.5);
    break;
  case IconKind::chevronRight:
    p.drawPolyline(QPolygonF({QPointF(9.5, 6), QPointF(15.5, 12), QPointF(9.5, 18)}));
    break;
  case IconKind::refresh:
    p.drawArc(QRectF(4, 4, 16, 16), 60 * 16, 280 * 16);
    p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(18.5, 5), QPointF(16.5, 9.5)}));
    break;
  case IconKind::pasteGo:
    p.drawRoundedRect(QRectF(4, 4.5, 13, 16.5), 2, 2);
    p.drawRoundedRect(QRectF(7.5, 2.5, 6, 3.5), 1, 1);
    p.drawLine(QPointF(10, 13), QPointF(21.5, 13));
    p.drawPolyline(QPolygonF({QPointF(18.5, 10), QPointF(21.5, 13), QPointF(18.5, 16)}));
    break;
  case IconKind::settingsFilled: {
    // The wider pen thickens the teeth. They go first, starting at radius 6, so the ring of radius
    // 7 covers their inner ends.
    p.setPen(QPen(color, 3.0, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 8; ++i) {
      p.save();
      p.translate(12, 12);
      p.rotate(i * 45);
      p.drawLine(QPointF(0, -6), QPointF(0, -9));
      p.restore();
    }
    QPainterPath ring;
    // Odd-even filling leaves the inner ellipse empty, so the background shows through the middle.
    ring.setFillRule(Qt::OddEvenFill);
    ring.addEllipse(QRectF(5, 5, 14, 14));
    ring.addEllipse(QRectF(9.5, 9.5, 5, 5));
    // Without the pen the hole keeps its full radius of 2.5; a stroke would eat into it.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(ring);
    break;
  }
  case IconKind::homeFilled:
    p.setBrush(color);
    p.drawPolygon(QPolygonF({QPointF(3, 11.5), QPointF(12, 3.5), QPointF(21, 11.5), QPointF(18.5, 11.5),
                             QPointF(18.5, 20), QPointF(5.5, 20), QPointF(5.5, 11.5)}));
    break;
  case IconKind::chatBubble: {
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(3, 4, 18, 13), 3, 3);
    // The tail begins at y 16, one unit inside the bubble, so the shapes overlap rather than
    // merely touch.
    bubble.moveTo(7, 16);
    bubble.lineTo(7, 21);
    bubble.lineTo(12, 16);
    p.setBrush(color);
    // simplified() merges bubble and tail into one outline. Unmerged, the path's default odd-even
    // rule would count the overlap as outside.
    p.drawPath(bubble.simplified());
    break;
  }
  case IconKind::block:
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawLine(QPointF(6.5, 17.5), QPointF(17.5, 6.5));
    break;
  case IconKind::hourglass:
    p.drawLine(QPointF(6, 3), QPointF(18, 3));
    p.drawLine(QPointF(6, 21), QPointF(18, 21));
    p.drawPolyline(
        QPolygonF({QPointF(7, 3), QPointF(7, 6), QPointF(12, 12), QPointF(7, 18), QPointF(7, 21)}));
    p.drawPolyline(
        QPolygonF({QPointF(17, 3), QPointF(17, 6), QPointF(12, 12), QPointF(17, 18), QPointF(17, 21)}));
    break;
  case IconKind::mail:
    p.drawRoundedRect(QRectF(3, 5, 18, 14), 2, 2);
    p.drawPolyline(QPolygonF({QPointF(3.5, 6), QPointF(12, 13), QPointF(20.5, 6)}));
    break;
  case IconKind::document:
    p.drawPolygon(QPolygonF(
        {QPointF(5, 2.5), QPointF(14, 2.5), QPointF(19, 7.5), QPointF(19, 21.5), QPointF(5, 21.5)}));
    p.drawPolyline(QPolygonF({QPointF(14, 2.5), QPointF(14, 7.5), QPointF(19, 7.5)}));
    p.drawLine(QPointF(8.5, 12.5), QPointF(15.5, 12.5));
    p.drawLine(QPointF(8.5, 16.5), QPointF(15.5, 16.5));
    break;
  case IconKind::payment:
    p.drawRoundedRect(QRectF(2.5, 5.5, 19, 13), 2, 2);
    p.drawLine(QPointF(2.5, 9.5), QPointF(21.5, 9.5));
    p.drawLine(QPointF(6, 15), QPointF(10, 15));
    break;
  case IconKind::download:
    p.drawLine(QPointF(12, 3.5), QPointF(12, 15));
    p.drawPolyline(QPolygonF({QPointF(7, 10.5), QPointF(12, 15.5), QPointF(17, 10.5)}));
    p.drawLine(QPointF(4.5, 20), QPointF(19.5, 20));
    break;
  case IconKind::restart:
    p.drawArc(QRectF(4, 5, 16, 16), 120 * 16, -320 * 16);
    p.drawPolyline(QPolygonF({QPointF(5, 3.5), QPointF(6.5, 9), QPointF(12, 7.5)}));
    break;
  case IconKind::openInNew:
    p.drawPolyline(QPolygonF(
        {QPointF(11, 4.5), QPointF(4.5, 4.5), QPointF(4.5, 19.5), QPointF(19.5, 19.5), QPointF(19.5, 13)}));
    p.drawLine(QPointF(11, 13), QPointF(19.5, 4.5));
    p.drawPolyline(QPolygonF({QPointF(14, 4.5), QPointF(19.5, 4.5), QPointF(19.5, 10)}));
    break;
  case IconKind::check:
    p.drawPolyline(QPolygonF({QPointF(4.5, 12.5), QPointF(9.5, 17.5), QPointF(19.5, 7)}));
    break;
  case IconKind::keyboard:
    p.drawRoundedRect(QRectF(2.5, 6, 19, 12), 2, 2);
    for (int i = 0; i < 5; ++i) {
      p.drawPoint(QPointF(6 + i * 3, 9.5));
      p.drawPoint(QPointF(6 + i * 3, 12));
    }
    p.drawLine(QPointF(8, 15), QPointF(16, 15));
    break;
  case IconKind::gesture: {
    QPainterPath wave;
    wave.moveTo(3, 16);
    wave.cubicTo(6, 4, 9, 4, 10, 12);
    wave.cubicTo(11, 20, 15, 20, 16, 12);
    wave.cubicTo(17, 6, 20, 8, 21, 13);
    p.drawPath(wave);
    p.drawLine(QPointF(3, 20.5), QPointF(21, 20.5));
    break;
  }
  case IconKind::deleteOutline:
    p.drawPolygon(QPolygonF({QPointF(6.5, 7), QPointF(17.5, 7), QPointF(16.5, 21), QPointF(7.5, 21)}));
    p.drawLine(QPointF(4, 7), QPointF(20, 7));
    p.drawPolyline(QPolygonF({QPointF(9.5, 7), QPointF(9.5, 3.5), QPointF(14.5, 3.5), QPointF(14.5, 7)}));
    p.drawLine(QPointF(10.5, 10.5), QPointF(10.5, 17.5));
    p.drawLine(QPointF(13.5, 10.5), QPointF(13.5, 17.5));
    break;
  case IconKind::undo: {
    QPainterPath back;
    back.moveTo(5, 10);
    back.lineTo(15, 10);
    // Turns the line back on itself: control points 6 units to the right of both ends push the
    // curve out to x 19.5.
    back.cubicTo(21, 10, 21, 19, 15, 19);
    back.lineTo(9, 19);
    p.drawPath(back);
    p.drawPolyline(QPolygonF({QPointF(9, 6), QPointF(5, 10), QPointF(9, 14)}));
    break;
  }
  case IconKind::encryption:
    // A shield with a keyhole.
    p.drawPath(GlyphPainter::shield(0.5));
    p.drawEllipse(QPointF(12, 10.5), 2, 2);
    p.drawLine(QPointF(12, 12.5), QPointF(12, 15.5));
    break;
  case IconKind::backup: {
    // A cloud with an arrow going up into it.
    QPainterPath cloud;
    // The outline goes clockwise: left lobe from bottom to top, middle lobe over the top, right
    // lobe from top to bottom. arcTo joins each arc to the last point with a straight line, and
    // closing draws the flat base at y 19.
    cloud.moveTo(7, 19);
    cloud.arcTo(QRectF(2, 10, 9, 9), 270, -180);
    cloud.arcTo(QRectF(6, 4, 12, 12), 160, -150);
    cloud.arcTo(QRectF(14, 9.5, 8, 9.5), 90, -180);
    cloud.closeSubpath();
    p.drawPath(cloud);
    p.drawLine(QPointF(12, 17), QPointF(12, 11));
    p.drawPolyline(QPolygonF({QPointF(9.5, 13.5), QPointF(12, 11), QPointF(14.5, 13.5)}));
    break;
  }
  case IconKind::restore:
    // An arrow turning back around a clock hand.
    p.drawArc(QRectF(4, 3, 17, 17), 190 * 16, -300 * 16);
    p.drawPolyline(QPolygonF({QPointF(1.8, 9), QPointF(4.3, 12.6), QPointF(7.6, 10)}));
    p.drawPolyline(QPolygonF({QPointF(12.5, 7.5), QPointF(12.5, 11.5), QPointF(15.5, 13.5)}));
    break;
  case IconKind::bell: {
    QPainterPath bell;
    bell.moveTo(6.5, 17);
    bell.lineTo(6.5, 11);
    bell.cubicTo(6.5, 7.5, 9, 5, 12, 5);
    bell.cubicTo(15, 5, 17.5, 7.5, 17.5, 11);
    bell.lineTo(17.5, 17);
    p.drawPath(bell);
    p.drawLine(QPointF(4.5, 17), QPointF(19.5, 17));
    p.drawLine(QPointF(12, 3), QPointF(12, 5));
    p.drawArc(QRectF(10, 17.5, 4, 3.5), 180 * 16, 180 * 16);
    break;
  }
  case IconKind::speaker:
    p.drawPolygon(QPolygonF({QPointF(4, 9.5), QPointF(8, 9.5), QPointF(13, 5), QPointF(13, 19),
                             QPointF(8, 14.5), QPointF(4, 14.5)}));
    // Starting at -60 and sweeping 120 keeps the waves even about y 12, the speaker's middle line.
    p.drawArc(QRectF(11, 8.5, 6, 7), -60 * 16, 120 * 16);
    p.drawArc(QRectF(11, 5.5, 10, 13), -60 * 16, 120 * 16);
    break;
  case IconKind::send: {
    QPainterPath plane;
    plane.moveTo(3, 20.5);
    plane.lineTo(21.5, 12);
    plane.lineTo(3, 3.5);
    // From here the outline cuts a notch in to (15, 12), which splits the tail in two; a stroke
    // would narrow it, hence no pen.
    plane.lineTo(3, 10);
    plane.lineTo(15, 12);
    plane.lineTo(3, 14);
    plane.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(plane);
    break;
  }
  case IconKind::arrowBack:
    p.drawLine(QPointF(20, 12), QPointF(4.5, 12));
    p.drawPolyline(QPolygonF({QPointF(11, 5), QPointF(4, 12), QPointF(11, 19)}));
    break;
  case IconKind::image:
    p.drawRoundedRect(QRectF(3.5, 4.5, 17, 15), 2, 2);
    p.drawPolyline(QPolygonF(
        {QPointF(5, 17), QPointF(10, 11.5), QPointF(13.5, 15), QPointF(15.5, 13), QPointF(19, 16.5)}));
    p.drawEllipse(QPointF(15.5, 8.5), 1.5, 1.5);
    break;
  case IconKind::tick:
    p.drawPolyline(QPolygonF({QPointF(5, 12.5), QPointF(9.5, 17), QPointF(19, 7)}));
    break;
  case IconKind::doubleTick:
    p.drawPolyline(QPolygonF({QPointF(1.5, 12.5), QPointF(6, 17), QPointF(15.5, 7)}));
    // The tick glyph moved 2 units right, but its short arm starts at (10.5, 16) instead of (7,
    // 12.5), from where it would cross the first tick's long arm.
    p.drawPolyline(QPolygonF({QPointF(10.5, 16), QPointF(11.5, 17), QPointF(21, 7)}));
    break;
  case IconKind::clock:
    p.drawEllipse(QRectF(4, 4, 16, 16));
    p.drawPolyline(QPolygonF({QPointF(12, 7.5), QPointF(12, 12), QPointF(15, 14)}));
    break;
  case IconKind::alert:
    p.drawEllipse(QRectF(3, 3, 18, 18));
    p.drawLine(QPointF(12, 7.5), QPointF(12, 13));
    p.drawPoint(QPointF(12, 16.5));
    break;
  case IconKind::verified:
    glyph.disc(QRectF(2, 2, 20, 20), 2.4);
    p.drawPolyline(QPolygonF({QPointF(7, 12.5), QPointF(10.5, 16), QPointF(17, 8.5)}));
    break;
  case IconKind::shieldAlert:
    p.drawPath(GlyphPainter::shield());
    p.drawLine(QPointF(12, 7.5), QPointF(12, 12.5));
    p.drawPoint(QPointF(12, 16));
    break;
  case IconKind::trash:
    p.drawRect(QRectF(6.5, 7, 11, 13.5));
    p.drawLine(QPointF(4, 7), QPointF(20, 7));
    p.drawLine(QPointF(9.5, 4), QPointF(14.5, 4));
    p.drawLine(QPointF(10, 10.5), QPointF(10, 17));
    p.drawLine(QPointF(14, 10.5), QPointF(14, 17));
    break;
  case IconKind::add:
    p.drawLine(QPointF(12, 5), QPointF(12, 19));
    p.drawLine(QPointF(5, 12), QPointF(19, 12));
    break;
  case IconKind::paste:
    p.drawRoundedRect(QRectF(5, 5, 14, 16), 2, 2);
    // The brush is on for the clip alone; set earlier it would turn the board's outline into a
    // solid block.
    p.setBrush(color);
    p.drawRoundedRect(QRectF(9, 3, 6, 4), 1, 1);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(9, 12), QPointF(15, 12));
    p.drawLine(QPointF(9, 16), QPointF(13, 16));
    break;
  case IconKind::badge:
    p.drawRoundedRect(QRectF(3, 5, 18, 15), 2.5, 2.5);
    p.drawEllipse(QRectF(6, 9, 5, 5));
    p.drawLine(QPointF(5.5, 17.5), QPointF(11.5, 17.5));
    p.drawLine(QPointF(14, 10), QPointF(18, 10));
    p.drawLine(QPointF(14, 14), QPointF(18, 14));
    p.drawLine(QPointF(10, 3), QPointF(14, 3));
    break;
  case IconKind::moreVert:
    // With the pen off the dots keep a radius of 2; the 2-unit stroke would make it 3.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (double y : {5.5, 12.0, 18.5})
      p.drawEllipse(QPointF(12, y), 2.0, 2.0);
    break;
  case IconKind::chevronDown:
    p.drawPolyline(QPolygonF({QPointF(7, 9.5), QPointF(12, 14.5), QPointF(17, 9.5)}));
    break;
  case IconKind::save:
    p.drawRoundedRect(QRectF(4.5, 4.5, 15, 15), 2, 2);
    p.drawRect(QRectF(8, 4.5, 8, 4.5));
    p.drawRect(QRectF(8, 13.5, 8, 6));
    break;
  case IconKind::visibility:
  case IconKind::visibilityOff: {
    QPainterPath lid;
    lid.moveTo(3, 12);
    // A quadratic curve reaches halfway to its control point, so y 3 gives a lid whose top is at
    // 7.5; the lower lid mirrors it at 16.5.
    lid.quadTo(12, 3, 21, 12);
    lid.quadTo(12, 21, 3, 12);
    p.drawPath(lid);
    p.drawEllipse(QPointF(12, 12), 2.7, 2.7);
    // Both kinds share the eye; the off state adds the slash over it.
    if (kind == IconKind::visibilityOff)
      p.drawLine(QPointF(5, 19), QPointF(19, 5));
    break;
  }
  case IconKind::fingerprint:
    // Ridges as arcs around the centre line, open at the bottom.
    p.drawArc(QRectF(3, 2.5, 18, 18), 25 * 16, 130 * 16);
    p.drawArc(QRectF(6, 6, 12, 12), -20 * 16, 220 * 16);
    p.drawArc(QRectF(9, 9.5, 6, 6), 0, 180 * 16);
    p.drawLine(QPointF(9, 12.5), QPointF(9, 20));
    p.drawLine(QPointF(15, 12.5), QPointF(15, 17));
    p.drawLine(QPointF(12, 13), QPointF(12, 21));
    break;
  }
}

// The colour is painted into the pixmap, so the icon does not follow a palette switch. The lambda
// captures by reference, which holds as long as the drawing happens inside this call.
QIcon makeIcon(IconKind kind, const QColor &color, int size) {
  return GlyphPainter::icon(size, [&](QPainter &p, const QRectF &box) { paintIcon(p, kind, box, color); });
}

// Kind and tone are captured by value because the lambda is kept and run at later paints, after
// this function's arguments are gone. toneColor is called inside it so that the colour is looked
// up anew.
QIcon glyphIcon(IconKind kind, Tone tone, int size) {
  return GlyphPainter::liveIcon(
      size, [kind, tone](QPainter &p, const QRectF &box) { paintIcon(p, kind, box, toneColor(tone)); });
}

// Wraps the tone in a function and hands it to the other constructor, so a tone is resolved at
// paint time too.
IconView::IconView(IconKind kind, double size, Tone tone, QWidget *parent)
    : IconView(
          kind, size, [tone] { return toneColor(tone); }, parent) {}

// `color` must hold a callable: color() and paintEvent call it without a test, and an empty
// std::function throws. The side is rounded to whole pixels, so 20.5 gives 21 and 20.4 gives 20.
IconView::IconView(IconKind kind, double size, std::function<QColor()> color, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_color(std::move(color)) {
  setObjectName(QStringLiteral("icon"));
  setFixedSize(int(size + 0.5), int(size + 0.5));
}

void IconView::setKind(IconKind kind) {
  m_kind = kind;
  update();
}

// The new function must not be empty. A change in what the function returns does not itself
// repaint the view; update() here covers just the swap of the function.
void IconView::setColorSource(std::function<QColor()> color) {
  m_color = std::move(color);
  update();
}

void IconView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  paintIcon(p, m_kind, rect(), m_color());
}

} // namespace tallowmark
