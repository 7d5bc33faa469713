#include "MainHostWindow.h"

#include "HostEngine.h"
#include "PluginRegistry.h"
#include "TallowmarkUpdaterMenu.h"

#include "platform/MethodChannel.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>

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
  setMinimumSize(kMinWidth, kMinHeight + menuHeight);
  // No state restoration: nothing of an earlier session's geometry is read or saved.
  resize(kContentWidth, kContentHeight + menuHeight);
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
    QMessageBox::about(this, QStringLiteral("About Tallowmark"),
                       QStringLiteral("Tallowmark %1").arg(QApplication::applicationVersion()));
  });
  appMenu->addSeparator();
  QAction *quit = appMenu->addAction(QStringLiteral("Quit Tallowmark"));
  quit->setMenuRole(QAction::QuitRole);
  quit->setShortcut(QKeySequence::Quit);
  connect(quit, &QAction::triggered, this, &QWidget::close);
}

void MainHostWindow::centreOnScreen() {
  QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
  if (!screen)
    return;
  const QRect avail = screen->availableGeometry();
  QRect frame = geometry();
  frame.moveCenter(avail.center());
  move(frame.topLeft());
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
