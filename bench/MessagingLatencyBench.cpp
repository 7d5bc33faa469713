// Loopback latency of one-to-one delivery through the full peer: from the call of
// Messaging::send at A to the message being durably in B's store, where B runs a full peer and
// never polls; and the time A's send takes until it returns.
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

// Works in lockstep: each message is sent by A and awaited at B before the next one goes out, so
// no figure includes time queued behind an earlier message. A failed set-up or send ends the run
// with 1, while a message that is late at B is only counted.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // atoi gives 0 for text that is not a number, so such an argument runs one message.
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
    // Field 1 of the init reply, counted from 0, is the VLAD that the add, send and wait commands
    // name.
    vlads[i] = init->section(QLatin1Char(' '), 1, 1);
  }
  // Both must succeed before the first send; A's add is not tried if B's peer fails to start.
  if (!b.ok(QStringLiteral("startpeer"), 20000) || !a.ok(QStringLiteral("add ") + vlads[1], 20000)) {
    std::fprintf(stderr, "set-up failed: %s %s\n", qPrintable(a.lastError()), qPrintable(b.lastError()));
    return 1;
  }

  std::vector<double> ms, sendMs;
  int lost = 0;
  for (int i = 0; i < count; ++i) {
    const QString body = QStringLiteral("bench message %1").arg(i);
    const auto sent = a.ok(QStringLiteral("send ") + vlads[1] + QLatin1Char(' ') + body);
    if (!sent) {
      std::fprintf(stderr, "send %d failed: %s\n", i, qPrintable(a.lastError()));
      return 1;
    }
    // The driver gets 10 s to find the message and the call 15 s, so the driver can answer a miss
    // itself before the call gives up.
    const auto stored = b.ok(QStringLiteral("wait ") + vlads[0] + QStringLiteral(" 10000 ") + body, 15000);
    if (!stored) {
      // A lost message enters neither list, so ms and sendMs stay equal in length and the one
      // empty check below covers both.
      ++lost;
      continue;
    }
    // The send reply holds the return time, then the call time, in nanoseconds: 7500000 and
    // 5000000 give 2.5 ms.
    const qint64 returned = sent->section(QLatin1Char(' '), 0, 0).toLongLong();
    const qint64 called = sent->section(QLatin1Char(' '), 1, 1).toLongLong();
    sendMs.push_back(double(returned - called) / 1e6);
    ms.push_back(double(stored->section(QLatin1Char(' '), 0, 0).toLongLong() - called) / 1e6);
  }
  if (ms.empty()) {
    std::fprintf(stderr, "nothing arrived\n");
    return 1;
  }
  std::sort(ms.begin(), ms.end());
  std::sort(sendMs.begin(), sendMs.end());
  auto at = [](const std::vector<double> &v, double q) {
    // Nearest rank in a sorted list: with 200 samples, q 0.95 gives 189.05 + 0.5, so index 189. An
    // empty list would wrap size() - 1.
    return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
  };
  std::printf("messages: %d delivered, %d not within 10 s\n", int(ms.size()), lost);
  std::printf("send called -> durably in recipient's store via its full peer: median %.2f ms, p95 %.2f ms, "
              "min %.2f ms, max %.2f ms\n",
              at(ms, 0.5), at(ms, 0.95), ms.front(), ms.back());
  std::printf("send called -> send returned: median %.2f ms, p95 %.2f ms, min %.2f ms, max %.2f ms\n",
              at(sendMs, 0.5), at(sendMs, 0.95), sendMs.front(), sendMs.back());
  a.stop();
  b.stop();
  peer.stop();
  return 0;
}
