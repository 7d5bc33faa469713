// Browser fill requests end to end on loopback (not run by ctest): a harness send reaching the
// fill sheet on screen, and Approve reaching the harness as an opened answer. The test relay runs
// as its own process; the application's long poll waits at the relay before each send.
//   QT_QPA_PLATFORM=offscreen build/bin/fill_request_bench [count]
#include "fill/BrowserRegistry.h"
#include "fill/FillEncoding.h"
#include "fill/FillRelayClient.h"
#include "fill/FillRequests.h"
#include "fill/FillSheetModel.h"
#include "fill/VaultStore.h"
#include "fill/ui/FillSheet.h"
#include "fill/ui/SheetFillDecider.h"
#include "platform/http/HttpClient.h"

#include "activity/ActivityStore.h"
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/Operations.h"
#include "lock/ConfirmActionAuth.h"
#include "platform/Preferences.h"

#include "FillBenchSupport.h"
#include "PrivateHome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tallowmark;
using namespace tallowmark::fill;
using fillbench::hb;
using fillbench::run;

namespace {

// Takes the secret by value, so it is copied into the coroutine's own frame. The lambdas and
// members below call this instead of being coroutines themselves, and the task stays valid even if
// the closure that made it is gone.
QCoro::Task<QByteArray> secretOf(QByteArray secret) {
  co_return secret;
}
QCoro::Task<ambrel::FillKeys> keysOf(ambrel::FillKeys keys) {
  co_return keys;
}
QCoro::Task<bool> yes() {
  co_return true;
}

// Answers each call with a fresh task over the same two stored secrets, so no prompt or unlock
// step adds to the measured times.
class FixedSecrets : public FillSecrets {
public:
  FixedSecrets(QByteArray p, QByteArray e) : m_p(std::move(p)), m_e(std::move(e)) {}
  QCoro::Task<QByteArray> primary() override { return secretOf(m_p); }
  QCoro::Task<QByteArray> encrypt() override { return secretOf(m_e); }

private:
  QByteArray m_p, m_e;
};

// The application's side of one relay: one long poll after another, items to the handling. When
// `sent` runs, the time from the send until the item is in the application's hands is noted.
QCoro::Task<void> pollForever(FillRelayClient *client, FillRequests *requests, FillVault vault, QString relay,
                              bool *stop, const QElapsedTimer *sent, std::vector<double> *arrived) {
  // The flag is read only between polls, so setting it does not cut short a poll that is already
  // waiting.
  while (!*stop) {
    const QList<InboxItem> items = co_await client->inbox(25);
    // The clock is invalid until the first send starts it, and an empty answer leaves no entry. A
    // batch gives one entry however many items it holds, which keeps the entries in step with the
    // sends as long as each send arrives alone.
    if (!items.isEmpty() && sent->isValid())
      arrived->push_back(double(sent->nsecsElapsed()) / 1e6);
    for (const InboxItem &item : items) {
      const InboxItem one = item;
      // Awaited one by one: the next item, and the next poll, start only after this call has
      // completed.
      co_await requests->onRequest(vault, relay, one);
    }
  }
}

// Finds a sheet among the top-level widgets, or gives null so that the caller can keep asking. The
// test of done() passes over a sheet from an earlier round that was answered but is still visible.
FillSheet *shownSheet() {
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (auto *s = qobject_cast<FillSheet *>(w); s && s->isVisible() && !s->model()->done())
      return s;
  }
  return nullptr;
}

} // namespace

