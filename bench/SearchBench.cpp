// The chat list's search of messages at a given size beside the same search at 10,000 messages, in
// one run (not run by ctest):
//   build/bin/tm_search_bench <messages>
// Each size: 200 contacts and 10 groups of one identity, their messages written and loaded again
// as at a start; once the word index is built behind the load, each query is timed from the
// search to its "Messages" rows drawn (the rows made and the widget painted), median of 15. The
// 10,000 anchor is measured before and after the large size.
#include "base/ViewModels.h"
#include "messaging/MessagingStore.h"
#include "messaging/ui/MessageSearchResults.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "shell/ConversationList.h"

#include "BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace tallowmark;
using benchsupport::median;
using benchsupport::runTask;

namespace {

constexpr int kContacts = 200;
constexpr int kGroups = 10;
constexpr int kVocabulary = 5000;
constexpr int kWordsPerMessage = 8;
constexpr int kRounds = 31;

const QString kOwner = QStringLiteral("3f0c1e52-8d7a-4b1e-9a53-6f2d7c9e1b40");

// A pronounceable word for each index, the same in every run.
QString wordOf(int index) {
  static const char *const syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "be", "da",
                                          "fu", "go", "hi", "ja", "pe", "zu", "ar", "el", "on", "ust"};
  QString w;
  int x = index + 1;
  while (x > 0) {
    w += QLatin1String(syllables[x % 20]);
    x /= 20;
  }
  return w;
}

// Words drawn so that word k is about as frequent as ln((k + 2) / (k + 1)): a few common words,
// many rare ones, as in a chat history.
struct Words {
  quint32 state = 12345;
  int next() {
    state = state * 1664525u + 1013904223u;
    const double u = double(state >> 8) / double(1u << 24);
    return std::min(kVocabulary - 1, int(std::pow(double(kVocabulary), u)) - 1);
  }
};

QString groupId(int g) {
  return benchsupport::hexOf(1000 + g, 32);
}

void fill(MessagingStore &store, int count) {
  std::vector<QString> peers;
  for (int i = 0; i < kContacts; ++i)
    peers.push_back(benchsupport::hexOf(i, 76));
  runTask(store.batch([&]() -> QCoro::Task<void> {
    for (int i = 0; i < kContacts; ++i) {
      const Contact c{kOwner, peers[size_t(i)], QStringLiteral("Contact %1").arg(i), true, true};
      co_await store.addOrUpdateContact(c);
    }
    for (int g = 0; g < kGroups; ++g) {
      const GroupChat group{kOwner,
                            groupId(g),
                            QStringLiteral("Group %1").arg(g),
                            peers[size_t(g)],
                            {peers[size_t(g)], peers[size_t(g + 1)]},
                            benchsupport::historyStart(),
                            false,
                            true};
      co_await store.putGroup(group);
    }
    Words words;
    for (int i = 0; i < count; ++i) {
      QString body;
      for (int w = 0; w < kWordsPerMessage; ++w) {
        if (w)
          body += QLatin1Char(' ');
        body += wordOf(words.next());
      }
      // Every tenth message is a group's.
      MessageRecord m = benchsupport::message(kOwner, peers[size_t(i % kContacts)], body, i % 3 == 0,
                                              benchsupport::historyTime(i));
      if (i % 10 == 9) {
        m.peerVladHex = groupThreadKey(groupId(i % kGroups));
        m.mine = false;
        m.sender = peers[size_t(i % kGroups)];
      }
      co_await store.addMessage(m);
    }
  }));
}

struct Query {
  const char *label;
  QString text;
};

