// Figures of the messaging store at a given size (not run by ctest):
//   build/bin/tm_store_bench <messages>
// Prints load time, the UI thread's cost of one change, bytes written per change and the
// process's peak memory. 200 contacts share the messages evenly.
#include "messaging/MessagingStore.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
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

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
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
  const QString textPath =
      platform::Preferences::instance().filePathOf(QString::fromLatin1(MessagingStore::kStorageKey));
  long long textBytes = 0;
  // The anchor of the load: the same bytes read from the page cache (the first read warms it).
  std::vector<double> reads;
  for (int r = 0; r < 4; ++r) {
    QElapsedTimer t;
    t.start();
    const int fd = ::open(QFile::encodeName(textPath).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    ::fstat(fd, &st);
    std::string all(static_cast<size_t>(st.st_size), '\0');
    textBytes = ::read(fd, all.data(), all.size());
    ::close(fd);
    if (r > 0)
      reads.push_back(t.nsecsElapsed() / 1e6);
  }

  // Load, three times.
  std::vector<double> loads;
  for (int r = 0; r < 3; ++r) {
    store.resetForTesting();
    QElapsedTimer t;
    t.start();
    runTask(store.load());
    loads.push_back(t.nsecsElapsed() / 1e6);
  }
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

  // Enough changes for the journal to pass a quarter of the text at least once, so the bytes
  // per change include the compactions they cause.
  const int many = static_cast<int>(textBytes / 4 / 300) + 2000;
  bytes = 0;
  writes = 0;
  runTask(store.batch([&]() -> QCoro::Task<void> { co_return; }));
  for (int i = 0; i < many; ++i) {
    const MessageRecord m = benchsupport::message(
        owner, peers[i % kContacts],
        QStringLiteral("Another new message %1, about the plans for the weekend.").arg(i), i % 2 == 0,
        Clock::instance().stamp());
    runTask(store.addMessage(m));
    if (i % 64 == 0)
      QCoreApplication::processEvents();
  }
  runTask(store.saved());
  const double amortised = static_cast<double>(bytes.load()) / many;

  std::printf(
      "messages %d: stored text %.1f MB; page-cache read median %.1f ms; load median %.1f ms (runs %.1f / "
      "%.1f / %.1f); addMessage on the UI thread median %.3f ms, max %.3f ms; %d writes for %d changes, "
      "%.0f bytes written per change; %d more changes: %.0f bytes per change with %d writes (compactions "
      "included); totalUnread %.3f ms, messagesWith %.3f ms; peak memory %.0f MB (unread %d, seen %lld)\n",
      count, textBytes / 1e6, median(reads), median(loads), loads[0], loads[1], loads[2], median(costs),
      maxCost, changeWrites, kChanges, static_cast<double>(changeBytes) / kChanges, many, amortised,
      writes.load(), totalUnreadMs, messagesWithMs, peakKb() / 1024.0, unread, static_cast<long long>(seen));
  return 0;
}
