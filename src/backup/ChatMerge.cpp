#include "ChatMerge.h"

#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"

#include <utility>
#include <vector>

namespace tallowmark {

namespace {

using Kind = json::PullReader::Kind;

// The members of an object as their texts, in the order first seen; a repeated key keeps
// its last value, as a parser does. None for a text that is not an object.
using Members = std::vector<std::pair<std::string, std::string_view>>;

std::optional<Members> membersOf(std::string_view text) {
  json::PullReader r(text);
  if (r.kind() != Kind::object)
    return std::nullopt;
  Members out;
  r.eachMember([&](std::string_view key) {
    const std::string_view value = r.rawValue();
    for (auto &[k, v] : out)
      if (k == key) {
        v = value;
        return;
      }
    out.emplace_back(std::string(key), value);
  });
  if (!r.atEnd())
    r.fail("text after the object");
  return out;
}

std::optional<std::string_view> member(const std::optional<Members> &m, std::string_view key) {
  if (m)
    for (const auto &[k, v] : *m)
      if (k == key)
        return v;
  return std::nullopt;
}

// `"key":value`, with the comma before it when needed; the key is outside text, so escaped.
void putMember(std::string &out, bool &first, std::string_view key, std::string_view value) {
  if (!first)
    out += ',';
  first = false;
  json::appendString(out, QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
  out += ':';
  out.append(value);
}

// Calls f with the text of each element of a list and whether it is an object of the owner
// (one pass over each element); nothing for a value that is not a list.
template <typename F> void eachItem(std::optional<std::string_view> list, std::string_view owner, F &&f) {
  if (!list)
    return;
  json::PullReader r(*list);
  if (r.kind() != Kind::array)
    return;
  r.eachElement([&] {
    const Kind k = r.kind();
    const size_t begin = r.offset();
    bool owned = false;
    if (k == Kind::object) {
      r.eachMember([&](std::string_view key) {
        if (key != "ownerId" || r.kind() != Kind::string)
          return r.skipValue();
        std::string scratch;
        owned = r.string(scratch) == owner;
      });
    } else {
      r.skipValue();
    }
    f(list->substr(begin, r.offset() - begin), owned);
  });
}

void mergeList(std::string &out, std::optional<std::string_view> current, std::optional<std::string_view> backup,
               std::string_view owner) {
  out += '[';
  bool first = true;
  auto put = [&](std::string_view item) {
    if (!first)
      out += ',';
    first = false;
    out.append(item);
  };
  eachItem(current, owner, [&](std::string_view item, bool owned) {
    if (!owned)
      put(item);
  });
  eachItem(backup, owner, [&](std::string_view item, bool owned) {
    if (owned)
      put(item);
  });
  out += ']';
}

void mergeLastRead(std::string &out, std::optional<std::string_view> current,
                   std::optional<std::string_view> backup, const std::string &owner) {
  // Last-read keys are "<owner>|<thread>".
  const std::string prefix = owner + '|';
  Members merged;
  auto take = [&](std::optional<std::string_view> object, bool owners) {
    if (!object)
      return;
    const std::optional<Members> m = membersOf(*object);
    if (!m)
      return;
    for (const auto &[k, v] : *m)
      if ((k.rfind(prefix, 0) == 0) == owners)
        merged.emplace_back(k, v);
  };
  take(current, false);
  take(backup, true);
  out += '{';
  bool first = true;
  for (const auto &[k, v] : merged)
    putMember(out, first, k, v);
  out += '}';
}

} // namespace

std::string mergeOwnerChats(const std::optional<std::string> &current, std::string_view backup,
                            const QString &ownerId) {
  const std::string owner = ownerId.toStdString();
  const std::optional<Members> now = current ? membersOf(*current) : std::nullopt;
  const std::optional<Members> from = membersOf(backup);
  std::string out;
  out.reserve((current ? current->size() : 0) + backup.size());
  {
    json::ObjectWriter o(out);
    for (const char *key : {"contacts", "messages", "groups"})
      mergeList(o.key(key), member(now, key), member(from, key), owner);
    mergeLastRead(o.key("lastRead"), member(now, "lastRead"), member(from, "lastRead"), owner);
  }
  if (now) {
    out.pop_back(); // the closing brace, to go on with the other keys of current
    bool first = false;
    for (const auto &[k, v] : *now)
      if (k != "contacts" && k != "messages" && k != "groups" && k != "lastRead")
        putMember(out, first, k, v);
    out += '}';
  }
  return out;
}

} // namespace tallowmark
