// A send to a group of 20 (the sender, 9 reachable members, 10 that were never published), on
// loopback with the headless peer and real processes of the messaging driver:
//   build/bin/tm_group_bench [runs] [dead]
// With "dead", three more peers join the network and are killed before the measurement, so
// lookups meet peers that no longer answer and run into the core's time-out.
// Prints the anchor first (one resolve of an unreachable member, as the fan-out does it, and
// the core's lookup time-out), then each send's time from the command to its result.
#include "BuildPaths.h"
#include "MessagingTransportTestDrivers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <string>
#include <cstdio>
#include <vector>

using namespace tmtest;

namespace {

QString vladOf(DriverProcess &d, const QString &bootstrap, bool publish) {
  d.start();
  const auto init = d.ok(QStringLiteral("init"), 60000);
  if (!init)
    return {};
  d.ok(QStringLiteral("set defaultPeer ") + bootstrap);
  if (publish && !d.ok(QStringLiteral("publish"), 30000))
    return {};
  return init->section(QLatin1Char(' '), 1, 1).toLower();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const bool dead = argc > 2 && std::string(argv[2]) == "dead";
  QTemporaryDir tmp;
  HeadlessPeer peer(testpaths::path(TM_PEER_PATH), tmp.filePath(QStringLiteral("peer")));
  const QString bootstrap = peer.start(900);
  if (bootstrap.isEmpty()) {
    std::fprintf(stderr, "the headless peer did not start\n");
    return 1;
  }
  const QString driverPath = testpaths::path(TM_MSGDRIVER_PATH);
  const QString coreDir = testpaths::path(TM_CORE_DIR);
  const QStringList limit{QStringLiteral("--limit=900")};
  std::vector<std::unique_ptr<DriverProcess>> drivers;
  auto make = [&](const QString &name) -> DriverProcess & {
    drivers.push_back(std::make_unique<DriverProcess>(driverPath, tmp.filePath(name), coreDir, limit));
    return *drivers.back();
  };

  DriverProcess &sender = make(QStringLiteral("sender"));
  if (vladOf(sender, bootstrap, true).isEmpty()) {
    std::fprintf(stderr, "the sender did not come up\n");
    return 1;
  }
  QStringList reachable, unreachable;
  for (int i = 0; i < 9; ++i) {
    const QString v = vladOf(make(QStringLiteral("r%1").arg(i)), bootstrap, true);
    if (v.isEmpty())
      return 1;
    reachable.append(v);
  }
  for (int i = 0; i < 10; ++i) {
    DriverProcess &d = make(QStringLiteral("u%1").arg(i));
    const QString v = vladOf(d, bootstrap, false);
    if (v.isEmpty())
      return 1;
    d.stop();
    unreachable.append(v);
  }
  // Unreachable members spread through the roster.
  QStringList members;
  for (int i = 0; i < 10; ++i) {
    members.append(unreachable.at(i));
    if (i < 9)
      members.append(reachable.at(i));
  }

  if (dead) {
    for (int i = 0; i < 3; ++i) {
      DriverProcess &d = make(QStringLiteral("dead%1").arg(i));
      vladOf(d, bootstrap, true);
      d.killNow();
    }
  }

  std::vector<double> anchors;
  for (const QString &v : unreachable) {
    const auto r = sender.ok(QStringLiteral("gresolve ") + v, 60000);
    if (r)
      anchors.push_back(r->section(QLatin1Char(' '), 0, 0).toDouble());
  }
  std::printf("anchor: one resolve of an unreachable member: median %.1f ms (10 resolves, %s); the core's "
              "lookup time-out is 4500 ms\n",
              anchors.empty() ? -1.0 : median(anchors),
              anchors.empty() ? "none answered" : "each \"not found on the network\"");

  const auto created = sender.ok(
      QStringLiteral("gcreate ") + members.join(QLatin1Char(',')) + QStringLiteral(" Bench"), 120000);
  if (!created) {
    std::fprintf(stderr, "create failed: %s\n", qPrintable(sender.lastError()));
    return 1;
  }
  const QString gid = created->section(QLatin1Char(' '), 0, 0);
  std::vector<double> sends;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    const auto r = sender.ok(QStringLiteral("gsend %1 message %2").arg(gid).arg(i), 120000);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    if (!r) {
      std::fprintf(stderr, "send failed: %s\n", qPrintable(sender.lastError()));
      return 1;
    }
    const int failed = int(r->section(QLatin1Char(' '), 0, 0).split(QLatin1Char(',')).size());
    std::printf("send %d: %.1f ms, %d members not reached\n", i, ms, failed);
    sends.push_back(ms);
  }
  std::printf("send to 20 members, 10 unreachable: median %.1f ms, min %.1f ms, max %.1f ms (%d sends)\n",
              median(sends), *std::min_element(sends.begin(), sends.end()),
              *std::max_element(sends.begin(), sends.end()), runs);
  for (auto &d : drivers)
    d->stop();
  peer.stop();
  return 0;
}
