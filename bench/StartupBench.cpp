// Start-up of the real program with a full installation: time from exec to the first frame of
// the application's root, and the resident memory once it idles.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/startup_bench build/bin/tallowmark [runs]
//
// The data (10 identities, 100,000 messages over 200 contacts) is made once in a temporary
// home by this program through the application's own stores, then the program is started
// "runs" times (default 10) on it, each time followed by a start on an empty installation (the
// anchor).
#include "identity/AppInstance.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <qcoro/qcorotask.h>

using namespace tallowmark;

namespace {

constexpr int kIdentities = 10;
constexpr int kContacts = 200;
constexpr int kMessages = 100000;

QCoro::Task<void> fill() {
  IdentityController &ids = IdentityController::instance();
  co_await ids.load(std::nullopt, false);
  // Arguments of awaited calls are named values: g++ 12 destroys some temporaries of a co_await
  // expression twice.
  const QString purpose = QStringLiteral("personal");
  for (int i = 0; i < kIdentities; ++i) {
    const QString nickname = QStringLiteral("Bench %1").arg(i);
    co_await ids.addIdentity(nickname, purpose, i == 0);
  }
  const QString owner = *ids.activeId();
  MessagingStore &store = MessagingStore::instance();
  co_await store.load();
  auto addAll = [&]() -> QCoro::Task<void> {
    for (int c = 0; c < kContacts; ++c) {
      Contact contact;
      contact.ownerId = owner;
      contact.vladHex = QStringLiteral("%1").arg(c, 64, 16, QLatin1Char('0'));
      contact.nickname = QStringLiteral("Contact %1").arg(c);
      contact.verified = true;
      co_await store.addOrUpdateContact(contact);
    }
    const qint64 start = QDateTime::currentDateTime().addDays(-30).toMSecsSinceEpoch() * 1000;
    for (int m = 0; m < kMessages; ++m) {
      MessageRecord r;
      r.ownerId = owner;
      r.peerVladHex = QStringLiteral("%1").arg(m % kContacts, 64, 16, QLatin1Char('0'));
      r.body = QStringLiteral("Message number %1 with a few words of ordinary chat text in it.").arg(m);
      r.mine = m % 3 == 0;
      r.time = LocalTime::fromInstantMicros(start + qint64(m) * 20'000'000);
      r.verified = true;
      r.read = m < kMessages - 50;
      co_await store.addMessage(r);
    }
  };
  co_await store.batch(addAll);
  if (!store.flush())
    std::fprintf(stderr, "bench: the messaging store was not written\n");
}

qint64 rssKiB(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/status").arg(pid));
  if (!f.open(QIODevice::ReadOnly))
    return -1;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:"))
      return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: startup_bench <tallowmark> [runs]\n");
    return 2;
  }
  const QString program = QString::fromLocal8Bit(argv[1]);
  const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
  QCoreApplication::setApplicationName(QStringLiteral("Tallowmark"));
  AppInstance::configure(std::nullopt);

  QElapsedTimer setup;
  setup.start();
  QCoro::waitFor(fill());
  qint64 storeBytes = 0;
  for (const QFileInfo &fi : QDir(home.filePath("data/Tallowmark/preferences")).entryInfoList(QDir::Files))
    storeBytes += fi.size();
  std::printf("data: %d identities, %d messages over %d contacts, %.1f MB of preferences (made in %.1f s)\n",
              kIdentities, kMessages, kContacts, storeBytes / 1e6, setup.elapsed() / 1000.0);

  // The anchor: the same program on an empty installation, started in turn with the full one.
  QTemporaryDir emptyHome;
  struct Run {
    double frameMs = -1;
    double rssMb = 0;
  };
  auto startOnce = [&](const QTemporaryDir &on, bool printSteps) -> std::optional<Run> {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("QT_LOGGING_RULES", "tallowmark.startup.debug=true");
    env.insert("XDG_DATA_HOME", on.filePath("data"));
    env.insert("XDG_CONFIG_HOME", on.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", on.path());
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    QByteArray log;
    Run run;
    while (t.elapsed() < 20000 && p.state() != QProcess::NotRunning) {
      p.waitForReadyRead(5);
      log += p.readAllStandardError();
      if (log.contains("first frame")) {
        run.frameMs = t.nsecsElapsed() / 1e6;
        break;
      }
    }
    if (run.frameMs < 0 || !log.contains("root: application")) {
      std::fprintf(stderr, "no application frame:\n%s\n", log.constData());
      p.kill();
      p.waitForFinished();
      return std::nullopt;
    }
    if (printSteps || qEnvironmentVariableIsSet("TM_BENCH_STEPS")) {
      // Where the run's time went, as the program's start-up log tells it.
      for (const QByteArray &line : log.split('\n'))
        if (line.contains(" at ") && line.contains(" ms"))
          std::printf("         %s\n", line.constData());
    }
    // Idle: let the start-up's background work settle.
    QThread::msleep(3000);
    run.rssMb = rssKiB(p.processId()) / 1024.0;
    p.kill();
    p.waitForFinished();
    return run;
  };

  std::vector<double> frames, rss, emptyFrames, emptyRss;
  for (int i = 0; i < runs; ++i) {
    const std::optional<Run> full = startOnce(home, i == 0);
    const std::optional<Run> empty = startOnce(emptyHome, i == 0);
    if (!full || !empty)
      return 1;
    frames.push_back(full->frameMs);
    rss.push_back(full->rssMb);
    emptyFrames.push_back(empty->frameMs);
    emptyRss.push_back(empty->rssMb);
    std::printf("run %2d: first frame %7.1f ms, idle RSS %6.1f MB; empty installation %7.1f ms, %6.1f MB\n",
                i, full->frameMs, full->rssMb, empty->frameMs, empty->rssMb);
  }
  std::printf("first frame: median %.1f ms, min %.1f, max %.1f; idle RSS: median %.1f MB, max %.1f\n",
              median(frames), *std::min_element(frames.begin(), frames.end()),
              *std::max_element(frames.begin(), frames.end()), median(rss),
              *std::max_element(rss.begin(), rss.end()));
  std::printf("empty installation: first frame median %.1f ms, min %.1f, max %.1f; idle RSS median %.1f MB\n",
              median(emptyFrames), *std::min_element(emptyFrames.begin(), emptyFrames.end()),
              *std::max_element(emptyFrames.begin(), emptyFrames.end()), median(emptyRss));
  std::printf("first frame, full / empty: %.2f (medians)\n", median(frames) / median(emptyFrames));
  return 0;
}
