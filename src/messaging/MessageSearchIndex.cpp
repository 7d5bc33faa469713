/*
 * Finds an owner's messages that hold words beginning with the words of a query. Texts are cut
 * into case-folded words, and each owner has a sorted table from word to the ascending positions
 * of the messages with it. Messages and queries go through the same splitter, so their words
 * compare byte by byte. A search walks the postings of the query's rarest word from the newest
 * message down and leaves the other words to the caller's check. Positions are those of the
 * message log, so the lists must be remapped when its records move.
 */
#include "MessageSearchIndex.h"

#include "base/json/JsonPullReader.h"

#include <QChar>

#include <algorithm>
#include <queue>
#include <utility>

namespace tallowmark {

namespace {

bool asciiWordChar(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The prefix must be folded already, as queryWords leaves it. The walk cannot be broken off, so a
// hit just spares the later comparisons.
bool prefixOfAny(std::string_view text, const std::string &prefix) {
  bool found = false;
  MessageSearchIndex::forEachWord(text, [&](std::string_view w) {
    if (!found && w.substr(0, prefix.size()) == prefix)
      found = true;
  });
  return found;
}

} // namespace

void MessageSearchIndex::forEachWord(std::string_view utf8,
                                     const std::function<void(std::string_view)> &word) {
  const bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return (unsigned char)c < 0x80; });
  if (ascii) {
    std::string w;
    // Runs one step past the end, where the 0 acts as a separator and hands out a word that ends
    // the text: "Hi, Bob2" gives hi and bob2.
    for (size_t i = 0; i <= utf8.size(); ++i) {
      const unsigned char c = i < utf8.size() ? (unsigned char)utf8[i] : 0;
      if (asciiWordChar(c)) {
        w.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : char(c));
      } else if (!w.empty()) {
        // The view holds for this call alone, since w is reused; a callback that keeps the word
        // must copy it.
        word(w);
        w.clear();
      }
    }
    return;
  }
  const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
  qsizetype start = -1;
  auto flush = [&](qsizetype end) {
    if (start < 0)
      return;
    const QByteArray w = text.mid(start, end - start).toCaseFolded().toUtf8();
    word(std::string_view(w.constData(), size_t(w.size())));
    start = -1;
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // A character outside the basic plane counts by its pair.
    const bool inWord = c.isSurrogate() || c.isLetterOrNumber() || c.isMark();
    if (inWord && start < 0)
      start = i;
    else if (!inWord)
      flush(i);
  }
  flush(text.size());
}

std::vector<std::string> MessageSearchIndex::queryWords(const QString &query) {
  std::vector<std::string> out;
  const QByteArray utf8 = query.toUtf8();
  forEachWord(std::string_view(utf8.constData(), size_t(utf8.size())), [&out](std::string_view w) {
    if (std::find(out.begin(), out.end(), w) == out.end())
      out.emplace_back(w);
  });
  return out;
}

bool MessageSearchIndex::matches(std::string_view utf8, const std::vector<std::string> &query) {
  // all_of is true for an empty list, so without this a query with no words would match every
  // message.
  if (query.empty())
    return false;
  return std::all_of(query.begin(), query.end(),
                     [utf8](const std::string &q) { return prefixOfAny(utf8, q); });
}

std::string_view MessageSearchIndex::bodyOf(const MessageLog::Stored &s, std::string &scratch) {
  if (!s.is(MessageLog::Stored::bodyEscaped))
    return std::string_view(s.body, s.bodySize);
  // The quotes around the run are the stored text's own.
  json::PullReader r(std::string_view(s.body - 1, size_t(s.bodySize) + 2));
  const std::string_view v = r.string(scratch);
  if (v.data() != scratch.data())
    scratch.assign(v);
  return scratch;
}

// Positions must come in ascending order: the check for repeats looks at a list's last entry
// alone, and find takes a list's end as its newest message.
void MessageSearchIndex::add(const MessageLog::Stored &s, quint32 pos) {
  if (s.thread != m_lastThread) {
    m_lastThread = s.thread;
    m_lastWords = &m_owners[s.thread->ownerId];
  }
  Words &words = *m_lastWords;
  std::string scratch;
  forEachWord(bodyOf(s, scratch), [&words, pos](std::string_view w) {
    auto it = words.find(w);
    if (it == words.end())
      it = words.emplace(std::string(w), Postings()).first;
    // A word said twice in one message lists it once.
    if (it->second.empty() || it->second.back() != pos)
      it->second.push_back(pos);
  });
  m_indexed = std::max<size_t>(m_indexed, size_t(pos) + 1);
}

