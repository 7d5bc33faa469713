// Figures of the messaging store at a given size (not run by ctest):
//   build/bin/tm_store_bench <messages>
// Prints load time beside a read of the same bytes into a buffer used before, the UI thread's
// cost of one change, bytes written per change (over one whole cycle of the journal, beside the
// stored size of the messages added) and the process's peak memory. 200 contacts share the messages evenly.
// The load's own peak memory is measured in a fresh process of this program that only loads the
// filled store and waits for its word index (`tm_store_bench --load <folder>`).
#include "base/store/StoreJournal.h"
#include "messaging/MessagingStore.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

using namespace tallowmark;
using benchsupport::median;
using benchsupport::runTask;

namespace {

long peakKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// The store in `folder` loaded by a process that did nothing before, until its word index is
// built: prints the process's peak memory in kB.
int loadOnly(const QString &folder) {
  platform::Preferences::instance().setStorageDirForTesting(folder);
  MessagingStore &store = MessagingStore::instance();
  QEventLoop built;
  QObject::connect(&store, &MessagingStore::searchIndexBuilt, &built, &QEventLoop::quit);
  runTask(store.load());
  if (!store.searchIndexReady())
    built.exec();
  QThreadPool::globalInstance()->waitForDone();
  // The peak of this process's own memory: ru_maxrss also counts what the process held between
  // its fork and its exec, which is the bench's memory.
  QFile status(QStringLiteral("/proc/self/status"));
  long hwmKb = -1;
  if (status.open(QIODevice::ReadOnly))
    for (const QByteArray &line : status.readAll().split('\n'))
      if (line.startsWith("VmHWM:"))
        hwmKb = line.mid(6).trimmed().split(' ').value(0).toLong();
  std::printf("%ld\n", hwmKb);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc > 2 && std::string(argv[1]) == "--load")
    return loadOnly(QString::fromLocal8Bit(argv[2]));
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  constexpr int kContacts = 200;
  QTemporaryDir dir;
  platform::Preferences::instance().setStorageDirForTesting(dir.path());
  MessagingStore &store = MessagingStore::instance();

  std::mutex mutex;
  std::atomic<long long> bytes{0};
  std::atomic<int> writes{0};
  store.setWriteHookForTesting([&](const QString &, size_t n) {
    bytes += static_cast<long long>(n);
    ++writes;
  });

  const QString owner = QStringLiteral("3f0c1e52-8d7a-4b1e-9a53-6f2d7c9e1b40");
  std::vector<QString> peers;
  for (int i = 0; i < kContacts; ++i)
    peers.push_back(benchsupport::hexOf(i, 76));

