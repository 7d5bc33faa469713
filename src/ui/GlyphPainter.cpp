/*
 * Sets up a painter so that glyphs can be drawn on a 24 by 24 grid whatever the real box size, and
 * wraps paint functions into icons. A GlyphPainter changes the painter for its own lifetime, and
 * its destructor puts the saved state back. Icons are either painted once into a pixmap or
 * repainted by an engine on each request.
 */
#include "ui/GlyphPainter.h"

#include <QIconEngine>
#include <QPainter>
#include <QPen>
#include <QPixmap>

#include <algorithm>

namespace tallowmark {

GlyphPainter::GlyphPainter(QPainter &p, const QRectF &box, const QColor &color, Fit fit) : m_painter(p) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (fit == Fit::square) {
    // The shorter side sets the scale and the square is centred: a 48 by 24 box gives s = 24 and
    // starts 12 in from the left.
    const double s = std::min(box.width(), box.height());
    p.translate(box.center() - QPointF(s / 2, s / 2));
    p.scale(s / 24.0, s / 24.0);
  } else {
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
  }
  // The width is in grid units and scales with the box: 2 becomes 4 in a box of 48.
  p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
}

GlyphPainter::~GlyphPainter() {
  m_painter.restore();
}

// Takes its colour from the current pen, so it must read that before clearing it. Afterwards the
// pen is white for a mark on the disc, and the brush stays filled.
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

namespace {
class LiveIconEngine : public QIconEngine {
public:
  LiveIconEngine(std::function<void(QPainter &, const QRectF &)> paint, int size)
      : m_paint(std::move(paint)), m_size(size) {}
  void paint(QPainter *p, const QRect &rect, QIcon::Mode mode, QIcon::State) override {
    p->save();
    if (mode == QIcon::Disabled)
      p->setOpacity(p->opacity() * 0.4);
    const QSize s = actualSize(rect.size(), mode, QIcon::Off);
    // Centres the icon in rect: size 24 in a 40 by 40 rect at the origin starts at (8, 8).
    m_paint(*p, QRectF(QRect(QPoint(0, 0), s).translated(rect.center() - QRect(QPoint(0, 0), s).center())));
    p->restore();
  }
  QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override {
    return scaledPixmap(size, mode, state, 1.0);
  }
  QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    // QIcon asks for device pixels and sets the ratio on what it gets back.
    const QSize s = actualSize(size / scale, mode, state);
    // For 48 device pixels at scale 2, s is 24 and the pixmap is 48 again, painted in logical
    // units.
    QPixmap pm(s * scale);
    pm.setDevicePixelRatio(scale);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, QRect(QPoint(0, 0), s), mode, state);
    return pm;
  }
  // Like a drawn pixmap, it shrinks to a smaller box but never grows past its own size.
  QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override {
    // A size of zero or less means no limit, so the icon fills the box.
    if (m_size <= 0)
      return size;
    return size.boundedTo(QSize(m_size, m_size));
  }
  QIconEngine *clone() const override { return new LiveIconEngine(m_paint, m_size); }
  QString key() const override { return QStringLiteral("tmLive"); }

private:
  std::function<void(QPainter &, const QRectF &)> m_paint;
  int m_size;
};
} // namespace

// The function is kept and runs at each paint, so what it captures must outlive the icon and its
// copies.
QIcon GlyphPainter::liveIcon(int size, std::function<void(QPainter &, const QRectF &)> paint) {
  return QIcon(new LiveIconEngine(std::move(paint), size));
}

// Paints once, at double resolution, so later colour changes do not show.
QIcon GlyphPainter::icon(int size, const std::function<void(QPainter &, const QRectF &)> &paint) {
  QPixmap pm(size * 2, size * 2);
  pm.setDevicePixelRatio(2);
  pm.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixmap is copied into the icon.
    QPainter p(&pm);
    paint(p, QRectF(0, 0, size, size));
  }
  return QIcon(pm);
}

} // namespace tallowmark
