// Presence refresh over 200 contacts on loopback, as the dashboard and the peers screen run it:
//   build/bin/tm_presence_bench [seconds] [online]
// The headless peer is the bootstrap; `online` contacts (default 10) are processes of the
// messaging driver, connected, published and so announced; the others are identities made here
// that never connect. This process runs the application's PresenceController over the real core
// and counts the network calls it makes. Refreshes run 250 ms apart for `seconds` (default 45),
// far more often than a screen asks for them. Prints the anchor first (one presence read of an online and of
// an offline identity that are not among the contacts), then each refresh, then the shortest
// time between two reads of one contact.
#include "MessagingTransportTestDrivers.h"
#include "Waits.h"

#include "BuildPaths.h"
#include "ambrel/bindings/CoreLib.h"
#include "ambrel/bindings/CoreLibApiImpl.h"
#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"
#include "ambrel/keys/SecureKeyStore.h"
#include "bridge/CoreLibrary.h"
#include "messaging/Messaging.h"
#include "peers/PresenceController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

using namespace tmtest;
using namespace tallowmark;

namespace {

// The real core, with every network call counted (and each presence read's time kept per VLAD).
class CountingCore : public ambrel::CoreLibApiImpl {
public:
  using CoreLibApiImpl::CoreLibApiImpl;

  int presenceCalls = 0;
  int resolveCalls = 0;
  int connectCalls = 0;
  QElapsedTimer clock;
  QHash<QString, QList<qint64>> readAt;

