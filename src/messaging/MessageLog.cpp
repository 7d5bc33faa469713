/*
 * Keeps message records in arrival order in chunks of kChunk, and for each thread an index of
 * their positions sorted by time. A position counts through the whole log (its quotient by kChunk
 * picks the chunk, the remainder the record), while a row counts within one thread's sorted index.
 * Records point to texts held by the backing. A chunk that is shared or already encoded is copied
 * before a change, so a writer keeps what it has. The counts of a thread are caches filled on
 * demand, and removing records rebuilds chunks and index.
 */
#include "MessageLog.h"

#include <algorithm>

namespace tallowmark {

// Decides whether a new record takes a row in its chunk's extras; a plain one takes none.
bool MessageLog::Extra::empty() const {
  return error.empty() && sender.empty() && pending.empty() && !sentAt;
}

// ---- texts

const MessageLog::ThreadText *MessageLog::Backing::threadText(const QString &ownerId,
                                                              const QString &threadKey) {
  // Held by pointer because records and threads keep the raw address, which must not move when the
  // list grows.
  m_threadTexts.push_back(std::make_unique<ThreadText>(ThreadText{ownerId, threadKey, nullptr}));
  return m_threadTexts.back().get();
}

// ---- chunks

const std::string &MessageLog::Chunk::encodedText() {
  // Encodes on the first call and gives the same string afterwards. Later changes go to a copy of
  // the chunk, so the returned reference stays good for as long as the caller holds this one.
  std::lock_guard lock(m_encMutex);
  if (!m_encoded) {
    m_enc.reserve(recs.size() * 320);
    for (size_t i = 0; i < recs.size(); ++i) {
      if (i)
        m_enc += ',';
      records::write(m_enc, recordOf(*this, recs[i]));
    }
    m_encoded = true;
  }
  return m_enc;
}

bool MessageLog::Chunk::isEncoded() {
  std::lock_guard lock(m_encMutex);
  return m_encoded;
}

// The stored number is one higher than the row, leaving 0 for "none": the first row made gives 1
// and is read back at index 0.
MessageLog::Extra &MessageLog::Chunk::extraFor(Stored &s) {
  if (!s.extra) {
    extras.emplace_back();
    s.extra = static_cast<uint16_t>(extras.size());
  }
  return extras[s.extra - 1u];
}

// The chunk must be the one holding the record, because the number of the extras row counts within
// that chunk.
MessageRecord MessageLog::recordOf(const Chunk &chunk, const Stored &s) {
  MessageRecord m;
  m.ownerId = s.thread->ownerId;
  m.peerVladHex = s.thread->threadKey;
  m.body = TextSlice{s.body, s.bodySize, s.is(Stored::bodyEscaped)}.text();
  m.mine = s.is(Stored::mine);
  m.time = s.time;
  m.verified = s.is(Stored::verified);
  m.read = s.is(Stored::read);
  m.forwarded = s.is(Stored::forwarded);
  if (const Extra *x = chunk.extraOf(s)) {
    m.error = x->error.text();
    m.sender = x->sender.text();
    m.pending = x->pending.text();
    m.sentAt = x->sentAt;
  }
  return m;
}

// The position is not checked; it must be below the number of records.
MessageRecord MessageLog::record(size_t pos) const {
  const Chunk &c = *m_chunks[pos / kChunk];
  return recordOf(c, c.recs[pos % kChunk]);
}

QString MessageLog::pendingAt(size_t pos) const {
  const Chunk &c = *m_chunks[pos / kChunk];
  const Extra *x = c.extraOf(c.recs[pos % kChunk]);
  return x ? x->pending.text() : QString();
}

// Answers from the stored slice without building a string, unlike pendingAt.
bool MessageLog::hasPending(size_t pos) const {
  const Chunk &c = *m_chunks[pos / kChunk];
  const Extra *x = c.extraOf(c.recs[pos % kChunk]);
  return x && !x->pending.empty();
}

// Swaps the string for an equal one seen earlier, so that repeats share one buffer through
// QString's implicit sharing.
void MessageLog::intern(QString &s) {
  auto it = m_intern.constFind(s);
  if (it != m_intern.constEnd())
    s = *it;
  else
    m_intern.insert(s);
}

// The copy takes the old chunk's place in the list, so positions stay valid while other holders
// keep the old content. References taken into the chunk before the call may point to the old one.
MessageLog::Chunk &MessageLog::mutableChunk(size_t pos) {
  auto &chunk = m_chunks[pos / kChunk];
  // The writer may be reading this chunk, or holds its encoded text: change a copy.
  if (chunk.use_count() > 1 || chunk->isEncoded())
    chunk = std::make_shared<Chunk>(*chunk);
  return *chunk;
}

// Changes the record's flag alone; rows already cached in the thread's unreadMine list stay there.
void MessageLog::setRead(size_t pos) {
  mutableChunk(pos).recs[pos % kChunk].set(Stored::read, true);
}

void MessageLog::settle(size_t pos, const std::optional<QString> &error) {
  Chunk &c = mutableChunk(pos);
  Stored &s = c.recs[pos % kChunk];
  Extra &x = c.extraFor(s);
  // Clearing the pending text is what ends the waiting state. Without a new error, an earlier one
  // stays.
  x.pending = {};
  if (error)
    x.error = m_backing->copy(*error);
}

// Copies all texts into the backing, which the returned record then points to. The extras come
// back separately, because their row can be given only once the record's chunk is known.
MessageLog::Stored MessageLog::make(const MessageRecord &m, const ThreadText *thread, Extra &extra,
                                    bool &hasExtra) {
  Stored s;
  s.time = m.time;
  s.thread = thread;
  const TextSlice body = m_backing->copy(m.body);
  s.body = body.data;
  s.bodySize = body.size;
  s.set(Stored::mine, m.mine);
  s.set(Stored::verified, m.verified);
  s.set(Stored::read, m.read);
  s.set(Stored::forwarded, m.forwarded);
  extra = Extra{m_backing->copy(m.error), m_backing->copy(m.sender), m_backing->copy(m.pending), m.sentAt};
  hasExtra = !extra.empty();
  return s;
}

// The record keeps its position and its thread; the owner and peer in the new record are not
// looked at.
void MessageLog::replace(size_t pos, const MessageRecord &m) {
  Chunk &c = mutableChunk(pos);
  Stored &old = c.recs[pos % kChunk];
  // The new time may not fit the old row, so the thread's order can be relied on again only after
  // orderThreads.
  if (old.thread->index)
    old.thread->index->mayBeUnordered = true;
  Extra extra;
  bool hasExtra = false;
  Stored s = make(m, old.thread, extra, hasExtra);
  s.extra = old.extra; // its row stays taken; an emptied one is written as empty
  old = s;
  if (hasExtra || old.extra)
    c.extraFor(old) = extra;
}

// ---- the thread index

std::optional<size_t> MessageLog::earlierInThread(size_t pos) const {
  // Walks back from the latest in time to the first record that arrived before this one. With
  // positions 3, 9, 7 and pos 7 it passes 7 and 9 and returns 3. Only the last 16 rows are looked
  // at, so none may also mean "further back".
  const Thread *t = at(pos).thread->index;
  if (!t)
    return std::nullopt;
  const std::vector<quint32> &p = t->positions;
  const size_t look = std::min<size_t>(p.size(), 16);
  for (size_t i = 1; i <= look; ++i)
    if (p[p.size() - i] < pos)
      return p[p.size() - i];
  return std::nullopt;
}

MessageLog::Thread *MessageLog::thread(const QString &key) {
  auto it = m_threads.find(key);
  return it == m_threads.end() ? nullptr : it->second.get();
}

const MessageLog::Thread *MessageLog::thread(const QString &key) const {
  auto it = m_threads.find(key);
  return it == m_threads.end() ? nullptr : it->second.get();
}

// The pointer kept in the text spares building the key and searching the map. Texts with equal
// keys share one Thread, which keeps the first of them as its text.
MessageLog::Thread &MessageLog::threadFor(const ThreadText *text) {
  if (text->index)
    return *text->index;
  auto &slot = m_threads[lastReadKey(text->ownerId, text->threadKey)];
  if (!slot) {
    slot = std::make_unique<Thread>();
    slot->text = text;
  }
  const_cast<ThreadText *>(text)->index = slot.get();
  return *slot;
}

// Returns the row the record got in its thread. The index is updated first, with the current count
// as the position, and push then stores the record at that very position; nothing may be pushed in
// between.
int MessageLog::append(const MessageRecord &record) {
  const QString key = lastReadKey(record.ownerId, record.peerVladHex);
  auto &slot = m_threads[key];
  if (!slot) {
    QString owner = record.ownerId;
    // One owner has many threads, so its text is shared among them.
    intern(owner);
    slot = std::make_unique<Thread>();
    slot->text = m_backing->threadText(owner, record.peerVladHex);
    const_cast<ThreadText *>(slot->text)->index = slot.get();
  }
  Thread &t = *slot;
  const quint32 pos = static_cast<quint32>(m_count);
  // Messages arrive mostly in time order: the new one is nearly always the last.
  size_t row = t.positions.size();
  // A late message goes behind those of equal time: with times 10, 20, 20, 30 a new 20 gets row 3.
  // This matches the order that order() produces.
  if (row > 0 && record.time < at(t.positions.back()).time) {
    auto it = std::upper_bound(t.positions.begin(), t.positions.end(), record.time,
                               [this](const LocalTime &time, quint32 p) { return time < at(p).time; });
    row = size_t(it - t.positions.begin());
    // Rows at or behind the new one move up: with the new row 2, rows 1 and 3 become 1 and 4. An
    // unread message of one's own is then added at the end, so this list need not be ascending.
    for (int &r : t.unreadMine)
      if (r >= int(row))
        ++r;
  }
  t.positions.insert(t.positions.begin() + std::ptrdiff_t(row), pos);
  const qint64 instant = record.time.instantMicros();
  // The separate flag lets the first record count whatever its time, even one at or before zero.
  if (!t.hasNewest || instant > t.newest) {
    t.newest = instant;
    t.hasNewest = true;
  }
  // Adjusted only if already counted; below zero the next call of incoming counts everything
  // anyway.
  if (t.incoming >= 0 && !record.mine)
    ++t.incoming;
  if (t.unreadMineKnown && record.mine && !record.read)
    t.unreadMine.push_back(int(row));
  Extra extra;
  bool hasExtra = false;
  const Stored s = make(record, t.text, extra, hasExtra);
  push(s, hasExtra ? &extra : nullptr);
  return int(row);
}

void MessageLog::order(Thread &t) const {
  auto byTime = [this](quint32 a, quint32 b) { return at(a).time < at(b).time; };
  // Positions are in arrival order, so equal times keep it.
  if (!std::is_sorted(t.positions.begin(), t.positions.end(), byTime))
    std::stable_sort(t.positions.begin(), t.positions.end(), byTime);
  // The cached rows of unreadMine are indices into the positions and mean nothing after a sort.
  forget(t);
}

// Marks the counts as unknown, so unread, incoming and unreadMine each count again when next
// asked.
void MessageLog::forget(Thread &t) {
  t.unread = -1;
  t.incoming = -1;
  t.unreadMine.clear();
  t.unreadMineKnown = false;
}

// For a marked thread the positions are first put in ascending order, because the stable sort by
// time leaves equal times as it finds them. In the others only the cached counts are dropped.
void MessageLog::orderThreads() {
  for (auto &entry : m_threads) {
    Thread &t = *entry.second;
    if (t.mayBeUnordered) {
      // A replayed change may have moved a record: the arrival order is the start.
      if (!std::is_sorted(t.positions.begin(), t.positions.end()))
        std::sort(t.positions.begin(), t.positions.end());
      order(t);
      t.mayBeUnordered = false;
    } else {
      forget(t);
    }
  }
}

void MessageLog::push(const Stored &s, const Extra *extra) {
  // A new chunk begins only when the last one is full, which is what lets a position be split by
  // division.
  if (m_count % kChunk == 0) {
    m_chunks.push_back(std::make_shared<Chunk>());
    m_chunks.back()->recs.reserve(kChunk);
  } else {
    auto &chunk = m_chunks.back();
    if (chunk.use_count() > 1 || chunk->isEncoded()) {
      auto copy = std::make_shared<Chunk>();
      // Reserved before the records are assigned, as a plain vector copy would have no spare room
      // and the next push would have to reallocate.
      copy->recs.reserve(kChunk);
      copy->recs = chunk->recs;
      copy->extras = chunk->extras;
      chunk = std::move(copy);
    }
  }
  Chunk &c = *m_chunks.back();
  c.recs.push_back(s);
  // A record coming from keepWhere still has the row number of its old chunk, so it is reset and a
  // new row is made here if needed.
  c.recs.back().extra = 0;
  if (extra)
    c.extraFor(c.recs.back()) = *extra;
  ++m_count;
}

void MessageLog::rebuildIndex() {
  m_threads.clear();
  // Clearing the map destroyed the threads these pointers led to; threadFor would otherwise return
  // one of them.
  for (auto &text : m_backing->m_threadTexts)
    text->index = nullptr;
  for (size_t pos = 0; pos < m_count; ++pos) {
    const Stored &s = at(pos);
    Thread &t = threadFor(s.thread);
    // Added in ascending order, as the stable sort in order() needs for equal times.
    t.positions.push_back(static_cast<quint32>(pos));
    const qint64 instant = s.time.instantMicros();
    if (!t.hasNewest || instant > t.newest) {
      t.newest = instant;
      t.hasNewest = true;
    }
  }
  for (auto &entry : m_threads)
    order(*entry.second);
}

void MessageLog::keepOnly(const std::function<bool(const ThreadText &)> &keep) {
  keepWhere([&keep](size_t, const Stored &s) { return keep(*s.thread); });
}

void MessageLog::remove(size_t gone) {
  keepWhere([gone](size_t pos, const Stored &) { return pos != gone; });
}

// Survivors move into new chunks, so every position behind a removed record shifts: with 4 gone, 5
// becomes 4. Positions, rows and Thread pointers held from before are void. The texts stay in the
// backing, those of removed records too.
void MessageLog::keepWhere(const std::function<bool(size_t pos, const Stored &)> &keep) {
  Chunks old;
  old.swap(m_chunks);
  const size_t oldCount = m_count;
  m_count = 0;
  for (size_t pos = 0; pos < oldCount; ++pos) {
    const Chunk &c = *old[pos / kChunk];
    const Stored &s = c.recs[pos % kChunk];
    if (keep(pos, s))
      push(s, c.extraOf(s));
  }
  rebuildIndex();
}

// Replacing the backing is what releases the texts, once no one else holds the old one.
void MessageLog::clear() {
  m_chunks.clear();
  m_count = 0;
  m_threads.clear();
  m_intern.clear();
  // A write still encoding the old records holds the old texts.
  m_backing = std::make_shared<Backing>();
}

qint64 MessageLog::newestIn(const QString &key) const {
  const Thread *t = thread(key);
  return t && t->hasNewest ? t->newest : 0;
}

// Counts others' messages that are not forwarded and are later than the last read time; one at
// exactly that time counts as read. lastRead is consulted only while the count is unknown, so a
// changed time shows after the cache has been forgotten.
int MessageLog::unread(const QString &key, const QMap<QString, LocalTime> &lastRead) const {
  const Thread *t = thread(key);
  if (!t)
    return 0;
  if (t->unread < 0) {
    const auto lr = lastRead.constFind(key);
    const bool hasLastRead = lr != lastRead.constEnd();
    int n = 0;
    for (quint32 pos : t->positions) {
      const Stored &m = at(pos);
      if (!m.is(Stored::mine) && !m.is(Stored::forwarded) && (!hasLastRead || m.time > *lr))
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
    // Forwarded messages count here, unlike in unread.
    int n = 0;
    for (quint32 pos : t->positions)
      n += !at(pos).is(Stored::mine);
    t->incoming = n;
  }
  return t->incoming;
}

// Gives rows, not positions: with positions 5, 2, 8, where 2 and 8 are one's own and unread, the
// list is 1, 2. The caller gets the cached list itself and may edit it; the pointer lasts until
// the threads are rebuilt or cleared.
std::vector<int> *MessageLog::unreadMine(const QString &key) {
  Thread *t = thread(key);
  if (!t)
    return nullptr;
  if (!t->unreadMineKnown) {
    t->unreadMine.clear();
    for (size_t row = 0; row < t->positions.size(); ++row) {
      const Stored &m = at(t->positions[row]);
      if (m.is(Stored::mine) && !m.is(Stored::read))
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
      owners.insert(entry.second->text->ownerId);
  return owners;
}

} // namespace tallowmark
