// The messages of the chat store in arrival order, with the index of threads (by last-read
// key): each thread's messages in time order and its counts, kept as messages arrive. Records sit in chunks:
// a change copies at most one chunk while a write still holds it, and an unchanged chunk keeps its encoded
// text.
//
// A record keeps no text of its own: its texts are runs of UTF-8 in the stored text it was read
// from (kept mapped while a record points into it) or in the log's arena (messages added or
// replayed later), and its thread is one shared pair of owner and thread key. A MessageRecord
// is made from it only when one is handed out.
#pragma once

#include "MessagingRecords.h"

#include "base/store/TextArena.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tallowmark {

namespace json {
class PullReader;
}

class MessageLogPart;

class MessageLog {
public:
  static constexpr size_t kChunk = 256;

  struct Thread;

  // A text of a record, in the stored text or the log's arena.
  using TextSlice = TextRun;

  // The owner and key of a thread, shared by its records. Never changed once made, so a writer
  // on another thread reads it while the log goes on.
  struct ThreadText {
    QString ownerId, threadKey;
    Thread *index = nullptr; // the log's thread, for the UI thread only
  };

  struct Stored {
    enum Flag : uint16_t { mine = 1, verified = 2, read = 4, forwarded = 8, bodyEscaped = 16 };
    LocalTime time;
    const char *body = nullptr;
    const ThreadText *thread = nullptr;
    uint32_t bodySize = 0;
    uint16_t extra = 0; // 1 + the row of its Extra in the chunk; 0: none
    uint16_t flags = 0;

    bool is(Flag f) const { return (flags & f) != 0; }
    void set(Flag f, bool on) { flags = on ? uint16_t(flags | f) : uint16_t(flags & ~f); }
    const QString &ownerId() const { return thread->ownerId; }
    const QString &threadKey() const { return thread->threadKey; }
  };
  // What few records have: an error, a group sender, a waiting send, the writer's time.
  struct Extra {
    TextSlice error, sender, pending;
    std::optional<LocalTime> sentAt;
    bool empty() const;
  };

  // The texts the records point into: the stored text they were read from and the arena of the
  // later ones. A write on another thread holds it with the chunks it encodes.
  class Backing : public TextArena {
  public:
    const ThreadText *threadText(const QString &ownerId, const QString &threadKey);
    std::shared_ptr<const void> source; // keeps the stored text where the records read it

  private:
    friend class MessageLog;
    friend class MessageLogPart;
    std::vector<std::unique_ptr<ThreadText>> m_threadTexts;
  };

  struct Chunk {
    std::vector<Stored> recs;
    std::vector<Extra> extras;
    Chunk() = default;
    Chunk(const Chunk &other) : recs(other.recs), extras(other.extras) {}
    // The records' stored objects joined by commas, made once by whichever thread asks first.
    const std::string &encodedText();
    bool isEncoded();
    const Extra *extraOf(const Stored &s) const { return s.extra ? &extras[s.extra - 1u] : nullptr; }
    Extra &extraFor(Stored &s);

  private:
    std::mutex m_encMutex;
    bool m_encoded = false;
    std::string m_enc;
  };
  using Chunks = std::vector<std::shared_ptr<Chunk>>;

  struct Thread {
    const ThreadText *text = nullptr;
    // Positions in the message list, in time order; equal times keep their arrival order.
    std::vector<quint32> positions;
    qint64 newest = 0; // instant of the newest message, in µs
    bool hasNewest = false;
    bool mayBeUnordered = false; // orderThreads must look at it
    // Counted once when first asked, then kept as messages arrive; -1: not counted yet.
    mutable int unread = -1;   // left to the store, which knows the last-read time
    mutable int incoming = -1; // messages not mine
    // Rows of my messages without a read receipt, once known.
    std::vector<int> unreadMine;
    bool unreadMineKnown = false;
  };

