#include "MainHostWindow.h"

#include "AboutDialog.h"
#include "BuildInfo.h"
#include "HostEngine.h"
#include "PluginRegistry.h"
#include "TallowmarkUpdaterMenu.h"

#include "platform/MethodChannel.h"

#include <QApplication>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>

#include <algorithm>

namespace tallowmark::host {

MainHostWindow::MainHostWindow(QWidget *parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("mainHostWindow"));
}

void MainHostWindow::setUp(HostEngine &engine) {
  setCentralWidget(engine.view());
  setWindowTitle(QStringLiteral("Tallowmark"));
  buildApplicationMenu();
  // The minimum and the content size are the content area's, below the menu bar.
  const int menuHeight = menuBar()->sizeHint().height();
  QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  // No state restoration: nothing of an earlier session's geometry is read or saved.
  const WindowFit fit = fitWindow(screen ? screen->availableGeometry() : QRect(), menuHeight);
  setMinimumSize(fit.minimum);
  resize(fit.size);
  centreOnScreen();
  RegisterGeneratedPlugins(PluginRegistry::instance(), engine);
  serveWindowChannel(engine, this);
  TallowmarkUpdaterMenu::shared().registerWith(engine);
  TallowmarkUpdaterMenu::shared().setMainMenu(menuBar());
}

void MainHostWindow::buildApplicationMenu() {
  QMenu *appMenu = menuBar()->addMenu(QStringLiteral("Tallowmark"));
  appMenu->setObjectName(QStringLiteral("applicationMenu"));
  QAction *about = appMenu->addAction(QStringLiteral("About Tallowmark"));
  about->setMenuRole(QAction::AboutRole);
  connect(about, &QAction::triggered, this, [this] {
    auto *dialog = new AboutDialog(QString::fromUtf8(hostVersion()), hostBuildNumber());
    dialog->open(this);
  });
  appMenu->addSeparator();
  QAction *quit = appMenu->addAction(QStringLiteral("Quit Tallowmark"));
  quit->setMenuRole(QAction::QuitRole);
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QAction::triggered, this, &QWidget::close);
}

WindowFit fitWindow(const QRect &available, int menuHeight) {
  WindowFit fit{QSize(MainHostWindow::kMinWidth, MainHostWindow::kMinHeight + menuHeight),
                QSize(MainHostWindow::kContentWidth, MainHostWindow::kContentHeight + menuHeight)};
  if (available.isEmpty())
    return fit;
  // The window manager's frame is not known before the window is shown: room is left for it.
  const QSize room(std::max(1, available.width() - 2 * kFrameSide),
                   std::max(1, available.height() - kFrameTop - kFrameSide));
  fit.size = fit.size.boundedTo(room);
  // Large text or a scaled screen can leave less room than the minimum: the minimum gives way
  // (the narrow layout serves small widths).
  fit.minimum = fit.minimum.boundedTo(room);
  return fit;
}

void MainHostWindow::centreOnScreen() {
  QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect avail = screen->availableGeometry();
  QRect frame = geometry();
  frame.moveCenter(avail.center());
  // Never above or left of the available area, where the title bar could not be reached.
  move(std::max(frame.left(), avail.left() + kFrameSide), std::max(frame.top(), avail.top() + kFrameTop));
}

void serveWindowChannel(HostEngine &engine, QWidget *window) {
  QPointer<QWidget> weak(window);
  engine.openChannel(QStringLiteral("tallowmark/window"))
      .setMethodCallHandler([weak](const QString &method, const QVariant &args) -> QCoro::Task<QVariant> {
        if (method != QLatin1String("setTitle") || args.typeId() != QMetaType::QString)
          throw platform::NotImplementedException(method);
        // A window that has gone changes nothing; the call still succeeds.
        if (weak)
          weak->setWindowTitle(args.toString());
        co_return QVariant();
      });
}

} // namespace tallowmark::host
