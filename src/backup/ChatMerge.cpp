#include "ChatMerge.h"

#include "base/json/JsonWriter.h"

#include <vector>

namespace tallowmark {

namespace {

// `"key":value`, with the comma before it when needed; the key is outside text, so escaped.
void putMember(std::string &out, bool &first, std::string_view key, std::string_view value) {
  if (!first)
    out += ',';
  first = false;
  json::appendString(out, QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
  out += ':';
  out.append(value);
}

// The elements of a list one after the other. Neighbours in their text, with nothing but a comma
// between them, are taken as one run: a store written by this program is one run per list.
class ListWriter {
public:
  explicit ListWriter(MergedChats &out) : m_out(out) { m_out.own() += '['; }
  ~ListWriter() {
    flush();
    m_out.own() += ']';
  }
  ListWriter(const ListWriter &) = delete;
  ListWriter &operator=(const ListWriter &) = delete;

  void put(std::string_view item) {
    if (m_end && item.data() == m_end + 1 && *m_end == ',') {
      m_end = item.data() + item.size();
      return;
    }
    flush();
    m_begin = item.data();
    m_end = item.data() + item.size();
  }

private:
  void flush() {
    if (!m_end)
      return;
    if (!m_first)
      m_out.own() += ',';
    m_first = false;
    m_out.borrow(std::string_view(m_begin, static_cast<size_t>(m_end - m_begin)));
    m_end = nullptr;
  }

  MergedChats &m_out;
  const char *m_begin = nullptr;
  const char *m_end = nullptr;
  bool m_first = true;
};

bool owns(const ChatIndex::Item &item, std::string_view owner) {
  return item.owner && *item.owner == owner;
}

} // namespace

void MergedChats::borrow(std::string_view piece) {
  finish();
  m_pieces.push_back(piece);
}

void MergedChats::finish() {
  if (m_open.empty())
    return;
  m_pieces.push_back(m_own.emplace_back(std::move(m_open)));
  m_open.clear();
}

std::string MergedChats::text() const {
  size_t size = m_open.size();
  for (const std::string_view p : m_pieces)
    size += p.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view p : m_pieces)
    out.append(p);
  out += m_open;
  return out;
}

std::optional<std::string_view> MergedChats::sameAs(std::string_view whole) const {
  size_t at = 0;
  for (const std::string_view p : m_pieces) {
    if (p.size() > whole.size() - at)
      return std::nullopt;
    // A piece borrowed from that very place is the same without comparing its megabytes.
    if (p.data() != whole.data() + at && whole.compare(at, p.size(), p) != 0)
      return std::nullopt;
    at += p.size();
  }
  if (at != whole.size() || !m_open.empty())
    return std::nullopt;
  return whole;
}

MergedChats mergeOwnerChats(const ChatIndex *current, const ChatIndex &backup, std::string_view owner) {
  const ChatIndex *now = current && current->isObject() ? current : nullptr;
  MergedChats out;
  {
    json::ObjectWriter o(out.own());
    const std::pair<const char *, ChatIndex::List> lists[] = {
        {"contacts", ChatIndex::contacts}, {"messages", ChatIndex::messages}, {"groups", ChatIndex::groups}};
    for (const auto &[key, list] : lists) {
      o.key(key);
      ListWriter w(out);
      if (now)
        now->items(list).forEach([&](const ChatIndex::Item &item) {
          if (!owns(item, owner))
            w.put(item.text);
        });
      backup.items(list).forEach([&](const ChatIndex::Item &item) {
        if (owns(item, owner))
          w.put(item.text);
      });
    }
    // Last-read keys are "<owner>|<thread>".
    const std::string prefix = std::string(owner) + '|';
    std::string &lastRead = o.key("lastRead");
    lastRead += '{';
    bool first = true;
    if (now)
      for (const auto &[k, v] : now->lastRead())
        if (k.rfind(prefix, 0) != 0)
          putMember(lastRead, first, k, v);
    for (const auto &[k, v] : backup.lastRead())
      if (k.rfind(prefix, 0) == 0)
        putMember(lastRead, first, k, v);
    lastRead += '}';
  }
  if (now) {
    out.own().pop_back(); // the closing brace, to go on with the other keys of current
    bool first = false;
    for (const auto &[k, v] : now->others())
      putMember(out.own(), first, k, v);
    out.own() += '}';
  }
  out.finish();
  return out;
}

std::string mergeOwnerChats(const std::optional<std::string> &current, std::string_view backup,
                            const QString &ownerId) {
  std::optional<ChatIndex> now;
  if (current)
    now = ChatIndex::of(*current);
  const ChatIndex from = ChatIndex::of(backup);
  return mergeOwnerChats(now ? &*now : nullptr, from, ownerId.toStdString()).text();
}

} // namespace tallowmark
