#pragma once

#include <QColor>
#include <QRgb>

namespace tallowmark {

enum class Brightness { light, dark };

// The brand blue of the two standard palettes.
inline constexpr QRgb kAccent = 0xFF2C6BED;

struct TmPalette {
  Brightness brightness;
  QRgb accent;
  QRgb background;
  QRgb surface;
  QRgb bubbleIn;
  QRgb bubbleOut;
  QRgb field;
  QRgb textPrimary;
  QRgb textSecondary;
  QRgb divider;
  QRgb danger;
  QRgb online;
  QRgb warning;
  // A web address in text that opens on a click.
  QRgb link;
  // Text and glyphs on the accent or the danger colour.
  QRgb onAccent = 0xFFFFFFFF;
  // Text and controls at seven to one or more against every ground, focus rings of two pixels.
  bool highContrast = false;

  static const TmPalette &light();
  static const TmPalette &dark();
  static const TmPalette &highContrastLight();
  static const TmPalette &highContrastDark();
  static const TmPalette &of(Brightness b, bool highContrast = false);
};

// Every screen reads its colours here, never from the inherited Qt palette.
class TmColors {
public:
  TmColors() = delete;

  static const TmPalette &active();
  // Only the application frame switches the palette in force.
  static void setActive(const TmPalette &palette);

  static QColor accent() { return QColor::fromRgba(active().accent); }
  static QColor onAccent() { return QColor::fromRgba(active().onAccent); }
  static QColor background() { return QColor::fromRgba(active().background); }
  static QColor surface() { return QColor::fromRgba(active().surface); }
  static QColor bubbleIn() { return QColor::fromRgba(active().bubbleIn); }
  static QColor field() { return QColor::fromRgba(active().field); }
  static QColor textPrimary() { return QColor::fromRgba(active().textPrimary); }
  static QColor textSecondary() { return QColor::fromRgba(active().textSecondary); }
  static QColor divider() { return QColor::fromRgba(active().divider); }
  static QColor danger() { return QColor::fromRgba(active().danger); }
  static QColor online() { return QColor::fromRgba(active().online); }
  static QColor warning() { return QColor::fromRgba(active().warning); }
  static QColor link() { return QColor::fromRgba(active().link); }
};

// "#rrggbb" or "rgba(r,g,b,a)" for style sheets.
QString cssColor(const QColor &c);
QColor withAlpha(const QColor &c, double alpha);

} // namespace tallowmark
