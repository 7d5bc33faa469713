#include "Palette.h"

#include <QString>

namespace tallowmark {

namespace {
const TmPalette kLight{Brightness::light, kAccent,    0xFFF4F5F7, 0xFFFFFFFF, 0xFFE6E8EC,
                       kAccent,           0xFFECEEF1, 0xFF1A1C20, 0xFF5E6672, 0xFFDADDE2,
                       0xFFD92D20,        0xFF1E9E4A, 0xFFB7791F, 0xFF1F5BC4};
const TmPalette kDark{Brightness::dark, kAccent,    0xFF0E0F12, 0xFF1A1C20, 0xFF2A2C31,
                      kAccent,          0xFF26282D, 0xFFF2F3F5, 0xFF9EA2AB, 0xFF2A2C31,
                      0xFFFF453A,       0xFF34C759, 0xFFFF9F0A, 0xFF78AEFF};

// Dark until the first frame is built.
const TmPalette *g_active = &kDark;
} // namespace

const TmPalette &TmPalette::light() {
  return kLight;
}
const TmPalette &TmPalette::dark() {
  return kDark;
}

const TmPalette &TmColors::active() {
  return *g_active;
}
void TmColors::setActive(const TmPalette &palette) {
  g_active = palette.brightness == Brightness::light ? &kLight : &kDark;
}

QString cssColor(const QColor &c) {
  if (c.alpha() == 255)
    return c.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QColor withAlpha(const QColor &c, double alpha) {
  QColor out = c;
  out.setAlphaF(float(alpha));
  return out;
}

} // namespace tallowmark
