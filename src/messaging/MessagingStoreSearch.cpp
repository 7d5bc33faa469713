// The store's search of messages by their words, and the word index that follows its changes.
#include "MessagingStore.h"

#include "MessageSearchIndex.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace tallowmark {

void MessagingStore::dropThreads(const std::function<bool(const MessageLog::ThreadText &)> &keep) {
  std::vector<quint32> newPos;
  if (m_search) {
    newPos.reserve(m_log.size());
    quint32 next = 0;
    for (size_t pos = 0; pos < m_log.size(); ++pos)
      newPos.push_back(keep(*m_log.at(pos).thread) ? next++ : MessageSearchIndex::kDropped);
  }
  m_log.keepOnly(keep);
  if (m_search)
    m_search->remap(newPos);
  else if (m_searchBuilding)
    startSearchIndex(); // the build under way reads positions that moved
}

void MessagingStore::startSearchIndex() {
  m_search.reset();
  m_searchBuilding = true;
  const quint64 generation = ++m_searchGeneration;
  // The chunks as they are now: the log copies a chunk before changing one that is held, and the
  // backing keeps the texts the records point into.
  auto build = [chunks = m_log.chunks(), backing = m_log.backing(), count = m_log.size()] {
    auto index = std::make_shared<MessageSearchIndex>();
    index->addRange(chunks, 0, count);
    index->compact();
    return index;
  };
  auto *watcher = new QFutureWatcher<std::shared_ptr<MessageSearchIndex>>(this);
  connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
    watcher->deleteLater();
    if (generation != m_searchGeneration)
      return;
    m_searchBuilding = false;
    std::shared_ptr<MessageSearchIndex> index = watcher->result();
    // The messages that came while it was built.
    index->addRange(m_log.chunks(), index->indexed(), m_log.size());
    m_search = std::move(index);
    emit searchIndexBuilt();
  });
  watcher->setFuture(QtConcurrent::run(std::move(build)));
}

QList<MessagingStore::MessageHit> MessagingStore::searchMessages(const QString &ownerId, const QString &query,
                                                                 int limit) const {
  QList<MessageHit> out;
  const std::vector<std::string> words = MessageSearchIndex::queryWords(query);
  if (words.empty() || limit <= 0)
    return out;
  std::string scratch;
  auto holds = [&](quint32 pos) {
    return MessageSearchIndex::matches(MessageSearchIndex::bodyOf(m_log.at(pos), scratch), words);
  };
  auto visit = [&](quint32 pos) {
    out.append(MessageHit{m_log.at(pos).threadKey(), m_log.record(pos), pos});
    return out.size() < limit;
  };
  if (m_search) {
    m_search->find(ownerId, words, holds, visit);
  } else {
    // Reading every message would hold the screen as long as the index takes to build.
    const size_t end = m_log.size() - std::min(m_log.size(), kUnindexedSearch);
    for (size_t pos = m_log.size(); pos-- > end;)
      if (m_log.at(pos).ownerId() == ownerId && holds(quint32(pos)) && !visit(quint32(pos)))
        break;
  }
  // Arrival order is nearly time order; the list shows time order.
  std::stable_sort(out.begin(), out.end(),
                   [](const MessageHit &a, const MessageHit &b) { return b.record.time < a.record.time; });
  return out;
}

int MessagingStore::rowOf(const QString &ownerId, const MessageHit &hit) const {
  const MessageLog::Thread *t = m_log.thread(lastReadKey(ownerId, hit.threadKey));
  if (!t || hit.position >= m_log.size())
    return -1;
  // The thread's positions are in time order: the hit is among those of its time.
  const auto &positions = t->positions;
  auto it = std::lower_bound(positions.begin(), positions.end(), hit.record.time,
                             [this](quint32 p, const LocalTime &time) { return m_log.at(p).time < time; });
  for (; it != positions.end() && !(hit.record.time < m_log.at(*it).time); ++it)
    if (*it == hit.position)
      return int(it - positions.begin());
  return -1;
}

} // namespace tallowmark
