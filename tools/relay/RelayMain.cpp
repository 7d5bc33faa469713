// tallowmark-relay: the fill relay a user runs for their browsers and Tallowmark.
#include "RelayServer.h"
#include "RelayStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

// Returns the exit status 2, so that main() can end with "return usage(...)". The problem, if
// given, is printed ahead of the help.
int usage(const char *problem = nullptr) {
  if (problem)
    std::fprintf(stderr, "tallowmark-relay: %s\n", problem);
  std::fprintf(stderr,
               "usage: tallowmark-relay --db FILE [--cert FILE --key FILE] [--listen ADDRESS] [--port N]\n"
               "                        [--prefix PATH] [--max-items N] [--item-lifetime SECONDS]\n"
               "                        [--max-body BYTES] [--port-file FILE]\n"
               "Serves the fill relay over HTTPS with the certificate chain and key in PEM files. Without\n"
               "them it serves plain HTTP, on a loopback address only (behind a reverse proxy that speaks\n"
               "TLS). Inboxes are kept in the SQLite database FILE. Defaults: --listen 127.0.0.1\n"
               "--port 8443, --max-items 64, --item-lifetime 600, --max-body 98304.\n");
  return 2;
}

// None means the file could not be opened; an empty file gives empty bytes.
std::optional<QByteArray> readFile(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return std::nullopt;
  return f.readAll();
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QString db, cert, key, portFile;
  QHostAddress listen(QHostAddress::LocalHost);
  int port = 8443;
  tallowmark::relay::RelayLimits limits;
  const QStringList args = app.arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString &a = args[i];
    // Every option takes a value, so a last word standing alone, "--help" included, ends in the
    // usage text.
    if (i + 1 >= args.size())
      return usage();
    const QString value = args[++i];
    // Stays true for options that accept any text; the conversions below set it to false when the
    // value does not parse.
    bool ok = true;
    if (a == QLatin1String("--db"))
      db = value;
    else if (a == QLatin1String("--cert"))
      cert = value;
    else if (a == QLatin1String("--key"))
      key = value;
    else if (a == QLatin1String("--port-file"))
      portFile = value;
    else if (a == QLatin1String("--listen"))
      ok = listen.setAddress(value);
    else if (a == QLatin1String("--port"))
      port = value.toInt(&ok);
    else if (a == QLatin1String("--prefix"))
      limits.prefix = value.toUtf8();
    else if (a == QLatin1String("--max-items"))
      limits.maxItems = value.toInt(&ok);
    else if (a == QLatin1String("--item-lifetime"))
      limits.itemLifetime = value.toLongLong(&ok);
    else if (a == QLatin1String("--max-body"))
      limits.maxBody = value.toLongLong(&ok);
    else
      return usage();
    if (!ok)
      return usage(qPrintable("bad value for " + a));
  }
  // The server adds the slash after the prefix itself. "/fill/" becomes "/fill", and "/" becomes
  // empty, which serves the routes at the root.
  while (limits.prefix.endsWith('/'))
    limits.prefix.chop(1);
  if (db.isEmpty())
    return usage("--db is required");
  // Port 0 is let through and leaves the choice to the system. The prefix test relies on the
  // slashes being cut already: a lone "/" is empty by now and passes.
  if (port < 0 || port > 65535 || limits.maxItems < 1 || limits.itemLifetime < 1 || limits.maxBody < 1024 ||
      (!limits.prefix.isEmpty() && !limits.prefix.startsWith('/')))
    return usage("a value is out of range");
  // True when exactly one of the two is given.
  if (cert.isEmpty() != key.isEmpty())
    return usage("--cert and --key go together");
  std::optional<QSslConfiguration> tls;
  if (!cert.isEmpty()) {
    const auto certPem = readFile(cert);
    const auto keyPem = readFile(key);
    const QList<QSslCertificate> chain =
        certPem ? QSslCertificate::fromData(*certPem) : QList<QSslCertificate>();
    QSslKey privateKey;
    // QSslKey has to be told the algorithm and is null when the PEM data does not fit it. So EC is
    // tried first, then RSA, and the first key that parses stays.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
      if (privateKey.isNull() && keyPem)
        privateKey = QSslKey(*keyPem, algorithm);
    }
    if (chain.isEmpty() || privateKey.isNull()) {
      std::fprintf(stderr, "tallowmark-relay: cannot read the certificate %s or the key %s\n",
                   qPrintable(cert), qPrintable(key));
      return 1;
    }
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setLocalCertificateChain(chain);
    c.setPrivateKey(privateKey);
    // Clients are not asked for a certificate; they prove themselves by the signature on each
    // request.
    c.setPeerVerifyMode(QSslSocket::VerifyNone);
    // Setting tls is what makes listen() open a TLS server; left empty, it opens a plain one.
    tls = c;
  } else if (!listen.isLoopback()) {
    return usage("plain HTTP is served on a loopback address only; give --cert and --key");
  }
  try {
    // The server keeps a reference to the store, so the store is declared first and destroyed
    // last. Exceptions from either, such as a port already in use, end in the handler below with
    // status 1.
    tallowmark::relay::RelayStore store(db);
    tallowmark::relay::RelayServer server(store, limits, [] { return QDateTime::currentSecsSinceEpoch(); });
    server.listen(listen, quint16(port), tls);
    // Comes after listen(), as only then is the port known when --port is 0. QSaveFile puts the
    // new file in place at commit(), so a reader never sees a partial one.
    if (!portFile.isEmpty()) {
      QSaveFile f(portFile);
      const QByteArray text = QByteArray::number(server.port()) + '\n';
      if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size() || !f.commit()) {
        std::fprintf(stderr, "tallowmark-relay: cannot write %s\n", qPrintable(portFile));
        return 1;
      }
    }
    std::printf("tallowmark-relay listening on %s://%s:%u%s\n", tls ? "https" : "http",
                qPrintable(listen.toString()), unsigned(server.port()), limits.prefix.constData());
    // Output to a pipe is buffered in blocks; without the flush, a program waiting for this line
    // would not get it while the relay runs.
    std::fflush(stdout);
    return app.exec();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "tallowmark-relay: %s\n", e.what());
    return 1;
  }
}
