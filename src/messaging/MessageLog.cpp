#include "MessageLog.h"

#include <algorithm>

namespace tallowmark {

const std::string &MessageLog::Chunk::encodedText() {
  std::lock_guard lock(m_encMutex);
  if (!m_encoded) {
    m_enc.reserve(recs.size() * 320);
    for (size_t i = 0; i < recs.size(); ++i) {
      if (i)
        m_enc += ',';
      records::write(m_enc, recs[i]);
    }
    m_encoded = true;
  }
  return m_enc;
}

bool MessageLog::Chunk::isEncoded() {
  std::lock_guard lock(m_encMutex);
  return m_encoded;
}

void MessageLog::intern(QString &s) {
  auto it = m_intern.constFind(s);
  if (it != m_intern.constEnd())
    s = *it;
  else
    m_intern.insert(s);
}

MessageRecord &MessageLog::mutableAt(size_t pos) {
  auto &chunk = m_chunks[pos / kChunk];
  // The writer may be reading this chunk, or holds its encoded text: change a copy.
  if (chunk.use_count() > 1 || chunk->isEncoded())
    chunk = std::make_shared<Chunk>(chunk->recs);
  return chunk->recs[pos % kChunk];
}

MessageLog::Thread *MessageLog::thread(const QString &key) {
  auto it = m_threads.find(key);
  return it == m_threads.end() ? nullptr : it->second.get();
}

const MessageLog::Thread *MessageLog::thread(const QString &key) const {
  auto it = m_threads.find(key);
  return it == m_threads.end() ? nullptr : it->second.get();
}

int MessageLog::append(MessageRecord &&record) {
  intern(record.ownerId);
  intern(record.peerVladHex);
  if (!record.sender.isEmpty())
    intern(record.sender);
  auto &slot = m_threads[lastReadKey(record.ownerId, record.peerVladHex)];
  if (!slot)
    slot = std::make_unique<Thread>();
  Thread &t = *slot;
  const quint32 pos = static_cast<quint32>(m_count);
  // Messages arrive mostly in time order: the new one is nearly always the last.
  size_t row = t.positions.size();
  if (row > 0 && record.time < at(t.positions.back()).time) {
    auto it = std::upper_bound(t.positions.begin(), t.positions.end(), record.time,
                               [this](const LocalTime &time, quint32 p) { return time < at(p).time; });
    row = size_t(it - t.positions.begin());
    for (int &r : t.unreadMine)
      if (r >= int(row))
        ++r;
  }
  t.positions.insert(t.positions.begin() + std::ptrdiff_t(row), pos);
  const qint64 instant = record.time.instantMicros();
  if (!t.hasNewest || instant > t.newest) {
    t.newest = instant;
    t.hasNewest = true;
  }
  if (t.incoming >= 0 && !record.mine)
    ++t.incoming;
  if (t.unreadMineKnown && record.mine && !record.read)
    t.unreadMine.push_back(int(row));
  push(std::move(record));
  return int(row);
}

void MessageLog::order(Thread &t) const {
  auto byTime = [this](quint32 a, quint32 b) { return at(a).time < at(b).time; };
  // Positions are in arrival order, so equal times keep it.
  if (!std::is_sorted(t.positions.begin(), t.positions.end(), byTime))
    std::stable_sort(t.positions.begin(), t.positions.end(), byTime);
  t.unread = -1;
  t.incoming = -1;
  t.unreadMine.clear();
  t.unreadMineKnown = false;
}

void MessageLog::orderThreads() {
  for (auto &entry : m_threads) {
    Thread &t = *entry.second;
    // A replayed change may have moved a record: the arrival order is the start.
    if (!std::is_sorted(t.positions.begin(), t.positions.end()))
      std::sort(t.positions.begin(), t.positions.end());
    order(t);
  }
}

void MessageLog::push(MessageRecord &&record) {
  if (m_count % kChunk == 0) {
    m_chunks.push_back(std::make_shared<Chunk>());
    m_chunks.back()->recs.reserve(kChunk);
  } else {
    auto &chunk = m_chunks.back();
    if (chunk.use_count() > 1 || chunk->isEncoded()) {
      auto copy = std::make_shared<Chunk>();
      copy->recs.reserve(kChunk);
      copy->recs = chunk->recs;
      chunk = std::move(copy);
    }
  }
  m_chunks.back()->recs.push_back(std::move(record));
  ++m_count;
}

QString MessageLog::Part::shared(std::string_view utf8) {
  if (utf8.empty())
    return QString();
  for (int i = 0; i < 2; ++i)
    if (m_recent[i].utf8 == utf8) {
      m_recentHit = i;
      return m_recent[i].text;
    }
  auto it = m_shared.find(utf8);
  if (it == m_shared.end())
    it = m_shared
             .emplace(std::string(utf8), QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())))
             .first;
  // The view is of the map's own key, which stays where it is while the map lives.
  m_recentHit = 1 - m_recentHit;
  m_recent[m_recentHit] = Recent{it->first, it->second};
  return it->second;
}