void MessageSearchIndex::addRange(const MessageLog::Chunks &chunks, size_t from, size_t to) {
  for (size_t pos = from; pos < to; ++pos)
    add(chunks[pos / MessageLog::kChunk]->recs[pos % MessageLog::kChunk], quint32(pos));
  m_indexed = std::max(m_indexed, to);
}

void MessageSearchIndex::compact() {
  for (auto &owner : m_owners)
    for (auto &word : owner.second)
      word.second.shrink_to_fit();
}

// newPos gives each old position its new one, or kDropped. The new positions must keep the old
// order, or the lists lose their sorting. With {0, kDropped, 1}, a list {0, 1, 2} becomes {0, 1}.
void MessageSearchIndex::remap(const std::vector<quint32> &newPos) {
  size_t kept = 0;
  for (quint32 p : newPos)
    if (p != kDropped)
      ++kept;
  for (auto &owner : m_owners) {
    Words &words = owner.second;
    for (auto it = words.begin(); it != words.end();) {
      Postings &list = it->second;
      size_t out = 0;
      for (quint32 p : list)
        if (p < newPos.size() && newPos[p] != kDropped)
          list[out++] = newPos[p];
      list.resize(out);
      // Words left without messages go, because find reads the last entry of a list without
      // checking that there is one.
      it = list.empty() ? words.erase(it) : std::next(it);
    }
  }
  m_indexed = kept;
  // The threads it points to may be gone with their records.
  m_lastThread = nullptr;
  m_lastWords = nullptr;
}

std::vector<const MessageSearchIndex::Postings *>
MessageSearchIndex::listsFor(const Words &words, const std::string &prefix, size_t &total) const {
  std::vector<const Postings *> out;
  total = 0;
  // Words with a common prefix lie side by side in the sorted table, starting at the lower bound.
  for (auto it = words.lower_bound(prefix);
       it != words.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    out.push_back(&it->second);
    // A message with two of the words counts twice: "ca" over car {3, 8} and cat {8} totals 3.
    total += it->second.size();
  }
  return out;
}

void MessageSearchIndex::find(const QString &ownerId, const std::vector<std::string> &query,
                              const std::function<bool(quint32)> &verify,
                              const std::function<bool(quint32)> &visit) const {
  const auto owner = m_owners.find(ownerId);
  if (query.empty() || owner == m_owners.end())
    return;
  // The messages of the rarest word are walked; the other words are checked on each.
  std::vector<const Postings *> lists;
  size_t fewest = SIZE_MAX;
  for (const std::string &q : query) {
    size_t total = 0;
    auto found = listsFor(owner->second, q, total);
    if (total == 0)
      return;
    if (total < fewest) {
      fewest = total;
      lists = std::move(found);
    }
  }
  const bool check = query.size() > 1;
  // True means go on: a message that fails verify is passed over, while visit ends the search by
  // returning false.
  auto take = [&](quint32 pos) { return (check && !verify(pos)) || visit(pos); };
  if (lists.size() == 1) {
    const Postings &list = *lists.front();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
      if (!take(*it))
        return;
    return;
  }
  // Newest first across the words of the prefix: a message that holds two of them comes once.
  using Head = std::pair<quint32, size_t>; // position, list
  std::priority_queue<Head> heads;
  std::vector<size_t> left(lists.size());
  for (size_t i = 0; i < lists.size(); ++i) {
    left[i] = lists[i]->size();
    // Each list has at most its newest unread position in the heap; left[i] counts those still to
    // come.
    heads.emplace((*lists[i])[--left[i]], i);
  }
  quint32 last = kDropped;
  while (!heads.empty()) {
    const auto [pos, i] = heads.top();
    heads.pop();
    if (left[i] > 0)
      heads.emplace((*lists[i])[--left[i]], i);
    if (pos == last)
      continue;
    // Equal positions leave the heap one after another, so remembering one is enough: {3, 8} and
    // {8} yield 8, then 3.
    last = pos;
    if (!take(pos))
      return;
  }
}

} // namespace tallowmark
