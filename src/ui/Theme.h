#pragma once

#include "Palette.h"

#include <QColor>
#include <QDBusVariant>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <optional>

class QWidget;

namespace tallowmark {

// The toolkit-level theme derived from one palette: the Qt palette (colour scheme) that the
// platform style draws with.
struct TmTheme {
  Brightness brightness;
  QPalette palette;
};

// Built from the given palette (or the standard one of that brightness), never from the palette in
// force.
TmTheme buildTmTheme(Brightness brightness);
TmTheme buildTmTheme(const TmPalette &palette);

struct TextStyle {
  QFont font;
  QColor color;
  // Style sheet declarations for a label: colour, family list, size and weight.
  QString css() const;
  void applyTo(QWidget *w) const;
};

// Monospace text; without a colour it takes the text colour of the palette in force now.
TextStyle monoStyle(double size, std::optional<QColor> color = std::nullopt,
                    std::optional<QFont::Weight> fontWeight = std::nullopt);
QStringList monoFamilies();

// The desktop's light or dark preference and its wish for high contrast. Qt 6.4 has no API for
// them, so they are read from the desktop portal's "org.freedesktop.appearance" "color-scheme"
// and "contrast" over the session bus and followed through its change signal; without a portal
// (or with no preference) the look is light in standard contrast.
class PlatformBrightness : public QObject {
  Q_OBJECT
public:
  static PlatformBrightness &instance();
  Brightness value() const;
  bool highContrast() const;
  // Override the desktop's answers; nullopt goes back to the desktop.
  void setForTesting(std::optional<Brightness> b);
  void setHighContrastForTesting(std::optional<bool> high);

signals:
  void changed();

private:
  PlatformBrightness();
  Q_SLOT void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);
  void setDesktop(Brightness b);

  Brightness m_desktop = Brightness::light;
  std::optional<Brightness> m_forced;
  bool m_desktopHighContrast = false;
  std::optional<bool> m_forcedHighContrast;
};

} // namespace tallowmark