  QCoro::Task<ambrel::PresenceInfo> coreApiNetNetPresence(QString folder, QString vlad) override {
    ++presenceCalls;
    readAt[vlad].append(clock.elapsed());
    co_return co_await CoreLibApiImpl::coreApiNetNetPresence(folder, vlad);
  }
  QCoro::Task<ambrel::ResolveResult> coreApiNetNetResolve(QString folder, QString vlad) override {
    ++resolveCalls;
    co_return co_await CoreLibApiImpl::coreApiNetNetResolve(folder, vlad);
  }
  QCoro::Task<QString> coreApiNetNetConnect(QString folder, QString bootstrap) override {
    ++connectCalls;
    co_return co_await CoreLibApiImpl::coreApiNetNetConnect(folder, bootstrap);
  }
};

std::shared_ptr<CountingCore> installCore() {
  ambrel::SecureKeyStore::setConfig(ambrel::SecureKeyConfig{
      QStringLiteral("tallowmark.wrap.v1"),
      QStringLiteral("tallowmark.device.v1"),
      QStringLiteral("com.corvelsystems.tallowmark.wrap"),
      QStringLiteral("com.corvelsystems.tallowmark.device"),
  });
  static std::shared_ptr<platform::bridge::CoreLibrary> library = [] {
    auto lib = platform::bridge::CoreLibrary::open();
    lib->bind();
    return lib;
  }();
  auto core = std::make_shared<CountingCore>(platform::bridge::BaseHandler{}, ambrel::CoreLibWire(library));
  testsupport::waitFor(core->CoreLibApiImpl::coreApiIdentityInitApp());
  ambrel::CoreLib::instance().installApiForTesting(core);
  core->clock.start();
  return core;
}

// A new identity in dir, its keys stored; yields its VLAD hex.
QString makeIdentity(const QString &dir) {
  QDir().mkpath(dir);
  const ambrel::GeneratedIdentity generated = testsupport::waitFor(ambrel::identity::generateIdentity(dir));
  testsupport::waitFor(ambrel::KeyVault::storeGenerated(dir, generated));
  QFile vlad(dir + QStringLiteral("/log/vlad.bin"));
  return vlad.open(QIODevice::ReadOnly) ? QString::fromLatin1(vlad.readAll().toHex()) : QString();
}

QString onlineDriver(DriverProcess &d, const QString &bootstrap) {
  d.start();
  const auto init = d.ok(QStringLiteral("init"), 60000);
  if (!init || !d.ok(QStringLiteral("set defaultPeer ") + bootstrap) || !d.ok(QStringLiteral("publish"), 30000))
    return {};
  return init->section(QLatin1Char(' '), 1, 1).toLower();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(const QElapsedTimer &t) {
  return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 45;
  const int onlineCount = argc > 2 ? std::clamp(atoi(argv[2]), 1, 50) : 10;
  constexpr int kContacts = 200;
  QTemporaryDir tmp;
  if (qEnvironmentVariableIsEmpty("AMBREL_CORE_DIR"))
    qputenv("AMBREL_CORE_DIR", testpaths::path(TM_CORE_DIR).toUtf8());
  qputenv("XDG_DATA_HOME", tmp.filePath(QStringLiteral("home/data")).toUtf8());
  qputenv("XDG_CONFIG_HOME", tmp.filePath(QStringLiteral("home/config")).toUtf8());
  const QString limit = QStringLiteral("--limit=%1").arg(seconds + 300);
  HeadlessPeer peer(testpaths::path(TM_PEER_PATH), tmp.filePath(QStringLiteral("peer")));
  const QString bootstrap = peer.start(seconds + 300);
  if (bootstrap.isEmpty()) {
    std::fprintf(stderr, "the headless peer did not start\n");
    return 1;
  }

  // One more of each kind than the contacts, for the anchor.
  std::vector<std::unique_ptr<DriverProcess>> drivers;
  QStringList online;
  for (int i = 0; i <= onlineCount; ++i) {
    drivers.push_back(std::make_unique<DriverProcess>(testpaths::path(TM_MSGDRIVER_PATH),
                                                      tmp.filePath(QStringLiteral("on%1").arg(i)),
                                                      testpaths::path(TM_CORE_DIR), QStringList{limit}));
    const QString v = onlineDriver(*drivers.back(), bootstrap);
    if (v.isEmpty()) {
      std::fprintf(stderr, "online contact %d did not come up: %s\n", i,
                   qPrintable(drivers.back()->lastError()));
      return 1;
    }
    online.append(v);
  }
  const QString anchorOnline = online.takeLast();

  auto core = installCore();
  const QString folder = tmp.filePath(QStringLiteral("reader"));
  if (makeIdentity(folder).isEmpty())
    return 1;
  QStringList offline;
  for (int i = 0; i <= kContacts - onlineCount; ++i)
    offline.append(makeIdentity(tmp.filePath(QStringLiteral("off/%1").arg(i))));
  const QString anchorOffline = offline.takeLast();
  if (!testsupport::waitFor(Messaging::ensureConnected(folder, bootstrap))) {
    std::fprintf(stderr, "the reader could not connect\n");
    return 1;
  }

  // Online contacts spread through the list, as a real address book would have them.
  QList<Contact> contacts;
  const int step = kContacts / onlineCount;
  for (int i = 0, on = 0, off = 0; i < kContacts; ++i) {
    const bool isOnline = i % step == step / 2 && on < onlineCount;
    const QString v = isOnline ? online.at(on++) : offline.at(off++);
    contacts.append(Contact{QStringLiteral("reader"), v, QStringLiteral("c%1").arg(i), true, true});
  }

  std::vector<double> onlineReads, offlineReads;
  for (int i = 0; i < 5; ++i) {
    for (const QString &v : {anchorOnline, anchorOffline}) {
      QElapsedTimer t;
      t.start();
      const ambrel::PresenceInfo p = testsupport::waitFor(ambrel::net::netPresence(folder, v));
      (v == anchorOnline ? onlineReads : offlineReads).push_back(msSince(t));
      if (p.online != (v == anchorOnline))
        std::fprintf(stderr, "anchor: %s read as %s\n", v == anchorOnline ? "online" : "offline",
                     p.online ? "online" : "offline");
    }
  }
  std::printf("anchor: one presence read, online %.1f ms, offline %.1f ms (medians of 5)\n", median(onlineReads),
              median(offlineReads));
  core->readAt.clear();

  auto &presence = PresenceController::instance();
  QStringList vlads;
  for (const Contact &c : contacts)
    vlads.append(c.vladHex);
  QElapsedTimer total;
  total.start();
  int refreshes = 0;
  double longest = 0;
  while (total.elapsed() < qint64(seconds) * 1000) {
    const int presenceBefore = core->presenceCalls;
    const int resolveBefore = core->resolveCalls;
    const int connectBefore = core->connectCalls;
    QElapsedTimer t;
    t.start();
    testsupport::waitFor(presence.refresh(bootstrap, contacts, folder));
    const double ms = msSince(t);
    longest = std::max(longest, ms);
    ++refreshes;
    const int calls = core->presenceCalls - presenceBefore;
    if (calls > 0 || refreshes == 1)
      std::printf("refresh %d at %.1f s: %.1f ms, %d presence reads, %d resolves, %d connects, %d of %d online\n",
                  refreshes, double(total.elapsed()) / 1000, ms, calls, core->resolveCalls - resolveBefore,
                  core->connectCalls - connectBefore, presence.onlineCount(vlads), onlineCount);
    // A short pause, far below the screens' 20 s timer, so the machine is not spun for nothing.
    QEventLoop pause;
    QTimer::singleShot(250, &pause, &QEventLoop::quit);
    pause.exec();
  }
  qint64 shortestGap = std::numeric_limits<qint64>::max();
  int readTwice = 0;
  for (auto it = core->readAt.constBegin(); it != core->readAt.constEnd(); ++it) {
    const QList<qint64> &at = it.value();
    if (at.size() > 1)
      ++readTwice;
    for (qsizetype i = 1; i < at.size(); ++i)
      shortestGap = std::min(shortestGap, at[i] - at[i - 1]);
  }
  std::printf("%d refreshes in %d s; longest %.1f ms; %lld contacts read; %d read more than once; shortest gap "
              "between two reads of one contact: %s\n",
              refreshes, seconds, longest, static_cast<long long>(core->readAt.size()), readTwice,
              shortestGap == std::numeric_limits<qint64>::max()
                  ? "none"
                  : qPrintable(QStringLiteral("%1 ms").arg(shortestGap)));
  for (auto &d : drivers)
    d->stop();
  peer.stop();
  return 0;
}