  // Fill.
  runTask(store.load());
  benchsupport::fillHistory(store, owner, peers, count);
  store.flush();
  QProcess loader;
  loader.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--load"), dir.path()});
  loader.waitForFinished(-1);
  const long loadPeakKb = loader.readAllStandardOutput().trimmed().toLong();
  const QString textPath =
      platform::Preferences::instance().filePathOf(QString::fromLatin1(MessagingStore::kStorageKey));
  // The anchor of the load: the same bytes read from the page cache into a buffer used before,
  // so that neither side pays for fresh memory. Each load is preceded by one such read, in the
  // same run; the first read warms the cache and the buffer. The bytes are the text's file or,
  // once the store has written it, its parts one after the other.
  const StoreJournal paths(textPath);
  long long textBytes = 0;
  std::string buffer;
  auto readText = [&] {
    QStringList files;
    if (QFileInfo::exists(textPath))
      files.append(textPath);
    else
      for (const QString &name : QDir(paths.partsPath()).entryList(QDir::Files, QDir::Name))
        files.append(paths.partsPath() + QLatin1Char('/') + name);
    size_t done = 0;
    for (const QString &file : files) {
      const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      ::fstat(fd, &st);
      const size_t end = done + static_cast<size_t>(st.st_size);
      if (buffer.size() < end)
        buffer.resize(end);
      while (done < end) {
        const ssize_t n = ::read(fd, buffer.data() + done, end - done);
        if (n <= 0)
          break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    }
    textBytes = static_cast<long long>(done);
  };
  auto storedSize = [&]() -> long long {
    const auto text = StoreJournal::readStored(textPath);
    return text ? static_cast<long long>(text->size()) : 0;
  };
  readText();

  // Load, three times, each beside its anchor.
  std::vector<double> reads, loads;
  for (int r = 0; r < 3; ++r) {
    // The store drops the pages of the text it has read on a pool thread after its load; the
    // anchor's read waits until that is done.
    QThreadPool::globalInstance()->waitForDone();
    QElapsedTimer a;
    a.start();
    readText();
    reads.push_back(a.nsecsElapsed() / 1e6);
    store.resetForTesting();
    QElapsedTimer t;
    t.start();
    runTask(store.load());
    loads.push_back(t.nsecsElapsed() / 1e6);
  }
  std::string().swap(buffer);
  store.setWriteHookForTesting([&](const QString &, size_t n) {
    bytes += static_cast<long long>(n);
    ++writes;
  });

  // Queries.
  QElapsedTimer q;
  q.start();
  int unread = 0;
  for (int i = 0; i < 100; ++i)
    unread += store.totalUnread(owner);
  const double totalUnreadMs = q.nsecsElapsed() / 1e6 / 100;
  q.restart();
  qsizetype seen = 0;
  for (int i = 0; i < 100; ++i)
    seen += store.messagesWith(owner, peers[i % kContacts]).size();
  const double messagesWithMs = q.nsecsElapsed() / 1e6 / 100;

  // Changes one by one, as a conversation screen makes them, with the event loop running in
  // between (10 ms apart) so the writer can coalesce.
  constexpr int kChanges = 200;
  bytes = 0;
  writes = 0;
  std::vector<double> costs;
  for (int i = 0; i < kChanges; ++i) {
    const MessageRecord m =
        benchsupport::message(owner, peers[i % kContacts], QStringLiteral("A new message %1").arg(i), true,
                              Clock::instance().stamp());
    QElapsedTimer t;
    t.start();
    runTask(store.addMessage(m));
    costs.push_back(t.nsecsElapsed() / 1e6);
    QEventLoop wait;
    QTimer::singleShot(10, &wait, &QEventLoop::quit);
    wait.exec();
  }
  const long long changeBytes = bytes.load();
  const int changeWrites = writes.load();
  const double maxCost = *std::max_element(costs.begin(), costs.end());

  // Bytes written per added message over one whole cycle of the journal: from a fresh
  // compaction until the journal has been compacted again, the compaction it causes included.
  // The messages of the cycle are those the new text holds beyond the old one (it grows by
  // exactly their stored objects, each with the comma before it); messages added while that
  // text is written belong to the next cycle, and so do their journal lines, written after it.
  // The anchor: the stored objects of the cycle's messages.
  if (!store.flush()) {
    std::fprintf(stderr, "the store could not be written\n");
    return 1;
  }
  const long long cycleStart = storedSize();
  std::mutex cycleMutex;
  long long cycleJournal = 0, cycleText = 0;
  int cycleWrites = 0;
  std::atomic<bool> compacted{false};
  store.setWriteHookForTesting([&](const QString &what, size_t n) {
    std::lock_guard lock(cycleMutex);
    if (compacted.load())
      return;
    ++cycleWrites;
    if (what == QLatin1String("journal")) {
      cycleJournal += static_cast<long long>(n);
    } else {
      cycleText = static_cast<long long>(n); // the bytes the compaction writes
      compacted = true;
    }
  });
  std::vector<long long> storedPrefix{0};
  for (int i = 0; !compacted.load(); ++i) {
    const MessageRecord m = benchsupport::message(
        owner, peers[i % kContacts],
        QStringLiteral("Another new message %1, about the plans for the weekend.").arg(i), i % 2 == 0,
        Clock::instance().stamp());
    std::string object;
    records::write(object, m);
    storedPrefix.push_back(storedPrefix.back() + static_cast<long long>(object.size()) + 1);
    runTask(store.addMessage(m));
    // Each 64 messages the writer catches up, so the cycle ends within 64 messages of its
    // compaction, before the journal could pass its threshold once more.
    if (i % 64 == 63)
      runTask(store.saved());
  }
  runTask(store.saved());
  // The new text is the old one and the cycle's messages.
  const long long grown = storedSize() - cycleStart;
  const size_t many =
      size_t(std::upper_bound(storedPrefix.begin(), storedPrefix.end(), grown) - storedPrefix.begin()) - 1;
  const double amortised = static_cast<double>(cycleJournal + cycleText) / double(many);
  const double perStored = static_cast<double>(storedPrefix[many]) / double(many);

  std::printf(
      "messages %d: stored text %.1f MB; read into a used buffer median %.1f ms (runs %.1f / %.1f / %.1f); "
      "load median %.1f ms (runs %.1f / %.1f / %.1f), %.1f x the read; addMessage on the UI thread median "
      "%.3f ms, max %.3f ms; %d writes for %d changes, "
      "%.0f bytes written per change; one journal cycle of %d more changes: %.0f bytes written per change "
      "with %d writes (its "
      "compaction included) against a stored object of %.0f bytes, %.2f x; totalUnread %.3f ms, messagesWith "
      "%.3f ms; peak memory %.0f MB; a fresh process's load, its word index built: peak memory %.0f MB, %.2f "
      "x the "
      "stored text (unread %d, seen %lld)\n",
      count, textBytes / 1e6, median(reads), reads[0], reads[1], reads[2], median(loads), loads[0], loads[1],
      loads[2], median(loads) / median(reads), median(costs), maxCost, changeWrites, kChanges,
      static_cast<double>(changeBytes) / kChanges, int(many), amortised, cycleWrites, perStored,
      amortised / perStored, totalUnreadMs, messagesWithMs, peakKb() / 1024.0, loadPeakKb / 1024.0,
      double(loadPeakKb) * 1024.0 / double(textBytes), unread, static_cast<long long>(seen));
  return 0;
}
