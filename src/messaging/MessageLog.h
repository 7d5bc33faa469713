// The messages of the chat store in arrival order, with the index of threads (by last-read
// key): each thread's messages in time order and its counts, kept as messages arrive. Records sit in chunks:
// a change copies at most one chunk while a write still holds it, and an unchanged chunk keeps its encoded
// text.
#pragma once

#include "MessagingRecords.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tallowmark {

class MessageLog {
public:
  static constexpr size_t kChunk = 256;

  struct Chunk {
    std::vector<MessageRecord> recs;
    Chunk() = default;
    explicit Chunk(const std::vector<MessageRecord> &r) : recs(r) {}
    // The records' stored objects joined by commas, made once by whichever thread asks first.
    const std::string &encodedText();
    bool isEncoded();

  private:
    std::mutex m_encMutex;
    bool m_encoded = false;
    std::string m_enc;
  };
  using Chunks = std::vector<std::shared_ptr<Chunk>>;

  struct Thread {
    // Positions in the message list, in time order; equal times keep their arrival order.
    std::vector<quint32> positions;
    qint64 newest = 0; // instant of the newest message, in µs
    bool hasNewest = false;
    // Counted once when first asked, then kept as messages arrive; -1: not counted yet.
    mutable int unread = -1;   // left to the store, which knows the last-read time
    mutable int incoming = -1; // messages not mine
    // Rows of my messages without a read receipt, once known.
    std::vector<int> unreadMine;
    bool unreadMineKnown = false;
  };

  // Messages read apart from the log: one part of a long stored list, on a thread of its own.
  // adopt() appends parts to the log in their order.
  class Part {
  public:
    // One copy of each text that repeats in the records (owner ids, VLADs), found by its UTF-8.
    QString shared(std::string_view utf8);
    void append(MessageRecord &&record);

  private:
    friend class MessageLog;
    struct Local {
      QString ownerId, threadKey;
      std::vector<quint32> positions; // in this part
      qint64 newest = 0;
      bool hasNewest = false;
    };
    struct BytesHash {
      using is_transparent = void;
      size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    struct TextsHash {
      size_t operator()(const std::pair<const void *, const void *> &p) const {
        return std::hash<const void *>()(p.first) * 31 + std::hash<const void *>()(p.second);
      }
    };
    Local &localFor(const MessageRecord &record);

    Chunks m_chunks; // full but for the last
    size_t m_count = 0;
    std::unordered_map<std::string, QString, BytesHash, std::equal_to<>> m_shared;
    // The last two texts found: a record's owner is nearly always the one before, while its
    // thread changes; the slot not hit last is the one replaced.
    struct Recent {
      std::string_view utf8;
      QString text;
    };
    Recent m_recent[2];
    int m_recentHit = 0;
    // A thread by the data of its two texts (kept alive by the thread); other texts are matched
    // by content.
    std::unordered_map<std::pair<const void *, const void *>, size_t, TextsHash> m_localOf;
    std::vector<Local> m_locals;
  };
  // The parts 0 … count − 1 appended in order; their records are moved out.
  void adopt(std::vector<Part> &parts, size_t count);

  size_t size() const { return m_count; }
  const MessageRecord &at(size_t pos) const { return m_chunks[pos / kChunk]->recs[pos % kChunk]; }
  // A record to change in place (its chunk is copied first when a write may be reading it).
  // Its thread and time stay (a replay that changes a time calls orderThreads after).
  MessageRecord &mutableAt(size_t pos);
  // Appends the record; yields its row in its thread (the end, unless it is older than others).
  int append(MessageRecord &&record);
  // Puts every thread in time order and forgets its counts (after reading from disk).
  void orderThreads();
  // Keeps only the records for which keep is true, in their order.
  void keepOnly(const std::function<bool(const MessageRecord &)> &keep);
  void clear();

  const Thread *thread(const QString &lastReadKey) const;
  Thread *thread(const QString &lastReadKey);
  qint64 newestIn(const QString &lastReadKey) const;
  // Incoming, not forwarded messages of the thread after its last-read time (cached).
  int unread(const QString &lastReadKey, const QMap<QString, LocalTime> &lastRead) const;
  // Messages of the thread that are not mine (cached).
  int incoming(const QString &lastReadKey) const;
  // The rows of my messages in the thread without a read receipt (cached).
  // The rows of my messages in the thread without a read receipt (found once, then kept); null
  // without the thread.
  std::vector<int> *unreadMine(const QString &lastReadKey);
  // Every thread whose key starts with the prefix and holds a message.
  bool anyThreadStartingWith(const QString &prefix) const;
  // The owner of every thread that holds a message.
  QSet<QString> threadOwners() const;

  // The chunks as they are now, for a writer on another thread.
  const Chunks &chunks() const { return m_chunks; }
  // One shared copy of equal texts (owner ids and VLADs repeat in every record).
  void intern(QString &s);

private:
  void rebuildIndex();
  void order(Thread &t) const;
  // Appends to the chunks only; the caller keeps the thread index.
  void push(MessageRecord &&record);

  Chunks m_chunks;
  size_t m_count = 0;
  struct KeyHash {
    size_t operator()(const QString &s) const { return qHash(s); }
  };
  std::unordered_map<QString, std::unique_ptr<Thread>, KeyHash> m_threads;
  QSet<QString> m_intern;
};

} // namespace tallowmark
