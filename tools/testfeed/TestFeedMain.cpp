// tallowmark-testfeed: serves a folder of feed files over HTTPS on 127.0.0.1 for manual tests.
// Prints its port, writes its certificate authority to the given file and stops by itself.
#include "TestFeedServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: tallowmark-testfeed ROOT CA-FILE [SECONDS]\n");
    return 2;
  }
  const int seconds = args.size() > 3 ? args.at(3).toInt() : 300;
  tessary::testfeed::TestFeedServer server(std::chrono::seconds(seconds > 0 ? seconds : 300));
  server.setRoot(args.at(1));
  QObject::connect(&server, &QObject::destroyed, &app, &QCoreApplication::quit);
  try {
    server.start();
  } catch (const std::exception &error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  QFile ca(args.at(2));
  if (!ca.open(QIODevice::WriteOnly) || ca.write(server.certificates().authority.toPem()) < 0) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(args.at(2)));
    return 1;
  }
  ca.close();
  std::printf("%u\n", server.port());
  std::fflush(stdout);
  QTimer::singleShot(std::chrono::seconds(seconds > 0 ? seconds : 300), &app, &QCoreApplication::quit);
  return app.exec();
}
