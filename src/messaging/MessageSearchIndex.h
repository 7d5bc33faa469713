// The words of the stored messages, for finding messages by them: per owner, each case-folded word
// with the log positions of the messages that hold it, in arrival order. Kept beside the log and
// never written: it is built from the log after a load and follows each change of it.
#pragma once

#include "MessageLog.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tallowmark {

class MessageSearchIndex {
public:
  static constexpr quint32 kDropped = UINT32_MAX;

  // The words of a text: runs of letters and digits, case-folded, as UTF-8.
  static void forEachWord(std::string_view utf8, const std::function<void(std::string_view)> &word);
  // The words of what the user typed, in their order, duplicates dropped.
  static std::vector<std::string> queryWords(const QString &query);
  // Whether every query word begins some word of the text (the last one typed may be half a word,
  // so each is taken as a prefix).
  static bool matches(std::string_view utf8, const std::vector<std::string> &query);
  // The body of a stored record as UTF-8; `scratch` holds it when it must be decoded.
  static std::string_view bodyOf(const MessageLog::Stored &s, std::string &scratch);

  // The log's records from position `from` to `to`, as they are in the chunks (read on a worker
  // from a snapshot the log no longer changes in place).
  void addRange(const MessageLog::Chunks &chunks, size_t from, size_t to);
  void add(const MessageLog::Stored &s, quint32 pos);
  // After the log dropped records: newPos[old] is the record's new position or kDropped.
  void remap(const std::vector<quint32> &newPos);
  // Gives back what the lists reserved while they grew (after a build).
  void compact();
  // Records from 0 to this position are indexed.
  size_t indexed() const { return m_indexed; }

  // The owner's messages that hold every query word, newest arrival first, handed to visit until
  // it returns false. `verify` is asked for a candidate when the query has words besides the
  // one whose messages are walked.
  void find(const QString &ownerId, const std::vector<std::string> &query,
            const std::function<bool(quint32 pos)> &verify,
            const std::function<bool(quint32 pos)> &visit) const;

private:
  using Postings = std::vector<quint32>;
  using Words = std::map<std::string, Postings, std::less<>>;
  // The lists of every word that begins with the prefix.
  std::vector<const Postings *> listsFor(const Words &words, const std::string &prefix, size_t &total) const;

  std::unordered_map<QString, Words> m_owners;
  // The owner of the thread added last, for runs of one thread.
  const MessageLog::ThreadText *m_lastThread = nullptr;
  Words *m_lastWords = nullptr;
  size_t m_indexed = 0;
};

} // namespace tallowmark