// The process's resident size now, in MB.
double residentMb() {
  QFile statm(QStringLiteral("/proc/self/statm"));
  if (!statm.open(QIODevice::ReadOnly))
    return 0;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

struct Figures {
  double loadMs = 0, indexMs = 0;
  double loadedMb = 0, indexedMb = 0; // resident after the load, and once the index is built
  std::vector<double> drawnMs;        // per query
  std::vector<double> foundMs;        // the search alone
  std::vector<int> hits;
};

Figures measure(int count, const std::vector<Query> &queries) {
  QTemporaryDir dir;
  platform::Preferences::instance().setStorageDirForTesting(dir.path());
  MessagingStore &store = MessagingStore::instance();
  store.resetForTesting();
  runTask(store.load());
  fill(store, count);
  store.flush();
  store.resetForTesting();

  Figures f;
  QElapsedTimer t;
  t.start();
  runTask(store.load());
  f.loadMs = double(t.nsecsElapsed()) / 1e6;
  f.loadedMb = residentMb();
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (store.searchIndexReady())
      loop.quit();
  });
  poll.start(1);
  if (!store.searchIndexReady())
    loop.exec();
  f.indexMs = double(t.nsecsElapsed()) / 1e6 - f.loadMs;
  f.indexedMb = residentMb();

  const QList<Conversation> listed = liveConversations(store, kOwner);
  MessageSearchResults results([](int) {});
  results.resize(360, 640);
  for (const Query &q : queries) {
    std::vector<double> samples, found;
    int hits = 0;
    for (int round = 0; round < kRounds; ++round) {
      results.setRows({});
      QApplication::processEvents();
      QElapsedTimer s;
      s.start();
      const QList<MessageMatch> matches = searchMessages(store, listed, kOwner, q.text, 50);
      found.push_back(double(s.nsecsElapsed()) / 1e6);
      QList<MessageSearchResults::Row> rows;
      for (const MessageMatch &m : matches)
        rows.append(MessageSearchResults::Row{m.conversation.name, m.conversation.groupId.has_value(),
                                              m.message.body, m.message.mine, m.message.time});
      results.setRows(rows);
      const QPixmap drawn = results.grab();
      samples.push_back(double(s.nsecsElapsed()) / 1e6);
      hits = int(matches.size());
      (void)drawn;
    }
    f.drawnMs.push_back(median(samples));
    f.foundMs.push_back(median(found));
    f.hits.push_back(hits);
  }
  store.resetForTesting();
  return f;
}

} // namespace

int main(int argc, char **argv) {
  benchsupport::useOffscreenUnlessSet();
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000000;
  const std::vector<Query> queries = {
      {"common word", wordOf(0)},
      {"word of 1 in 600", wordOf(100)},
      {"rare word", wordOf(4000)},
      {"prefix of many words", wordOf(7).left(2)},
      {"two words", wordOf(3) + QLatin1Char(' ') + wordOf(200)},
  };
  const Figures before = measure(10000, queries);
  const Figures large = measure(count, queries);
  const Figures after = measure(10000, queries);
  std::printf("search -> first results drawn (median of %d), %d messages beside 10,000 (before / after)\n",
              kRounds, count);
  std::printf("load %.0f ms, index built %.0f ms after it (10,000: %.0f / %.0f ms and %.0f / %.0f ms)\n",
              large.loadMs, large.indexMs, before.loadMs, after.loadMs, before.indexMs, after.indexMs);
  std::printf("resident after the load %.0f MB, once the index is built %.0f MB\n", large.loadedMb,
              large.indexedMb);
  std::printf(
      "| query | hits shown | %d | 10,000 (before / after) | ratio to the mean of the anchors | the search "
      "alone: %d / 10,000 |\n",
      count, count);
  for (size_t i = 0; i < queries.size(); ++i) {
    const double anchor = (before.drawnMs[i] + after.drawnMs[i]) / 2;
    std::printf("| %s \"%s\" | %d / %d | %.2f ms | %.2f / %.2f ms | %.2f | %.2f / %.2f ms |\n",
                queries[i].label, queries[i].text.toUtf8().constData(), large.hits[i], before.hits[i],
                large.drawnMs[i], before.drawnMs[i], after.drawnMs[i], large.drawnMs[i] / anchor,
                large.foundMs[i], (before.foundMs[i] + after.foundMs[i]) / 2);
  }
  return 0;
}
