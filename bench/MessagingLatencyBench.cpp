// Loopback latency of one-to-one delivery through the full peer: from Messaging::send returning
// at A to the message being in B's store, where B runs a full peer and never polls.
//
//   bench/tm_messaging_bench [count]   (default 200)
//
// One headless peer as bootstrap, two driver processes; all on 127.0.0.1. Times are taken from
// the system-wide monotonic clock in each process.
#include "BuildPaths.h"
#include "MessagingTransportTestDrivers.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tmtest;

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 200;

  QTemporaryDir tmp;
  HeadlessPeer peer(testpaths::path(TM_PEER_PATH), tmp.filePath(QStringLiteral("peer")));
  const QString bootstrap = peer.start(900);
  if (bootstrap.isEmpty()) {
    std::fprintf(stderr, "headless peer did not start\n");
    return 1;
  }

  DriverProcess a(testpaths::path(TM_MSGDRIVER_PATH), tmp.filePath(QStringLiteral("a")),
                  testpaths::path(TM_CORE_DIR), {QStringLiteral("--limit=900")});
  DriverProcess b(testpaths::path(TM_MSGDRIVER_PATH), tmp.filePath(QStringLiteral("b")),
                  testpaths::path(TM_CORE_DIR),
                  {QStringLiteral("--instance=b"), QStringLiteral("--limit=900")});
  QString vlads[2];
  DriverProcess *drivers[2] = {&a, &b};
  for (int i = 0; i < 2; ++i) {
    DriverProcess &d = *drivers[i];
    d.start();
    const auto init = d.ok(QStringLiteral("init"));
    if (!init || !d.ok(QStringLiteral("set defaultPeer ") + bootstrap) ||
        !d.ok(QStringLiteral("publish"), 20000)) {
      std::fprintf(stderr, "driver set-up failed: %s\n", qPrintable(d.lastError()));
      return 1;
    }
    vlads[i] = init->section(QLatin1Char(' '), 1, 1);
  }
  if (!b.ok(QStringLiteral("startpeer"), 20000) || !a.ok(QStringLiteral("add ") + vlads[1], 20000)) {
    std::fprintf(stderr, "set-up failed: %s %s\n", qPrintable(a.lastError()), qPrintable(b.lastError()));
    return 1;
  }

  std::vector<double> ms;
  int lost = 0;
  for (int i = 0; i < count; ++i) {
    const QString body = QStringLiteral("bench message %1").arg(i);
    const auto sent = a.ok(QStringLiteral("send ") + vlads[1] + QLatin1Char(' ') + body);
    if (!sent) {
      std::fprintf(stderr, "send %d failed: %s\n", i, qPrintable(a.lastError()));
      return 1;
    }
    const auto stored = b.ok(QStringLiteral("wait ") + vlads[0] + QStringLiteral(" 10000 ") + body, 15000);
    if (!stored) {
      ++lost;
      continue;
    }
    ms.push_back(double(stored->section(QLatin1Char(' '), 0, 0).toLongLong() - sent->toLongLong()) / 1e6);
  }
  if (ms.empty()) {
    std::fprintf(stderr, "nothing arrived\n");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size() - 1) + 0.5))]; };
  std::printf("messages: %d delivered, %d not within 10 s\n", int(ms.size()), lost);
  std::printf("send returned -> durably in recipient's store via its full peer: median %.1f ms, p95 %.1f ms, "
              "min %.1f ms, "
              "max %.1f ms\n",
              at(0.5), at(0.95), ms.front(), ms.back());
  a.stop();
  b.stop();
  peer.stop();
  return 0;
}
