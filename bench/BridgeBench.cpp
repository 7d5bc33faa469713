// Round trips through the bridge to the real core library, driven from a Qt event loop: a
// cheap core call (initApp) one at a time, then with 64 outstanding.
// Usage: AMBREL_CORE_DIR=<build>/core bridge_bench [calls]
#include "ambrel/Ambrel.h"
#include "ambrel/bindings/Operations.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Each call is awaited before the next begins, so a sample holds one full round trip and the calls
// never overlap. Percentiles are read by index from the sorted samples, so calls must be at least
// 1.
QCoro::Task<void> oneAtATime(int calls) {
  std::vector<double> us;
  // Reserved up front so that growing the vector does not add to the total time.
  us.reserve(static_cast<size_t>(calls));
  const auto start = Clock::now();
  for (int i = 0; i < calls; ++i) {
    const auto t0 = Clock::now();
    co_await ambrel::identity::initApp();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  std::sort(us.begin(), us.end());
  // With 640 samples the median is element 320 and p99 is element 633.
  std::printf("one at a time: %d calls, %.0f calls/s, median %.1f us, p99 %.1f us\n", calls, calls / secs,
              us[us.size() / 2], us[us.size() * 99 / 100]);
}

QCoro::Task<void> worker(int calls) {
  for (int i = 0; i < calls; ++i)
    co_await ambrel::identity::initApp();
}

// QCoro tasks start when they are created, so the first loop already sets the workers going side
// by side; the second only waits for them to end.
QCoro::Task<void> pipelined(int calls, int outstanding) {
  const auto start = Clock::now();
  std::vector<QCoro::Task<void>> workers;
  for (int w = 0; w < outstanding; ++w)
    workers.push_back(worker(calls / outstanding));
  for (auto &w : workers)
    co_await w;
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // The division drops a remainder, so the rate counts the calls really made: 1000 calls over 64
  // workers are 15 each, 960 in all.
  const int done = calls / outstanding * outstanding;
  std::printf("%d outstanding: %d calls, %.0f calls/s\n", outstanding, done, done / secs);
}

QCoro::Task<void> run(int calls) {
  try {
    co_await ambrel::Ambrel::init();
    co_await oneAtATime(calls / 10); // warm-up
    co_await oneAtATime(calls);
    co_await pipelined(calls, 64);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bridge_bench: %s\n", e.what());
    QCoreApplication::exit(1);
    co_return;
  }
  QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  // At least 640, so that the warm-up of a tenth still has 64 samples and each of the 64 workers
  // has calls to make. Text that is not a number gives 0 and so 640.
  const int calls = argc > 1 ? std::max(640, std::atoi(argv[1])) : 200000;
  // Started from the event loop, because QCoreApplication::exit has no effect before exec is
  // running.
  QTimer::singleShot(0, [calls] { run(calls); });
  return app.exec();
}