MessageLog::Part::Local &MessageLog::Part::localFor(const MessageRecord &record) {
  const std::pair<const void *, const void *> texts{record.ownerId.constData(),
                                                    record.peerVladHex.constData()};
  if (auto it = m_localOf.find(texts); it != m_localOf.end())
    return m_locals[it->second];
  size_t i = 0;
  while (i < m_locals.size() &&
         !(m_locals[i].ownerId == record.ownerId && m_locals[i].threadKey == record.peerVladHex))
    ++i;
  if (i < m_locals.size())
    return m_locals[i]; // equal texts of other data (not from shared())
  // The thread keeps its texts, so their data stays theirs while the map names it.
  m_locals.push_back(Local{record.ownerId, record.peerVladHex, {}, 0, false});
  m_localOf.emplace(texts, i);
  return m_locals[i];
}

void MessageLog::Part::append(MessageRecord &&record) {
  Local &l = localFor(record);
  l.positions.push_back(static_cast<quint32>(m_count));
  const qint64 instant = record.time.instantMicros();
  if (!l.hasNewest || instant > l.newest) {
    l.newest = instant;
    l.hasNewest = true;
  }
  if (m_count % kChunk == 0) {
    m_chunks.push_back(std::make_shared<Chunk>());
    m_chunks.back()->recs.reserve(kChunk);
  }
  m_chunks.back()->recs.push_back(std::move(record));
  ++m_count;
}

void MessageLog::adopt(std::vector<Part> &parts, size_t count) {
  size_t total = m_count;
  for (size_t k = 0; k < count; ++k)
    total += parts[k].m_count;
  m_chunks.reserve((total + kChunk - 1) / kChunk);
  for (size_t k = 0; k < count; ++k) {
    Part &p = parts[k];
    const size_t base = m_count;
    if (base % kChunk == 0) {
      // Its chunks are the log's next ones.
      m_chunks.insert(m_chunks.end(), p.m_chunks.begin(), p.m_chunks.end());
      m_count += p.m_count;
    } else if (p.m_count > 0) {
      // The log's last chunk is short: fill it from the part's first records, then move the
      // part's other records up within its own chunks (memory already touched) and take them.
      const size_t need = std::min(kChunk - base % kChunk, p.m_count);
      auto part = [&p](size_t i) -> MessageRecord & { return p.m_chunks[i / kChunk]->recs[i % kChunk]; };
      for (size_t i = 0; i < need; ++i)
        push(std::move(part(i)));
      const size_t rest = p.m_count - need;
      for (size_t i = 0; i < rest; ++i)
        part(i) = std::move(part(i + need));
      const size_t keep = (rest + kChunk - 1) / kChunk;
      for (size_t j = 0; j < keep; ++j)
        p.m_chunks[j]->recs.resize(std::min(kChunk, rest - j * kChunk));
      m_chunks.insert(m_chunks.end(), p.m_chunks.begin(), p.m_chunks.begin() + std::ptrdiff_t(keep));
      m_count = base + p.m_count;
    }
    for (const Part::Local &l : p.m_locals) {
      auto &slot = m_threads[lastReadKey(l.ownerId, l.threadKey)];
      if (!slot)
        slot = std::make_unique<Thread>();
      Thread &t = *slot;
      t.positions.reserve(t.positions.size() + l.positions.size());
      for (quint32 pos : l.positions)
        t.positions.push_back(static_cast<quint32>(base + pos));
      if (l.hasNewest && (!t.hasNewest || l.newest > t.newest)) {
        t.newest = l.newest;
        t.hasNewest = true;
      }
      t.unread = -1;
    }
    for (const auto &entry : p.m_shared)
      if (!m_intern.contains(entry.second))
        m_intern.insert(entry.second);
    p.m_chunks.clear();
    p.m_count = 0;
  }
}

