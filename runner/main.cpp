// The program the user starts: the restart hand-over wait, then the window and the application.
#include "BuildInfo.h"
#include "HostEngine.h"
#include "MainHostWindow.h"
#include "app/AppMain.h"

#include "platform/QuitSignals.h"
#include "platform/SelfUpdateNative.h"

#include <QApplication>
#include <QStyleFactory>
#include <cstdlib>

int main(int argc, char **argv) {
  // Before anything else: a relaunch after an install waits for the process that started it.
  if (!platform::ApplicationRestarter::awaitRestartParentExitIfRequested())
    std::_Exit(78); // no window, no clean-up handlers, nothing written

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tallowmark"));
  QApplication::setApplicationVersion(QString::fromLatin1(tallowmark::host::hostVersion()));
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // Closing the last window ends the process, which releases the instance lock.
  QApplication::setQuitOnLastWindowClosed(true);
  // A logout or Ctrl+C ends the program as a quit does: the quit-time writes still happen.
  platform::quitOnTerminationSignals();

  QStringList entryArgs = QCoreApplication::arguments();
  entryArgs.removeFirst();
  tallowmark::host::HostEngine engine(entryArgs);
  tallowmark::host::MainHostWindow window;
  window.setUp(engine);
  window.show();
  tallowmark::setRootPresenter([&engine](QWidget *root) { engine.present(root); });
  engine.run([](QStringList args) { return tallowmark::main(std::move(args)); });
  app.exec();
  return 0;
}
