// The messages of the chat store in arrival order, with the index of threads (by last-read
// key) and each thread's cached unread count. Records sit in chunks: a change copies at most
// one chunk while a write still holds it, and an unchanged chunk keeps its encoded text.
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
#include <unordered_map>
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
    std::vector<quint32> positions; // in the message list, ascending
    qint64 newest = 0;              // instant of the newest message, in µs
    bool hasNewest = false;
    mutable int unread = -1; // -1: not counted since the last change
  };

  size_t size() const { return m_count; }
  const MessageRecord &at(size_t pos) const { return m_chunks[pos / kChunk]->recs[pos % kChunk]; }
  // A record to change in place (its chunk is copied first when a write may be reading it).
  MessageRecord &mutableAt(size_t pos);
  void append(MessageRecord &&record);
  // Keeps only the records for which keep is true, in their order.
  void keepOnly(const std::function<bool(const MessageRecord &)> &keep);
  void clear();

  const Thread *thread(const QString &lastReadKey) const;
  Thread *thread(const QString &lastReadKey);
  qint64 newestIn(const QString &lastReadKey) const;
  // Incoming, not forwarded messages of the thread after its last-read time (cached).
  int unread(const QString &lastReadKey, const QMap<QString, LocalTime> &lastRead) const;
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

  Chunks m_chunks;
  size_t m_count = 0;
  struct KeyHash {
    size_t operator()(const QString &s) const { return qHash(s); }
  };
  std::unordered_map<QString, std::unique_ptr<Thread>, KeyHash> m_threads;
  QSet<QString> m_intern;
};

} // namespace tallowmark
