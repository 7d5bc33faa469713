// Start-up of the real program with a full installation: time from exec to the first frame of
// the application's root and to the frame that shows the chats (the contacts and the counts),
// and the resident memory once it idles.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bin/startup_bench build/bin/tallowmark [runs]
//
// The data (10 identities with their keys and logs, as set-up makes them, and 100,000 messages
// over 200 contacts) is made once in a temporary home by this program through the
// application's own stores and the core, then the program is started
// "runs" times (default 10) on it, each time followed by a start on an empty installation (the
// anchor).
#include "identity/AppInstance.h"
#include "identity/IdentityController.h"
#include "identity/TmServerClient.h"
#include "messaging/MessagingStore.h"

#include "ambrel/Ambrel.h"
#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <qcoro/qcorotask.h>

#include "Waits.h"

using namespace tallowmark;

namespace {

constexpr int kIdentities = 10;
constexpr int kContacts = 200;
constexpr int kMessages = 100000;

QCoro::Task<void> fill() {
  co_await ambrel::Ambrel::init();
  IdentityController &ids = IdentityController::instance();
  co_await ids.load(std::nullopt, false);
  // Arguments of awaited calls are named values: g++ 12 destroys some temporaries of a co_await
  // expression twice.
  const QString purpose = QStringLiteral("personal");
  const QString noBootstrap;
  QString owner;
  for (int i = 0; i < kIdentities; ++i) {
    // As set-up makes an identity: its keys, its log and its VLAD (not published).
    const QString nickname = QStringLiteral("Bench %1").arg(i);
    const IdentityRecord record = co_await ids.prepareIdentity(nickname, purpose, noBootstrap);
    const QString dir = ids.dirForId(record.id);
    const ambrel::GeneratedIdentity generated = co_await ambrel::identity::generateIdentity(dir);
    co_await ambrel::KeyVault::storeGenerated(dir, generated);
    IdentityChanges changes;
    changes.vlad = generated.plog.vlad;
    changes.vladHex = TmServerClient::vladHex(dir);
    co_await ids.addPrepared(record.copyWith(changes));
    if (i == 0)
      owner = record.id;
  }
  co_await ids.setActive(owner);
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
  try {
    testsupport::waitFor(fill());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "bench: the installation could not be made: %s\n", e.what());
    return 1;
  }
  qint64 storeBytes = 0;
  // The chats' text is written in parts, in a folder of its own under the preferences.
  QDirIterator files(home.filePath("data/Tallowmark/preferences"), QDir::Files, QDirIterator::Subdirectories);
  while (files.hasNext())
    storeBytes += files.nextFileInfo().size();
  std::printf("data: %d identities, %d messages over %d contacts, %.1f MB of preferences (made in %.1f s)\n",
              kIdentities, kMessages, kContacts, storeBytes / 1e6, setup.elapsed() / 1000.0);

  // The anchor: the same program on an empty installation, started in turn with the full one.
  QTemporaryDir emptyHome;
  struct Run {
    double frameMs = -1;
    double chatsMs = -1;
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
      if (run.frameMs < 0 && log.contains("first frame"))
        run.frameMs = t.nsecsElapsed() / 1e6;
      if (log.contains("chats shown")) {
        run.chatsMs = t.nsecsElapsed() / 1e6;
        break;
      }
    }
    if (run.frameMs < 0 || run.chatsMs < 0 || !log.contains("root: application")) {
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

  std::vector<double> frames, chats, rss, emptyFrames, emptyChats, emptyRss;
  for (int i = 0; i < runs; ++i) {
    const std::optional<Run> full = startOnce(home, i == 0);
    const std::optional<Run> empty = startOnce(emptyHome, i == 0);
    if (!full || !empty)
      return 1;
    frames.push_back(full->frameMs);
    chats.push_back(full->chatsMs);
    rss.push_back(full->rssMb);
    emptyFrames.push_back(empty->frameMs);
    emptyChats.push_back(empty->chatsMs);
    emptyRss.push_back(empty->rssMb);
    std::printf("run %2d: first frame %7.1f ms, chats shown %7.1f ms, idle RSS %6.1f MB; "
                "empty installation %7.1f / %7.1f ms, %6.1f MB\n",
                i, full->frameMs, full->chatsMs, full->rssMb, empty->frameMs, empty->chatsMs, empty->rssMb);
  }
  std::printf("first frame: median %.1f ms, min %.1f, max %.1f; idle RSS: median %.1f MB, max %.1f\n",
              median(frames), *std::min_element(frames.begin(), frames.end()),
              *std::max_element(frames.begin(), frames.end()), median(rss),
              *std::max_element(rss.begin(), rss.end()));
  std::printf("empty installation: first frame median %.1f ms, min %.1f, max %.1f; idle RSS median %.1f MB\n",
              median(emptyFrames), *std::min_element(emptyFrames.begin(), emptyFrames.end()),
              *std::max_element(emptyFrames.begin(), emptyFrames.end()), median(emptyRss));
  std::printf("first frame, full / empty: %.2f (medians)\n", median(frames) / median(emptyFrames));
  std::printf("chats shown: median %.1f ms, min %.1f, max %.1f; empty installation median %.1f ms; "
              "full / empty: %.2f (medians)\n",
              median(chats), *std::min_element(chats.begin(), chats.end()),
              *std::max_element(chats.begin(), chats.end()), median(emptyChats),
              median(chats) / median(emptyChats));
  std::printf("idle RSS above the empty installation: %.1f MB\n", median(rss) - median(emptyRss));
  return 0;
}
