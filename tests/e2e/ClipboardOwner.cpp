// Holds a text on the X clipboard as a desktop program does after "Copy": it owns the selection
// and answers every reader until it is killed, its stdin closes or its lifetime ends.
//   tm_clipboard_owner <seconds> <text>
#include <QClipboard>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
  QGuiApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: tm_clipboard_owner <seconds> <text>\n");
    return 2;
  }
  QTimer::singleShot(std::atoi(argv[1]) * 1000, &app, &QCoreApplication::quit);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
      app.quit();
  });
  QGuiApplication::clipboard()->setText(QString::fromUtf8(argv[2]));
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
