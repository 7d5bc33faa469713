// Browser fill figures on loopback (not run by ctest): a harness send reaching the application's
// inbox poll through the test relay, and opening a request and sealing its answer through the
// bridge. Each with an anchor measured in the same run.
//   build/bin/fill_bench [count]
#include "fill/FillEncoding.h"
#include "fill/FillRelayClient.h"

#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Operations.h"

#include "HarnessMessages.h"
#include "WaitFor.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tallowmark::fill;

namespace {

template <typename T> T run(QCoro::Task<T> task) {
  return testsupport::waitFor(std::move(task));
}

harness::Bytes hb(const QByteArray &b) {
  return harness::Bytes(b.begin(), b.end());
}

void report(const char *what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-58s n=%zu median %.3f ms  p95 %.3f ms  min %.3f ms\n", what, ms.size(), ms[ms.size() / 2],
              ms[ms.size() * 95 / 100], ms.front());
}

QCoro::Task<double> pollUntilItem(FillRelayClient *client, QElapsedTimer *sent) {
  const QList<InboxItem> items = co_await client->inbox(25);
  if (items.size() != 1)
    throw std::runtime_error("expected one inbox item");
  co_return double(sent->nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  testsupport::waitFor(ambrel::CoreLib::instance().init());
  QTemporaryDir tmp;

  QProcess relayProcess;
  relayProcess.start(QStringLiteral(TM_TESTRELAY), {QStringLiteral("--dir"), tmp.filePath(QStringLiteral("relay")),
                                                    QStringLiteral("--lifetime"), QStringLiteral("600")});
  if (!relayProcess.waitForReadyRead(20000))
    return 1;
  QFile portFile(tmp.filePath(QStringLiteral("relay/port")));
  if (!portFile.open(QIODevice::ReadOnly))
    return 1;
  const QString base = QStringLiteral("https://127.0.0.1:%1").arg(QString::fromLatin1(portFile.readAll().trimmed()));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.addCaCertificates(QSslCertificate::fromPath(tmp.filePath(QStringLiteral("relay/ca.pem")), QSsl::Pem));
  FillRelayClient::setTlsConfigurationForTesting(tls);

  const QString folder = tmp.filePath(QStringLiteral("id"));
  const ambrel::GeneratedIdentity g = run(ambrel::identity::generateIdentity(folder));
  const ambrel::FillKeys keys = run(ambrel::fill::fillIdentityKeys(folder, g.primarySecret, g.encryptSecret));
  const QByteArray primary = g.primarySecret;
  SecretSource source = [primary]() -> QCoro::Task<QByteArray> { co_return primary; };
  QNetworkAccessManager http;
  FillRelayClient client(QUrl(base), &http, ffiRelaySigner(source));
  run(client.registerIdentity(std::nullopt, keys.inboxKey));

  const harness::ExtensionKeys ext{harness::randomBytes(32), harness::randomBytes(32)};
  const harness::Bytes grant = harness::randomBytes(16);
  const auto makeRequest = [&](harness::Bytes &replySecret, harness::Request &r) {
    replySecret = harness::randomBytes(32);
    r.req = harness::randomBytes(16);
    r.grant = grant;
    r.reply = harness::x25519Public(replySecret);
    r.origin = r.origin2 = r.origin3 = "https://login.example.com";
    r.rpId = "example.com";
    r.title = "Example";
    r.code = "42-17";
    r.codes = {"08-93", "42-17", "61-25"};
    r.iat = uint64_t(systemNowSeconds());
    r.exp = r.iat + 120;
    return harness::sealRequest(r, ext, hb(keys.inboxKey), hb(keys.idEncPub));
  };

  // Anchor: one signed exchange with an empty inbox (204).
  std::vector<double> anchor, delivered;
  for (int i = 0; i < count; ++i) {
    QElapsedTimer t;
    t.start();
    run(client.inbox(0));
    anchor.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  const QUrl sendUrl(base + QStringLiteral("/v1/send/") + b64u(keys.inboxKey));
  for (int i = 0; i < count; ++i) {
    harness::Bytes replySecret;
    harness::Request r;
    const std::string env = makeRequest(replySecret, r);
    const QByteArray body = QByteArray::fromStdString(
        nlohmann::json{{"kind", "request"}, {"reqId", harness::b64u(r.req)}, {"env", env}}.dump());
    QElapsedTimer sent;
    // The poll waits at the relay first; the send goes out 20 ms later and the clock starts then.
    QCoro::Task<double> poll = pollUntilItem(&client, &sent);
    QTimer::singleShot(20, &app, [&] {
      QNetworkRequest request(sendUrl);
      request.setSslConfiguration(tls);
      request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
      sent.start();
      QNetworkReply *reply = http.post(request, body);
      QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    });
    delivered.push_back(testsupport::waitFor(std::move(poll)));
  }
  report("anchor: empty inbox exchange (204)", anchor);
  report("harness send -> item returned by inbox (long poll)", delivered);

  // Bridge: open a request and seal its answer; anchor: fillRandomKey.
  std::vector<double> bridgeAnchor, openSeal;
  const ambrel::FillDecision ok{QStringLiteral("ok"), std::nullopt, QStringLiteral("alice"), QStringLiteral("pw"),
                                std::nullopt, false};
  for (int i = 0; i < count; ++i) {
    QElapsedTimer t;
    t.start();
    run(ambrel::fill::fillRandomKey());
    bridgeAnchor.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  for (int i = 0; i < count; ++i) {
    harness::Bytes replySecret;
    harness::Request r;
    const QString env = QString::fromStdString(makeRequest(replySecret, r));
    const QByteArray browser = QByteArray(reinterpret_cast<const char *>(ext.signPub().data()), 32);
    QElapsedTimer t;
    t.start();
    const ambrel::OpenedRequest opened =
        run(ambrel::fill::fillOpenRequest(env, browser, g.encryptSecret, systemNowSeconds()));
    run(ambrel::fill::fillSealResponse(opened, ok, g.primarySecret, systemNowSeconds()));
    openSeal.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  report("anchor: fillRandomKey through the bridge", bridgeAnchor);
  report("fillOpenRequest + fillSealResponse through the bridge", openSeal);
  relayProcess.kill();
  relayProcess.waitForFinished(5000);
  return 0;
}
