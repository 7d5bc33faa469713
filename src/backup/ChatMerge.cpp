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
// between them, are copied as one run: a store written by this program is one run per list.
class ListWriter {
public:
  explicit ListWriter(std::string &out) : m_out(out) { m_out += '['; }
  ~ListWriter() {
    flush();
    m_out += ']';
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
      m_out += ',';
    m_first = false;
    m_out.append(m_begin, static_cast<size_t>(m_end - m_begin));
    m_end = nullptr;
  }

  std::string &m_out;
  const char *m_begin = nullptr;
  const char *m_end = nullptr;
  bool m_first = true;
};

bool owns(const ChatIndex::Item &item, std::string_view owner) {
  return item.owner && *item.owner == owner;
}

} // namespace

std::string mergeOwnerChats(const ChatIndex *current, const ChatIndex &backup, std::string_view owner) {
  const ChatIndex *now = current && current->isObject() ? current : nullptr;
  size_t size = 64;
  for (const ChatIndex *index : {now, &backup})
    if (index)
      for (const ChatIndex::List list : {ChatIndex::contacts, ChatIndex::messages, ChatIndex::groups})
        for (const ChatIndex::Item &item : index->items(list))
          size += item.text.size() + 1;
  if (now)
    for (const auto &[k, v] : now->others())
      size += k.size() + v.size() + 8;
  std::string out;
  out.reserve(size);
  {
    json::ObjectWriter o(out);
    const std::pair<const char *, ChatIndex::List> lists[] = {
        {"contacts", ChatIndex::contacts}, {"messages", ChatIndex::messages}, {"groups", ChatIndex::groups}};
    for (const auto &[key, list] : lists) {
      ListWriter w(o.key(key));
      if (now)
        for (const ChatIndex::Item &item : now->items(list))
          if (!owns(item, owner))
            w.put(item.text);
      for (const ChatIndex::Item &item : backup.items(list))
        if (owns(item, owner))
          w.put(item.text);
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
    out.pop_back(); // the closing brace, to go on with the other keys of current
    bool first = false;
    for (const auto &[k, v] : now->others())
      putMember(out, first, k, v);
    out += '}';
  }
  return out;
}

std::string mergeOwnerChats(const std::optional<std::string> &current, std::string_view backup,
                            const QString &ownerId) {
  std::optional<ChatIndex> now;
  if (current)
    now = ChatIndex::of(*current);
  const ChatIndex from = ChatIndex::of(backup);
  return mergeOwnerChats(now ? &*now : nullptr, from, ownerId.toStdString());
}

} // namespace tallowmark
