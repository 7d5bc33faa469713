// The UI thread's event loop while a large release is checked, downloaded over loopback HTTPS,
// hashed, unpacked, sealed and claimed. A 1 ms timer on that loop records the gap between its
// ticks; the anchor is the same probe on the idle loop in the same run. The test feed server
// runs on a thread of its own, as a remote server would not share this loop.
#include "FeedScenario.h"
#include "ZipBuilder.h"

#include "Waits.h"
#include "core/StageProvenance.h"
#include "core/UpdateStaging.h"
#include "io/FileUpdateTransport.h"
#include "io/HttpUpdateTransport.h"
#include "platform/http/HttpClient.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tessary;
using tessary::testing::ZipBuilder;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Bytes of six random bits each: deflate shrinks them to about three quarters, quickly.
QByteArray sixBitNoise(qint64 size, quint64 &state) {
  QByteArray data(size, Qt::Uninitialized);
  for (qint64 i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    const quint64 word = state & 0x3F3F3F3F3F3F3F3FULL;
    std::memcpy(data.data() + i, &word, std::min<qint64>(8, size - i));
  }
  return data;
}

// A release tree as the installer expects it, padded with library files until the archive is
// about `megabytes` long.
QByteArray releaseArchive(qint64 megabytes) {
  ZipBuilder zip;
  zip.deflateLevel = 1;
  quint64 state = 0x9E3779B97F4A7C15ULL;
  zip.folder("tallowmark/").folder("tallowmark/bin/").folder("tallowmark/lib/");
  zip.file("tallowmark/bin/tallowmark", sixBitNoise(24 * kMiB, state), 0100755);
  zip.file("tallowmark/libexec/tallowmark/tessary-install-helper", sixBitNoise(kMiB, state), 0100755);
  zip.file("tallowmark/share/tallowmark/install-info.json",
           R"({"packageId":"org.tallowmark.desktop","version":"1.4.0","buildNumber":40})");
  // Deflated to about 76 %: 8 MiB of content per 6.1 MiB of archive.
  const qint64 files = std::max<qint64>(0, (megabytes * kMiB - 19 * kMiB) / (8 * kMiB * 76 / 100));
  for (qint64 i = 0; i < files; ++i)
    zip.file(QStringLiteral("tallowmark/lib/libpart%1.so").arg(i).toUtf8(), sixBitNoise(8 * kMiB, state));
  return zip.build();
}

// The kernel's own account of this thread: time on a CPU and time runnable but waiting for one.
struct SchedStat {
  qint64 onCpuNs = 0, waitingNs = 0;
};

SchedStat readSchedStat(int fd) {
  char text[128] = {};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  SchedStat stat;
  if (n > 0)
    std::sscanf(text, "%lld %lld", &stat.onCpuNs, &stat.waitingNs);
  return stat;
}

class LoopProbe;
LoopProbe *g_probe = nullptr;
int timedPoll(pollfd *fds, unsigned count, int timeout);

class LoopProbe {
public:
  // One gap between two ticks. The loop's own wait (the dispatcher in poll for the next event)
  // is told from the rest: a wait that ends late is the machine's doing (the wake-up came
  // late: on this shared virtual machine the host can hold the whole CPU), while time outside it
  // is the program's own, working on the loop or blocked in a call it made.
  struct Gap {
    qint64 ns = 0, onCpuNs = 0, waitingNs = 0;
    qint64 pollNs = 0, pollOnCpuNs = 0, pollWaitingNs = 0;
    // On a CPU or blocked, but not waiting for a CPU another process held.
    qint64 ownNs() const { return ns - waitingNs; }
    // Outside the loop's wait, less the waits for a CPU there: work on the loop and blocking calls.
    qint64 outsideNs() const { return ns - pollNs - (waitingNs - pollWaitingNs); }
    qint64 outsideOnCpuNs() const { return onCpuNs - pollOnCpuNs; }
  };
  struct Phase {
    std::string name;
    std::vector<Gap> gaps;
    qint64 startedNs = 0, endedNs = 0;
  };