  // Messages read apart from the log (MessageLogPart.h).
  using Part = MessageLogPart;
  // The parts 0 … count − 1 appended in order.
  void adopt(std::vector<Part> &parts, size_t count);
  // The stored text that records read from now on point into; held as long as they live.
  void keepSource(std::shared_ptr<const void> source) { m_backing->source = std::move(source); }

  size_t size() const { return m_count; }
  const Stored &at(size_t pos) const { return m_chunks[pos / kChunk]->recs[pos % kChunk]; }
  // The record handed out: its texts made from the runs it points to.
  MessageRecord record(size_t pos) const;
  static MessageRecord recordOf(const Chunk &chunk, const Stored &s);
  // A message before pos in pos's thread, looked for among the thread's newest few; none when
  // none is at hand.
  std::optional<size_t> earlierInThread(size_t pos) const;
  // The outbox id my message waits under; empty when none.
  QString pendingAt(size_t pos) const;
  bool hasPending(size_t pos) const;

  // Changes of one record in place (its chunk is copied first when a write may be reading it).
  void setRead(size_t pos);
  // A waiting send settled: no longer pending, with the reason when it was refused.
  void settle(size_t pos, const std::optional<QString> &error);
  // Replaces the record by m, which keeps the old one's thread (a replay that changes a time
  // calls orderThreads after).
  void replace(size_t pos, const MessageRecord &m);
  // Appends the record; yields its row in its thread (the end, unless it is older than others).
  int append(const MessageRecord &record);
  // Puts every thread in time order and forgets its counts (after reading from disk).
  void orderThreads();
  // Keeps only the records of the threads for which keep is true, in their order.
  void keepOnly(const std::function<bool(const ThreadText &)> &keep);
  // Removes one record; those after it move one position down.
  void remove(size_t pos);
  void clear();

  const Thread *thread(const QString &lastReadKey) const;
  Thread *thread(const QString &lastReadKey);
  qint64 newestIn(const QString &lastReadKey) const;
  // Incoming, not forwarded messages of the thread after its last-read time (cached).
  int unread(const QString &lastReadKey, const QMap<QString, LocalTime> &lastRead) const;
  // Messages of the thread that are not mine (cached).
  int incoming(const QString &lastReadKey) const;
  // The rows of my messages in the thread without a read receipt (found once, then kept); null
  // without the thread.
  std::vector<int> *unreadMine(const QString &lastReadKey);
  // Every thread whose key starts with the prefix and holds a message.
  bool anyThreadStartingWith(const QString &prefix) const;
  // The owner of every thread that holds a message.
  QSet<QString> threadOwners() const;

  // The chunks as they are now, and the texts they point into, for a writer on another thread.
  const Chunks &chunks() const { return m_chunks; }
  const std::shared_ptr<Backing> &backing() const { return m_backing; }
  // One shared copy of equal texts (owner ids repeat in every contact).
  void intern(QString &s);

private:
  friend class MessageLogPart;
  Chunk &mutableChunk(size_t pos);
  Stored make(const MessageRecord &m, const ThreadText *thread, Extra &extra, bool &hasExtra);
  Thread &threadFor(const ThreadText *text);
  // Rebuilds the chunks with the records keep holds to, in their order.
  void keepWhere(const std::function<bool(size_t pos, const Stored &)> &keep);
  void rebuildIndex();
  void order(Thread &t) const;
  // Forgets the thread's counts.
  static void forget(Thread &t);
  // Appends to the chunks only; the caller keeps the thread index.
  void push(const Stored &s, const Extra *extra);

  Chunks m_chunks;
  size_t m_count = 0;
  std::shared_ptr<Backing> m_backing = std::make_shared<Backing>();
  struct KeyHash {
    size_t operator()(const QString &s) const { return qHash(s); }
  };
  std::unordered_map<QString, std::unique_ptr<Thread>, KeyHash> m_threads;
  QSet<QString> m_intern;
};

} // namespace tallowmark