// Exit codes tell where a run broke off: 1 the relay did not start, 2 no sheet within 20 seconds,
// 3 no usable answer, 4 an answer other than "ok".
int main(int argc, char **argv) {
  testsupport::usePrivateHome();
  QApplication app(argc, argv);
  // At least 10 rounds: "3" gives 10, and so does text that is no number, since atoi turns it into
  // 0. Without an argument it is 50.
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 50;
  platform::Preferences::instance().setStorageDirForTesting(
      testsupport::privateHome().filePath(QStringLiteral("prefs")));
  run(ambrel::CoreLib::instance().init());
  run(ActivityStore::instance().load());
  QTemporaryDir tmp;

  fillbench::Relay relay(tmp);
  if (!relay.start())
    return 1;
  // The relay's base has no slash at its end; the paths below, such as v1/send/, are appended
  // directly and need this one.
  const QString base = relay.base + QStringLiteral("/");
  const QSslConfiguration tls = relay.tls;

  const fillbench::Identity id(tmp);
  const QString &folder = id.folder;
  const ambrel::GeneratedIdentity &g = id.g;
  const ambrel::FillKeys &keys = id.keys;
  QNetworkAccessManager http;
  platform::http::HttpClient relayHttp;
  const QByteArray primary = g.primarySecret;
  // Every client made here shares relayHttp, so the connection count printed at the end covers
  // them all.
  const auto newClient = [&] {
    return FillRelayClient(FillRelayClient::parseRelayUri(base), &relayHttp,
                           ffiRelaySigner([primary] { return secretOf(primary); }));
  };
  FillRelayClient client = newClient();
  const QByteArray address = keys.inboxKey;
  run(client.registerIdentity(std::nullopt, address));

  // The browser: its keys and grant as pairing would have left them.
  const harness::ExtensionKeys ext{harness::randomBytes(32), harness::randomBytes(32)};
  const harness::Bytes grantBytes = harness::randomBytes(16);
  const auto qb = [](const harness::Bytes &b) {
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
  };
  BrowserGrant grant;
  // Ties the browser to its requests: these are the bytes each request carries as its grant, and
  // the signing key below belongs to the same keys that seal it.
  grant.grantId = b64u(qb(grantBytes));
  grant.label = QStringLiteral("Bench browser");
  grant.extSignPub = b64u(qb(ext.signPub()));
  grant.relay = base;
  grant.status = GrantStatus::active;
  run(BrowserRegistry::forDir(folder).add(grant));

  FillVault vault;
  vault.identityId = QStringLiteral("bench");
  vault.dir = folder;
  vault.nickname = QStringLiteral("Bench");
  vault.secrets = std::make_shared<FixedSecrets>(g.primarySecret, g.encryptSecret);
  vault.store = &VaultStore::forDir(folder);
  vault.registry = &BrowserRegistry::forDir(folder);
  // The same origin that loginRequest puts into each request, so the stored login matches what is
  // asked for.
  const QStringList origins{QStringLiteral("https://login.example.com")};
  run(vault.store->add(origins, QStringLiteral("alice"), QStringLiteral("pw")));

  QWidget window;
  window.resize(900, 700);
  window.show();
  FillRequestEnv env;
  env.keysFor = [keys](FillVault) { return keysOf(keys); };
  env.client = [&](const FillVault &, const QString &) { return newClient(); };
  FillRequests requests(env);
  // Sheets get this window as their parent object, and the code is entered by tapping, which the
  // tapCode call in the loop relies on.
  requests.decider = std::make_shared<SheetFillDecider>([&window]() -> QObject * { return &window; },
                                                        [] { return FillCodeEntry(FillCodeEntry::tap); });
  // Confirms at once, so the time after Approve holds no wait for a person.
  setConfirmActionAuthForTesting([](QObject *, const QString &) { return yes(); });

  // Anchor: one signed exchange with an empty inbox (204).
  std::vector<double> anchor, arrived, shown, answered;
  QElapsedTimer sendClock;
  // Runs before the poll loop exists, so no other request of the application competes with the
  // anchor.
  for (int i = 0; i < count; ++i) {
    QElapsedTimer t;
    t.start();
    run(client.inbox(0));
    anchor.push_back(double(t.nsecsElapsed()) / 1e6);
  }

  bool stop = false;
  FillRelayClient pollClient = newClient();
  // The task starts running in this call and then advances whenever events are processed. It holds
  // plain pointers to the client, the requests, the flag, the clock and the vector, which must all
  // outlive it.
  QCoro::Task<void> loop = pollForever(&pollClient, &requests, vault, base, &stop, &sendClock, &arrived);
  const QUrl sendUrl(base + QStringLiteral("v1/send/") + b64u(keys.inboxKey));
  for (int i = 0; i < count; ++i) {
    harness::Bytes replySecret;
    const harness::Request r = fillbench::loginRequest(grantBytes, replySecret);
    const std::string env = harness::sealRequest(r, ext, hb(keys.inboxKey), hb(keys.idEncPub));
    const QByteArray body = fillbench::sendBody(r, env);
    // Let the poll reach the relay and wait there before the send goes out.
    QElapsedTimer settle;
    settle.start();
    // Processes events instead of sleeping, because the poll runs on this same thread.
    while (settle.elapsed() < 30)
      app.processEvents(QEventLoop::AllEvents, 5);
    QNetworkRequest send(sendUrl);
    send.setSslConfiguration(tls);
    send.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // An alias, not a second clock: pollForever reads the same start, so arrival and sheet times
    // can be subtracted later.
    QElapsedTimer &t = sendClock;
    t.start();
    QNetworkReply *sent = http.post(send, body);
    // The reply is not inspected. A send that fails shows up as a sheet that never appears, and
    // ends the run with 2.
    QObject::connect(sent, &QNetworkReply::finished, sent, &QObject::deleteLater);
    FillSheet *sheet = nullptr;
    while (!(sheet = shownSheet()) && t.elapsed() < 20000)
      app.processEvents(QEventLoop::AllEvents, 1);
    if (!sheet)
      return 2;
    shown.push_back(double(t.nsecsElapsed()) / 1e6);

    // The browser waits for its answer at the relay, as the harness does.
    QUrl respUrl(base + QStringLiteral("v1/resp/") + QString::fromStdString(harness::b64u(r.req)));
    respUrl.setQuery(QStringLiteral("wait=25"));
    QNetworkRequest resp(respUrl);
    resp.setSslConfiguration(tls);
    QNetworkReply *waiting = http.get(resp);
    settle.restart();
    while (settle.elapsed() < 30)
      app.processEvents(QEventLoop::AllEvents, 5);
    sheet->model()->tapCode(QStringLiteral("42-17"));
    QElapsedTimer a;
    // Started after the tap, so the figure covers the click, the way through the relay and the
    // opening of the answer.
    a.start();
    sheet->findChild<QPushButton *>(QStringLiteral("fill-approve"))->click();
    while (!waiting->isFinished() && a.elapsed() < 20000)
      app.processEvents(QEventLoop::AllEvents, 1);
    // With exceptions off, an empty or broken body gives a discarded value, which the object test
    // below turns into exit code 3.
    const nlohmann::json answer = nlohmann::json::parse(waiting->readAll().toStdString(), nullptr, false);
    waiting->deleteLater();
    if (!answer.is_object() || !answer.contains("env"))
      return 3;
    const harness::Answer opened = harness::openAnswer(answer["env"].get<std::string>(), replySecret,
                                                       hb(keys.idSignPub), systemNowSeconds());
    answered.push_back(double(a.nsecsElapsed()) / 1e6);
    if (opened.decision != "ok")
      return 4;
    // Lets the handling of this request finish, so that its remaining work does not run into the
    // next round's time.
    run(requests.idle());
  }
  // With 50 samples, report takes sorted index 25 as the median and 47 as p95; with 10, p95 is
  // index 9, the largest.
  fillbench::report("anchor: empty inbox exchange (204)", anchor, 52, 2);
  fillbench::report("harness send -> request in the application's hands", arrived, 52, 2);
  fillbench::report("harness send -> fill sheet shown", shown, 52, 2);
  // The handling and the sheet alone: from each request in hand to its sheet on screen.
  std::vector<double> inHandToShown;
  // Pairs the two by round: a sheet shown at 12.5 ms whose request arrived at 4.0 ms gives 8.5 ms.
  for (size_t i = 0; i < shown.size() && i < arrived.size(); ++i)
    inHandToShown.push_back(shown[i] - arrived[i]);
  fillbench::report("request in hand -> fill sheet shown", inHandToShown, 52, 2);
  fillbench::report("Approve -> harness holds the opened answer", answered, 52, 2);
  // Sorts its own copy, leaving the caller's samples in round order. For an even count it takes
  // the upper of the two middle values.
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("send -> request in hand over one signed exchange: %.2f x (goal <= 2 x)\n",
              median(arrived) / median(anchor));
  std::printf("request in hand -> fill sheet shown over one signed exchange: %.2f x (goal <= 5 x)\n",
              median(inHandToShown) / median(anchor));
  std::printf("Approve -> answer held over one signed exchange: %.2f x\n", median(answered) / median(anchor));
  // Every exchange of the application with the relay, long polls and answers included, went
  // over the connections counted here.
  std::printf("application connections to the relay: %lld\n",
              static_cast<long long>(relayHttp.connectionsOpened()));
  stop = true;
  relay.stop();
  std::fflush(stdout);
  // Ends without running destructors, so the suspended poll is never torn down. That is why the
  // relay is stopped and stdout flushed by hand just before.
  std::_Exit(0);
}