  LoopProbe() : m_schedstat(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    // The loop's wait is the glib main context's poll, which glib lets a program replace: the
    // replacement times the real call. Looked up at run time, as the bench has no glib headers.
    using PollFunction = int (*)(pollfd *, unsigned, int);
    const auto defaultContext =
        reinterpret_cast<void *(*)()>(::dlsym(RTLD_DEFAULT, "g_main_context_default"));
    const auto setPoll = reinterpret_cast<void (*)(void *, PollFunction)>(
        ::dlsym(RTLD_DEFAULT, "g_main_context_set_poll_func"));
    m_timesPoll =
        defaultContext && setPoll && QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib");
    if (m_timesPoll) {
      g_probe = this;
      setPoll(defaultContext(), &timedPoll);
    }
  }
  bool timesPoll() const { return m_timesPoll; }
  void pollStarted() {
    if (!m_clock.isValid())
      return;
    m_blockedAt = m_clock.nsecsElapsed();
    m_blockedStat = readSchedStat(m_schedstat);
  }
  void pollEnded() {
    if (m_blockedAt < 0)
      return;
    const SchedStat stat = readSchedStat(m_schedstat);
    m_poll.pollNs += m_clock.nsecsElapsed() - m_blockedAt;
    m_poll.pollOnCpuNs += stat.onCpuNs - m_blockedStat.onCpuNs;
    m_poll.pollWaitingNs += stat.waitingNs - m_blockedStat.waitingNs;
    m_blockedAt = -1;
  }
  ~LoopProbe() { ::close(m_schedstat); }
  void start(const std::string &phase) {
    m_phases.clear();
    m_clock.start();
    m_last = 0;
    m_stat = readSchedStat(m_schedstat);
    m_poll = {};
    m_blockedAt = -1;
    enter(phase);
    m_timer.start();
  }
  void enter(const std::string &phase) {
    const qint64 now = m_clock.nsecsElapsed();
    if (!m_phases.empty())
      m_phases.back().endedNs = now;
    m_phases.push_back({phase, {}, now, now});
  }
  void stop() {
    tick();
    m_timer.stop();
    m_phases.back().endedNs = m_clock.nsecsElapsed();
  }
  const std::vector<Phase> &phases() const { return m_phases; }

private:
  void tick() {
    const qint64 now = m_clock.nsecsElapsed();
    const SchedStat stat = readSchedStat(m_schedstat);
    Gap gap = m_poll;
    gap.ns = now - m_last;
    gap.onCpuNs = stat.onCpuNs - m_stat.onCpuNs;
    gap.waitingNs = std::min(gap.ns, stat.waitingNs - m_stat.waitingNs);
    gap.pollWaitingNs = std::min(gap.pollWaitingNs, gap.waitingNs);
    m_phases.back().gaps.push_back(gap);
    m_stat = stat;
    m_last = now;
    m_poll = {};
  }

  int m_schedstat;
  QTimer m_timer;
  QElapsedTimer m_clock;
  qint64 m_last = 0;
  SchedStat m_stat;
  // The loop's waits since the last tick, and the one under way.
  Gap m_poll;
  qint64 m_blockedAt = -1;
  SchedStat m_blockedStat;
  bool m_timesPoll = false;
  std::vector<Phase> m_phases;
};

int timedPoll(pollfd *fds, unsigned count, int timeout) {
  g_probe->pollStarted();
  const int result = ::poll(fds, count, timeout);
  g_probe->pollEnded();
  return result;
}

struct Worst {
  qint64 ownNs = 0, outsideNs = 0;
};

// The phase's worst gap and its split; the worst gap less its wait for a CPU; and the worst time
// outside the loop's wait (less the CPU wait there), split into time on a CPU and blocked.
Worst report(const LoopProbe::Phase &phase, qint64 bytes = 0) {
  using Gap = LoopProbe::Gap;
  const auto ms = [](qint64 ns) { return ns / 1e6; };
  const double seconds = (phase.endedNs - phase.startedNs) / 1e9;
  const auto largest = [&phase](auto measure) {
    const auto less = [&](const Gap &a, const Gap &b) { return measure(a) < measure(b); };
    return phase.gaps.empty() ? Gap{} : *std::max_element(phase.gaps.begin(), phase.gaps.end(), less);
  };
  const Gap worst = largest([](const Gap &g) { return g.ns; });
  const Gap own = largest([](const Gap &g) { return g.ownNs(); });
  const Gap outside = largest([](const Gap &g) { return g.outsideNs(); });
  const long over =
      std::count_if(phase.gaps.begin(), phase.gaps.end(), [](const Gap &g) { return g.ns > 50'000'000; });
  std::printf("  %-22s %6.2f s  ticks %6zu  over 50 ms: %ld", phase.name.c_str(), seconds, phase.gaps.size(),
              over);
  if (bytes > 0)
    std::printf("  (%.0f MB/s)", bytes / 1e6 / seconds);
  std::printf("\n    worst gap %7.2f ms (on CPU %5.2f, waiting for a CPU %6.2f, in the loop's wait %6.2f)\n",
              ms(worst.ns), ms(worst.onCpuNs), ms(worst.waitingNs), ms(worst.pollNs));
  std::printf("    worst less CPU wait %7.2f ms (on CPU %5.2f, in the loop's wait %6.2f)\n", ms(own.ownNs()),
              ms(own.onCpuNs), ms(own.pollNs - own.pollWaitingNs));
  std::printf("    worst outside the loop's wait %7.2f ms (on CPU %5.2f, blocked %6.2f)\n",
              ms(outside.outsideNs()), ms(outside.outsideOnCpuNs()),
              ms(outside.outsideNs() - outside.outsideOnCpuNs()));
  return {own.ownNs(), outside.outsideNs()};
}