void MessageLog::rebuildIndex() {
  m_threads.clear();
  for (size_t pos = 0; pos < m_count; ++pos) {
    const MessageRecord &r = at(pos);
    auto &slot = m_threads[lastReadKey(r.ownerId, r.peerVladHex)];
    if (!slot)
      slot = std::make_unique<Thread>();
    slot->positions.push_back(static_cast<quint32>(pos));
    const qint64 instant = r.time.instantMicros();
    if (!slot->hasNewest || instant > slot->newest) {
      slot->newest = instant;
      slot->hasNewest = true;
    }
  }
  for (auto &entry : m_threads)
    order(*entry.second);
}

void MessageLog::keepOnly(const std::function<bool(const MessageRecord &)> &keep) {
  Chunks old;
  old.swap(m_chunks);
  const size_t oldCount = m_count;
  m_count = 0;
  for (size_t pos = 0; pos < oldCount; ++pos) {
    const MessageRecord &r = old[pos / kChunk]->recs[pos % kChunk];
    if (!keep(r))
      continue;
    if (m_count % kChunk == 0) {
      m_chunks.push_back(std::make_shared<Chunk>());
      m_chunks.back()->recs.reserve(kChunk);
    }
    m_chunks.back()->recs.push_back(r);
    ++m_count;
  }
  rebuildIndex();
}

void MessageLog::clear() {
  m_chunks.clear();
  m_count = 0;
  m_threads.clear();
  m_intern.clear();
}

qint64 MessageLog::newestIn(const QString &key) const {
  const Thread *t = thread(key);
  return t && t->hasNewest ? t->newest : 0;
}

int MessageLog::unread(const QString &key, const QMap<QString, LocalTime> &lastRead) const {
  const Thread *t = thread(key);
  if (!t)
    return 0;
  if (t->unread < 0) {
    const auto lr = lastRead.constFind(key);
    const bool hasLastRead = lr != lastRead.constEnd();
    int n = 0;
    for (quint32 pos : t->positions) {
      const MessageRecord &m = at(pos);
      if (!m.mine && !m.forwarded && (!hasLastRead || m.time > *lr))
        ++n;
    }
    t->unread = n;
  }
  return t->unread;
}

int MessageLog::incoming(const QString &key) const {
  const Thread *t = thread(key);
  if (!t)
    return 0;
  if (t->incoming < 0) {
    int n = 0;
    for (quint32 pos : t->positions)
      n += !at(pos).mine;
    t->incoming = n;
  }
  return t->incoming;
}

std::vector<int> *MessageLog::unreadMine(const QString &key) {
  Thread *t = thread(key);
  if (!t)
    return nullptr;
  if (!t->unreadMineKnown) {
    t->unreadMine.clear();
    for (size_t row = 0; row < t->positions.size(); ++row) {
      const MessageRecord &m = at(t->positions[row]);
      if (m.mine && !m.read)
        t->unreadMine.push_back(int(row));
    }
    t->unreadMineKnown = true;
  }
  return &t->unreadMine;
}

bool MessageLog::anyThreadStartingWith(const QString &prefix) const {
  for (const auto &entry : m_threads)
    if (entry.first.startsWith(prefix) && !entry.second->positions.empty())
      return true;
  return false;
}

QSet<QString> MessageLog::threadOwners() const {
  QSet<QString> owners;
  for (const auto &entry : m_threads)
    if (!entry.second->positions.empty())
      owners.insert(entry.first.section(QLatin1Char('|'), 0, 0));
  return owners;
}

} // namespace tallowmark
