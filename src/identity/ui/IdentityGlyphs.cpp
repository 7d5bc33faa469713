/*
 * Draws the icons of the identity screens as vector strokes, and a rotating arc for work in
 * progress. paintIdentityGlyph is the single source of the shapes, used by both the icon maker and
 * GlyphView. The widgets take their colour as a function and call it at each paint, so a changed
 * colour shows at the next repaint without a setter. BusySpinner advances by a timer that runs
 * only while the widget is shown.
 */
#include "IdentityGlyphs.h"

#include "ui/GlyphPainter.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>

namespace tallowmark {

void paintIdentityGlyph(QPainter &p, IdentityGlyph glyph, const QRectF &box, const QColor &color) {
  // The shapes below use fixed coordinates around (12, 12) whatever the size; box is passed only
  // to this object, so fitting them to it rests there.
  const GlyphPainter painter(p, box, color);
  switch (glyph) {
  case IdentityGlyph::add:
    p.drawLine(QPointF(12, 5), QPointF(12, 19));
    p.drawLine(QPointF(5, 12), QPointF(19, 12));
    break;
  case IdentityGlyph::paste:
    p.drawRoundedRect(QRectF(5, 5, 14, 16), 2, 2);
    p.setBrush(color);
    p.drawRoundedRect(QRectF(9, 3, 6, 4), 1, 1);
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(9, 12), QPointF(15, 12));
    p.drawLine(QPointF(9, 16), QPointF(13, 16));
    break;
  case IdentityGlyph::hub: {
    const QPointF c(12, 12);
    const QPointF ends[] = {{12, 3.5}, {20, 16.5}, {4, 16.5}};
    // The spokes go first, so the filled dots cover their ends.
    for (const QPointF &e : ends)
      p.drawLine(c, e);
    p.setBrush(color);
    p.drawEllipse(c, 2.6, 2.6);
    for (const QPointF &e : ends)
      p.drawEllipse(e, 2.0, 2.0);
    break;
  }
  case IdentityGlyph::badge:
    p.drawRoundedRect(QRectF(3, 5, 18, 15), 2.5, 2.5);
    p.drawEllipse(QRectF(6, 9, 5, 5));
    p.drawLine(QPointF(5.5, 17.5), QPointF(11.5, 17.5));
    p.drawLine(QPointF(14, 10), QPointF(18, 10));
    p.drawLine(QPointF(14, 14), QPointF(18, 14));
    p.drawLine(QPointF(10, 3), QPointF(14, 3));
    break;
  case IdentityGlyph::moreVert:
    // Without a pen the dots keep a radius of exactly 2; an outline would add half its width.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (double y : {5.5, 12.0, 18.5})
      p.drawEllipse(QPointF(12, y), 2.0, 2.0);
    break;
  case IdentityGlyph::chevronDown:
    p.drawPolyline(QPolygonF({QPointF(7, 9.5), QPointF(12, 14.5), QPointF(17, 9.5)}));
    break;
  case IdentityGlyph::chevronRight:
    p.drawPolyline(QPolygonF({QPointF(9.5, 7), QPointF(14.5, 12), QPointF(9.5, 17)}));
    break;
  }
}

QIcon identityGlyphIcon(IdentityGlyph glyph, const QColor &color, int size) {
  // The lambda holds references to this call's arguments, so it must not be kept beyond the call.
  return GlyphPainter::icon(
      size, [&](QPainter &p, const QRectF &box) { paintIdentityGlyph(p, glyph, box, color); });
}

GlyphView::GlyphView(IdentityGlyph glyph, int size, std::function<QColor()> color, QWidget *parent)
    : QWidget(parent), m_glyph(glyph), m_color(std::move(color)) {
  setFixedSize(size, size);
}

void GlyphView::setGlyph(IdentityGlyph glyph) {
  m_glyph = glyph;
  update();
}

void GlyphView::paintEvent(QPaintEvent *) {
  QPainter p(this);
  paintIdentityGlyph(p, m_glyph, QRectF(rect()), m_color());
}

BusySpinner::BusySpinner(int size, std::function<QColor()> color, QWidget *parent)
    : QWidget(parent), m_color(std::move(color)) {
  setObjectName(QStringLiteral("busySpinner"));
  setFixedSize(size, size);
  m_timer = new QTimer(this);
  // Each tick turns the arc by 30 degrees, so a full turn takes 12 ticks, or 960 ms.
  m_timer->setInterval(80);
  connect(m_timer, &QTimer::timeout, this, [this] {
    ++m_step;
    update();
  });
}

QIcon BusySpinner::frame(int step, const QColor &color, int size) {
  // Twice the pixels at a device pixel ratio of 2: the drawing still uses coordinates from 0 to
  // size, but stays sharp on dense screens.
  QPixmap pm(size * 2, size * 2);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // A size of 36 gives a stroke of 4, while 16 would give 1.8 and is raised to 2. Insetting the
  // arc by the full width keeps the stroke, half of which lies outside its path, from being cut
  // off.
  const double w = std::max(2.0, size / 9.0);
  p.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
  // Qt counts in sixteenths of a degree, counter-clockwise from three o'clock, so the negative
  // start turns the arc clockwise: step 3 starts at -1440, which is six o'clock. The 270 degree
  // span leaves a quarter open.
  p.drawArc(QRectF(w, w, size - 2 * w, size - 2 * w), -step * 30 * 16, 270 * 16);
  return QIcon(pm);
}

void BusySpinner::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double w = std::max(2.0, width() / 9.0);
  p.setPen(QPen(m_color(), w, Qt::SolidLine, Qt::RoundCap));
  p.drawArc(QRectF(rect()).adjusted(w, w, -w, -w), -m_step * 30 * 16, 270 * 16);
}

void BusySpinner::showEvent(QShowEvent *) {
  m_timer->start();
}

void BusySpinner::hideEvent(QHideEvent *) {
  // m_step is kept, so the arc goes on from the same angle when shown again.
  m_timer->stop();
}

} // namespace tallowmark
