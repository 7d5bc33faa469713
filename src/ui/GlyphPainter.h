// The painter set-up every drawn glyph of the kit and the screens shares: a 24-unit grid scaled
// into the box, round-capped strokes 2 units wide in the glyph's colour and no fill; the
// painter's state comes back when the GlyphPainter goes. Also the shapes several glyphs draw and
// the icon a glyph makes at twice the resolution.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPainterPath>
#include <QRectF>

#include <functional>

class QPainter;

namespace tallowmark {

class GlyphPainter {
public:
  // How the grid fills the box: centred in its largest square, or stretched to it.
  enum class Fit { square, stretch };

  GlyphPainter(QPainter &p, const QRectF &box, const QColor &color, Fit fit = Fit::square);
  ~GlyphPainter();
  GlyphPainter(const GlyphPainter &) = delete;
  GlyphPainter &operator=(const GlyphPainter &) = delete;

  // A disc filled with the colour; what follows is drawn on it in white `width` strokes.
  void disc(const QRectF &rect, double width, Qt::PenCapStyle cap = Qt::RoundCap);

  // The outline of a shield spanning x 4 to 20 (less `inset` on each side), y 2.5 to 21.5.
  static QPainterPath shield(double inset = 0);
  // An icon of side `size` whose pixmap has twice the pixels; `paint` draws into the logical box.
  static QIcon icon(int size, const std::function<void(QPainter &, const QRectF &)> &paint);
  // An icon drawn afresh at every paint, so colours read inside `paint` follow the palette in
  // force; disabled, it is drawn at lower opacity. It is at most `size` wide (0: any size).
  static QIcon liveIcon(int size, std::function<void(QPainter &, const QRectF &)> paint);

private:
  QPainter &m_painter;
};

} // namespace tallowmark
