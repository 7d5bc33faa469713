/*
 * Holds four fixed palettes and a pointer to the one in force, which the TmColors getters read on
 * each call. Switching therefore reaches a widget only when it asks for its colours again. Two
 * helpers turn colours into style sheet text and change their opacity.
 */
#include "Palette.h"

#include <QString>

namespace tallowmark {

namespace {
// Values are matched to the TmPalette fields by position, so a new field in the middle shifts the
// ones after it. The last two fields are left at their defaults, white on the accent and no high
// contrast.
const TmPalette kLight{Brightness::light, kAccent,    0xFFF4F5F7, 0xFFFFFFFF, 0xFFE6E8EC,
                       kAccent,           0xFFECEEF1, 0xFF1A1C20, 0xFF5E6672, 0xFFDADDE2,
                       0xFFD92D20,        0xFF1E9E4A, 0xFFB7791F, 0xFF1F5BC4};
const TmPalette kDark{Brightness::dark, kAccent,    0xFF0E0F12, 0xFF1A1C20, 0xFF2A2C31,
                      kAccent,          0xFF26282D, 0xFFF2F3F5, 0xFF9EA2AB, 0xFF2A2C31,
                      0xFFFF453A,       0xFF34C759, 0xFFFF9F0A, 0xFF78AEFF};

// Black on white and white on black, with the accents darkened or lightened until every text and
// control role stands at seven to one or more against every ground.
const TmPalette kHighContrastLight{Brightness::light, 0xFF0A3A9E, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFF0F0F0,
                                   0xFF0A3A9E,        0xFFF0F0F0, 0xFF000000, 0xFF333333, 0xFF4D4D4D,
                                   0xFF8F0B0B,        0xFF06521F, 0xFF6B4200, 0xFF0A3A9E, 0xFFFFFFFF, true};
// The accent is light here, so the colour on top of it is black instead of the default white.
const TmPalette kHighContrastDark{Brightness::dark, 0xFF9EC1FF, 0xFF000000, 0xFF0D0D0D, 0xFF262626,
                                  0xFF9EC1FF,       0xFF1F1F1F, 0xFFFFFFFF, 0xFFD9D9D9, 0xFFBFBFBF,
                                  0xFFFFA199,       0xFF5EE08A, 0xFFFFC46B, 0xFF9EC1FF, 0xFF000000, true};

// Dark until the first frame is built.
const TmPalette *g_active = &kDark;
} // namespace

const TmPalette &TmPalette::light() {
  return kLight;
}
const TmPalette &TmPalette::dark() {
  return kDark;
}
const TmPalette &TmPalette::highContrastLight() {
  return kHighContrastLight;
}
const TmPalette &TmPalette::highContrastDark() {
  return kHighContrastDark;
}
const TmPalette &TmPalette::of(Brightness b, bool highContrast) {
  if (highContrast)
    return b == Brightness::light ? kHighContrastLight : kHighContrastDark;
  return b == Brightness::light ? kLight : kDark;
}

const TmPalette &TmColors::active() {
  return *g_active;
}
void TmColors::setActive(const TmPalette &palette) {
  // Only brightness and contrast are taken from the argument. The pointer always refers to one of
  // the static palettes, so a temporary may be passed, but its own colours are ignored.
  g_active = &TmPalette::of(palette.brightness, palette.highContrast);
}

QString cssColor(const QColor &c) {
  // The opaque accent becomes "#2c6bed"; at an alpha of 0.5 it becomes "rgba(44,107,237,128)",
  // with alpha on the 0 to 255 scale.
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
