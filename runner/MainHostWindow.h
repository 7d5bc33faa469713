// The host's main window around the engine's view.
#pragma once

#include <QMainWindow>
#include <QRect>
#include <QSize>

namespace tallowmark::host {

class HostEngine;

class MainHostWindow : public QMainWindow {
  Q_OBJECT
public:
  static constexpr int kMinWidth = 960;
  static constexpr int kMinHeight = 600;
  static constexpr int kContentWidth = 1200;
  static constexpr int kContentHeight = 820;

  explicit MainHostWindow(QWidget *parent = nullptr);

  // Sets the window up around the engine's view, registers the plugins and serves the host's
  // channels; the order matters: every host handler exists before the application runs.
  void setUp(HostEngine &engine);

private:
  void buildApplicationMenu();
  void centreOnScreen();
};

// The room left around the window for the frame the window manager draws: a title bar above,
// a border at each other side.
inline constexpr int kFrameTop = 40;
inline constexpr int kFrameSide = 8;

// The first size and minimum of the window on a screen with that available area (empty when no
// screen is known): the content size, or what fits.
struct WindowFit {
  QSize minimum;
  QSize size;
};
WindowFit fitWindow(const QRect &available, int menuHeight);

// The handler of "tallowmark/window"; the window is held weakly.
void serveWindowChannel(HostEngine &engine, QWidget *window);

} // namespace tallowmark::host
