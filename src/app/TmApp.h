// The application frame and its root. The frame puts the palette of the settings' mode in force;
// a switch restyles every widget where it stands.
#pragma once

#include "settings/SettingsController.h"
#include "ui/Palette.h"

#include <QWidget>

#include <functional>

namespace tallowmark {

class Navigator;
class NavigatorKey;

Brightness effectiveBrightness(ThemeMode mode);
bool effectiveHighContrast(ContrastMode contrast);
// The palette in force for the settings' modes and the desktop's wishes.
const TmPalette &effectivePalette(ThemeMode mode, ContrastMode contrast);

// The frame around a home element: the navigator (attached to navKey when given), the themes
// built from both palettes and the palette in force for the given mode. A frame may place the
// navigator inside an element of its own (the lock gate), so that every page pushed on it is
// inside that element too.
class TmFrame : public QWidget {
  Q_OBJECT
public:
  static constexpr int kThemeAnimationMs = 200;
  using NavigatorHolder = std::function<QWidget *(Navigator *)>;

  TmFrame(QWidget *home, ThemeMode mode, NavigatorKey *navKey = nullptr, QWidget *parent = nullptr,
          const NavigatorHolder &holder = {}, ContrastMode contrast = ContrastMode::system);

  ThemeMode mode() const { return m_mode; }
  ContrastMode contrast() const { return m_contrast; }
  Navigator *navigator() const { return m_navigator; }
  // Puts the palette of the modes in force: the colour accessors, the Qt palette and the kit's
  // sheet, in every window at once.
  void restyle(ThemeMode mode);
  void restyle(ThemeMode mode, ContrastMode contrast);

protected:
  void paintEvent(QPaintEvent *) override;

private:
  void applyPalette();
  ThemeMode m_mode;
  ContrastMode m_contrast;
  Navigator *m_navigator;
};

TmFrame *themedApp(QWidget *home, ThemeMode mode, NavigatorKey *navKey = nullptr);

// The root of everything the user sees: the lock gate around the navigator, whose root page is
// the update prompt over the main window content, in the theme mode of the settings. Every page
// pushed over the main window is thus behind the lock.
class TmApp : public TmFrame {
  Q_OBJECT
public:
  explicit TmApp(QWidget *parent = nullptr);
  ~TmApp() override;
  ThemeMode shownMode() const { return mode(); }

private:
  void onSettingsChanged();
  void onPlatformBrightnessChanged();
};

} // namespace tallowmark
