// Browser fill figures on loopback (not run by ctest): a harness send reaching the application's
// inbox poll through the test relay, and opening a request and sealing its answer through the
// bridge. Each with an anchor measured in the same run.
//   build/bin/fill_bench [count]
#include "fill/FillEncoding.h"
#include "fill/FillRelayClient.h"
#include "platform/http/HttpClient.h"

#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Operations.h"

#include "FillBenchSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tallowmark::fill;
using fillbench::hb;
using fillbench::run;

namespace {

// Starts waiting at once, but reads the clock only when the inbox answers. The caller starts that
// clock through the pointer when it sends, so both client and sent must outlive the task. Any
// number of items but one throws, as the time would then belong to no single send.
QCoro::Task<double> pollUntilItem(FillRelayClient *client, QElapsedTimer *sent) {
  const QList<InboxItem> items = co_await client->inbox(25);
  if (items.size() != 1)
    throw std::runtime_error("expected one inbox item");
  co_return double(sent->nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // At least 10 samples a figure; an argument that is not a number counts as 0 and gives 10.
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  testsupport::waitFor(ambrel::CoreLib::instance().init());
  QTemporaryDir tmp;

  fillbench::Relay relay(tmp);
  if (!relay.start())
    return 1;
  const QString base = relay.base;
  const QSslConfiguration tls = relay.tls;

  const fillbench::Identity id(tmp);
  const ambrel::GeneratedIdentity &g = id.g;
  const ambrel::FillKeys &keys = id.keys;
  const QByteArray primary = g.primarySecret;
  // The lambda holds its own copy of the key and hands out a copy at each call.
  SecretSource source = [primary]() -> QCoro::Task<QByteArray> { co_return primary; };
  QNetworkAccessManager http;
  platform::http::HttpClient relayHttp;
  FillRelayClient client(QUrl(base), &relayHttp, ffiRelaySigner(source));
  // Registers the inbox key that the sends below address, before the first poll.
  run(client.registerIdentity(std::nullopt, keys.inboxKey));

  const harness::ExtensionKeys ext{harness::randomBytes(32), harness::randomBytes(32)};
  const harness::Bytes grant = harness::randomBytes(16);
  // Fills in r and replySecret for the caller and returns the sealed envelope. The extension keys
  // and the grant stay the same throughout; the request is built anew each time.
  const auto makeRequest = [&](harness::Bytes &replySecret, harness::Request &r) {
    r = fillbench::loginRequest(grant, replySecret);
    return harness::sealRequest(r, ext, hb(keys.inboxKey), hb(keys.idEncPub));
  };

  // Anchor: one signed exchange with an empty inbox (204).
  std::vector<double> anchor, delivered;
  // Runs before anything is sent, while the inbox is still empty, and asks for no wait, so it
  // measures the bare exchange.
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
    const QByteArray body = fillbench::sendBody(r, env);
    QElapsedTimer sent;
    // The poll waits at the relay first; the send goes out 20 ms later and the clock starts then.
    QCoro::Task<double> poll = pollUntilItem(&client, &sent);
    // The callback uses this iteration's locals by reference. They stay alive because waitFor
    // below keeps the iteration open while its event loop runs the timer.
    QTimer::singleShot(20, &app, [&] {
      QNetworkRequest request(sendUrl);
      // This access manager is separate from the client's, so the relay's TLS settings are given
      // with the request itself.
      request.setSslConfiguration(tls);
      request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
      // Started after the request is built, so the figure covers the post and the delivery but not
      // the preparation or the 20 ms delay.
      sent.start();
      QNetworkReply *reply = http.post(request, body);
      // The reply is not awaited: the sample ends with the poll, and the reply deletes itself once
      // finished.
      QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    });
    // Runs the event loop until the poll returns, which also lets the timer fire and the send go
    // out.
    delivered.push_back(testsupport::waitFor(std::move(poll)));
  }
  fillbench::report("anchor: empty inbox exchange (204)", anchor, 58, 3);
  fillbench::report("harness send -> item returned by inbox (long poll)", delivered, 58, 3);

  // Bridge: open a request and seal its answer; anchor: fillRandomKey.
  std::vector<double> bridgeAnchor, openSeal;
  // One approving answer, sealed again for every request below.
  const ambrel::FillDecision ok{QStringLiteral("ok"), std::nullopt, QStringLiteral("alice"), QStringLiteral("pw"),
                                std::nullopt, false};
  for (int i = 0; i < count; ++i) {
    QElapsedTimer t;
    t.start();
    run(ambrel::fill::fillRandomKey());
    bridgeAnchor.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  // The request is sealed before the clock starts, so the sample holds only the application's two
  // calls: opening, then sealing.
  for (int i = 0; i < count; ++i) {
    harness::Bytes replySecret;
    harness::Request r;
    const QString env = QString::fromStdString(makeRequest(replySecret, r));
    // The constructor copies the 32 bytes, so browser does not depend on the storage signPub
    // returned.
    const QByteArray browser = QByteArray(reinterpret_cast<const char *>(ext.signPub().data()), 32);
    QElapsedTimer t;
    t.start();
    const ambrel::OpenedRequest opened =
        run(ambrel::fill::fillOpenRequest(env, browser, g.encryptSecret, systemNowSeconds()));
    // Sealing takes the opened request, so the two calls run in this order and share one sample.
    run(ambrel::fill::fillSealResponse(opened, ok, g.primarySecret, systemNowSeconds()));
    openSeal.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  fillbench::report("anchor: fillRandomKey through the bridge", bridgeAnchor, 58, 3);
  fillbench::report("fillOpenRequest + fillSealResponse through the bridge", openSeal, 58, 3);
  return 0;
}
