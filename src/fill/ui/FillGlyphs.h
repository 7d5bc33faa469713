// The icons of the fill sheet's buttons, drawn in one stroke colour.
#pragma once

#include <QColor>
#include <QIcon>

namespace tallowmark::fill {

enum class FillGlyph { check, save, plus, eye, eyeOff };

// The glyph on a 36-pixel square; with a step of 0 or more, the busy ring turned by that many
// twelfths instead.
QIcon fillGlyphIcon(FillGlyph glyph, const QColor &color, int step = -1);

} // namespace tallowmark::fill