void idle(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const qint64 megabytes = argc > 1 ? std::atoll(argv[1]) : 500;

  QElapsedTimer building;
  building.start();
  const QByteArray archive = releaseArchive(megabytes);
  std::printf("release archive: %.1f MB (built in %.1f s)\n", archive.size() / 1e6, building.elapsed() / 1e3);

  // The server lives on its own thread: made, fed and destroyed there.
  QThread serverThread;
  serverThread.start();
  QObject home;
  home.moveToThread(&serverThread);
  std::unique_ptr<testfeed::TestFeedServer> server;
  std::unique_ptr<testfeed::FeedScenario> scenario;
  QList<QSslCertificate> authorities;
  QString feedUrl;
  ReleasePublicKeyTable keys;
  QMetaObject::invokeMethod(
      &home,
      [&] {
        server = std::make_unique<testfeed::TestFeedServer>(std::chrono::minutes(10));
        server->start();
        scenario = std::make_unique<testfeed::FeedScenario>(*server, releasesign::SigningKey::generate());
        scenario->serveRelease("1.4.0", 40, archive);
        authorities = {server->certificates().authority};
        feedUrl = scenario->feedUrl();
        keys = scenario->trustedKeys();
      },
      Qt::BlockingQueuedConnection);

  QTemporaryDir temp;
  platform::http::HttpClient network;
  network.addAuthorities(authorities);
  HttpUpdateTransport http(&network);
  FileUpdateTransport file;
  CompositeUpdateTransport transport(http, file);
  MemoryAcceptedReleaseStore accepted;
  UpdateClientOptions options;
  options.temporaryDirectory = temp.path();
  options.installDirectory = temp.filePath("not-an-install");
  UpdateClient client(feedUrl, DesktopVersionInfo::fromParts(QString("30"), QString("1.2.0")),
                      testfeed::FeedScenario::packageId(), keys, transport, accepted, options);

  LoopProbe probe;
  if (!probe.timesPoll())
    std::printf("the event dispatcher is not glib's: the loop's wait is not timed\n");
  probe.start("idle loop (anchor)");
  idle(10000);
  probe.stop();
  const LoopProbe::Phase anchor = probe.phases().front();

  probe.start("check");
  auto flow = [&]() -> QCoro::Task<void> {
    const std::shared_ptr<UpdateCheckResult> result = co_await client.checkForUpdate();
    if (!result)
      throw std::runtime_error("no update offered");
    probe.enter("download");
    bool downloaded = false;
    ProgressCallback progress = [&](std::int64_t received, std::optional<std::int64_t> total) {
      if (!downloaded && total && received == *total) {
        downloaded = true;
        probe.enter("hash, unpack, seal");
      }
    };
    const std::shared_ptr<UpdateStageResult> stage =
        co_await downloadVerifyAndStage(client, result, progress);
    probe.enter("claim (re-inventory)");
    const QString packageId = testfeed::FeedScenario::packageId();
    const std::int64_t generation = stage->checkGeneration;
    const void *identity = &client;
    co_await claimRetainedVerifiedStageForDispatch(packageId, generation, identity, stage);
  };
  try {
    testsupport::waitFor(flow());
  } catch (const std::exception &error) {
    std::fprintf(stderr, "update failed: %s\n", error.what());
    return 1;
  }
  probe.stop();

  QFile load(QStringLiteral("/proc/loadavg"));
  load.open(QIODevice::ReadOnly);
  std::printf("event loop gaps (1 ms timer on the UI thread; load average %s):\n",
              load.readAll().split(' ').mid(0, 3).join(' ').constData());
  report(anchor);
  qint64 worst = 0;
  Worst process;
  for (const LoopProbe::Phase &phase : probe.phases()) {
    const Worst found = report(phase, phase.name == "download" ? archive.size() : 0);
    process.ownNs = std::max(process.ownNs, found.ownNs);
    process.outsideNs = std::max(process.outsideNs, found.outsideNs);
    for (const LoopProbe::Gap &gap : phase.gaps)
      worst = std::max(worst, gap.ns);
  }
  std::printf("worst gap during the update: %.2f ms; less its wait for a CPU: %.2f ms; outside the loop's "
              "wait: %.2f ms (goal: never over 50 ms)\n",
              worst / 1e6, process.ownNs / 1e6, process.outsideNs / 1e6);

  QMetaObject::invokeMethod(
      &home,
      [&] {
        scenario.reset();
        server.reset();
      },
      Qt::BlockingQueuedConnection);
  serverThread.quit();
  serverThread.wait();
  return 0;
}
