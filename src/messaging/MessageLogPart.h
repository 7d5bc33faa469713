// One part of a long stored list of messages, read on a thread of its own into records that
// point into the stored text; MessageLog::adopt() takes the parts in their order.
#pragma once

#include "MessageLog.h"

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tallowmark {

class MessageLogPart {
public:
  using Chunk = MessageLog::Chunk;
  using Chunks = MessageLog::Chunks;
  using Extra = MessageLog::Extra;
  using Stored = MessageLog::Stored;
  using TextSlice = MessageLog::TextSlice;
  using ThreadText = MessageLog::ThreadText;
  static constexpr size_t kChunk = MessageLog::kChunk;

  // Reads one stored message object of the text (the reader's whole text, which the log's
  // backing keeps) into the part. A member that is missing or null keeps its default (the
  // time: now), an unknown member is skipped and a member of another type throws
  // json::JsonError.
  void read(json::PullReader &r, const LocalTime &now);

private:
  friend class MessageLog;
  // Appends the part's records and threads to the log, the part left empty.
  void appendTo(MessageLog &log);
  struct Local {
    ThreadText *text;
    std::string_view owner, thread; // as stored
    bool ownerEscaped, threadEscaped;
    std::vector<quint32> positions; // in this part
    qint64 newest = 0, first = 0, last = 0;
    bool hasNewest = false;
    bool inOrder = true; // of time
  };
  bool readWritten(json::PullReader &r, const LocalTime &now);
  void take(Stored &s, const TextSlice &owner, const TextSlice &thread, const TextSlice &body,
            const Extra &x);
  Local &localFor(const TextSlice &owner, const TextSlice &thread);
  void append(Stored s, const Extra *extra);

  Chunks m_chunks; // full but for the last
  size_t m_count = 0;
  // Threads by the bytes of their key as stored (views of the stored text), each entry the
  // threads of that key's owners; the thread found last is tried first.
  struct TailHash {
    size_t operator()(std::string_view s) const noexcept;
  };
  std::unordered_map<std::string_view, std::vector<size_t>, TailHash> m_localsOf;
  size_t m_last = 0;
  // In front of the table: by a few bits of a key's hash, the thread of that key found last
  // (its index + 1; 0: none). The messages of many chats come mixed.
  static constexpr size_t kRecent = 1024;
  std::array<quint32, kRecent> m_recent{};
  std::vector<Local> m_locals;
  std::vector<std::unique_ptr<ThreadText>> m_threadTexts;
};

} // namespace tallowmark
