// tallowmark-testrelay: the test relay as a program, for trying browser fill by hand and for the
// end-to-end tests. Loopback only; it stops by itself.
#include "TestRelay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

namespace {

// QSaveFile writes to a temporary file and renames it in commit(), so a reader polling for the
// path does not find half the text. A short write returns before commit() and leaves the target as
// it was.
bool writeText(const QString &path, const QByteArray &text) {
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

int usage() {
  std::fprintf(stderr, "usage: tallowmark-testrelay [--dir FOLDER] [--port N] [--lifetime SECONDS]\n"
                       "Serves a fill relay on https://127.0.0.1 with a certificate authority made at start.\n"
                       "With --dir it writes FOLDER/port and FOLDER/ca.pem. It stops after the lifetime\n"
                       "(600 s by default).\n");
  return 2;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString dir;
  int port = 0;
  int lifetime = 600;
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString &a = args[i];
    // An option given last without its value matches no branch below and ends in the usage text.
    const bool hasValue = i + 1 < args.size();
    bool ok = true;
    if (a == QLatin1String("--dir") && hasValue)
      dir = args[++i];
    else if (a == QLatin1String("--port") && hasValue)
      port = args[++i].toInt(&ok);
    else if (a == QLatin1String("--lifetime") && hasValue)
      lifetime = args[++i].toInt(&ok);
    else
      return usage();
    // Checked before the cast to quint16, which would turn 70000 into 4464. Port 0 is allowed and
    // is the default.
    if (!ok || port < 0 || port > 65535 || lifetime <= 0)
      return usage();
  }
  tallowmark::testrelay::TestRelay relay{std::chrono::seconds(lifetime)};
  try {
    relay.start(quint16(port));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // Ends the event loop after the same time the relay was given, so the process exits too.
  QTimer::singleShot(std::chrono::seconds(lifetime), &app, &QCoreApplication::quit);
  if (!dir.isEmpty()) {
    QDir().mkpath(dir);
    // The port file comes second, so a script waiting for it finds the certificate already in
    // place.
    if (!writeText(dir + QStringLiteral("/ca.pem"), relay.certificates().authority.toPem()) ||
        !writeText(dir + QStringLiteral("/port"), QByteArray::number(relay.port()) + '\n')) {
      std::fprintf(stderr, "cannot write into %s\n", qPrintable(dir));
      return 1;
    }
  }
  std::printf("tallowmark-testrelay listening on %s for %d s\n", qPrintable(relay.url().toString()), lifetime);
  // Output to a pipe is buffered, and without the flush a waiting reader might not see the line
  // until exit.
  std::fflush(stdout);
  return app.exec();
}
