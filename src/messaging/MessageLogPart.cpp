#include "MessageLogPart.h"

#include "base/json/JsonPullReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace tallowmark {

size_t MessageLogPart::TailHash::operator()(std::string_view s) const noexcept {
  // Keys end in hex digits that differ from key to key; the last 16 bytes are hash enough.
  uint64_t a = 0, b = 0;
  const size_t n = std::min<size_t>(s.size(), 16);
  std::memcpy(&a, s.data() + s.size() - n, std::min<size_t>(n, 8));
  if (n > 8)
    std::memcpy(&b, s.data() + s.size() - n + 8, n - 8);
  return size_t((a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ s.size());
}

MessageLogPart::Local &MessageLogPart::localFor(const TextSlice &owner, const TextSlice &thread) {
  const std::string_view o(owner.data ? owner.data : "", owner.size);
  const std::string_view t(thread.data ? thread.data : "", thread.size);
  auto same = [&](const Local &l) {
    return l.thread == t && l.owner == o && l.ownerEscaped == owner.escaped &&
           l.threadEscaped == thread.escaped;
  };
  if (!m_locals.empty() && same(m_locals[m_last]))
    return m_locals[m_last];
  const size_t hash = TailHash{}(t);
  quint32 &recent = m_recent[(hash ^ (hash >> 32)) % kRecent];
  if (recent != 0 && same(m_locals[recent - 1])) {
    m_last = recent - 1;
    return m_locals[m_last];
  }
  std::vector<size_t> &candidates = m_localsOf[t];
  for (size_t i : candidates)
    if (same(m_locals[i])) {
      m_last = i;
      recent = static_cast<quint32>(i + 1);
      return m_locals[i];
    }
  // Escaped and plain forms of one text are two entries here and meet in one thread at adopt().
  m_threadTexts.push_back(std::make_unique<ThreadText>(ThreadText{owner.text(), thread.text(), nullptr}));
  m_last = m_locals.size();
  recent = static_cast<quint32>(m_last + 1);
  candidates.push_back(m_last);
  m_locals.push_back(Local{m_threadTexts.back().get(), o, t, owner.escaped, thread.escaped, {}, 0, false});
  return m_locals[m_last];
}

void MessageLogPart::append(Stored s, const Extra *extra) {
  if (m_count % kChunk == 0) {
    m_chunks.push_back(std::make_shared<Chunk>());
    m_chunks.back()->recs.reserve(kChunk);
  }
  Chunk &c = *m_chunks.back();
  c.recs.push_back(s);
  if (extra)
    c.extraFor(c.recs.back()) = *extra;
  ++m_count;
}

namespace {

// `{"name":` and `,"name":` of each member of a stored message: its first member and the
// others. Each is 8 to 16 bytes long, so that two loads of eight bytes (overlapping when it is
// shorter) compare it; a call of memcmp for each member tried costs more than the member's read.
struct MemberKeys {
  struct Key {
    uint64_t head = 0, tail = 0;
    size_t size = 0;

    bool at(const char *p) const {
      uint64_t a, b;
      std::memcpy(&a, p, 8);
      std::memcpy(&b, p + size - 8, 8);
      return a == head && b == tail;
    }
  };
  Key keys[2][size_t(records::MessageMember::unknown)];

  MemberKeys() {
    for (size_t first = 0; first < 2; ++first)
      for (size_t i = 0; i < std::size(keys[first]); ++i) {
        const std::string text = (first ? "{\"" : ",\"") +
                                 std::string(records::messageMemberName(records::MessageMember(i))) + "\":";
        if (text.size() < 8 || text.size() > 16)
          throw std::logic_error("a stored message's member name does not fit its key");
        Key &k = keys[first][i];
        k.size = text.size();
        std::memcpy(&k.head, text.data(), 8);
        std::memcpy(&k.tail, text.data() + text.size() - 8, 8);
      }
  }
};

// How far ahead of the message being read its text is prefetched: three or four messages.
constexpr size_t kAhead = 1024;

// Where a text member of a stored message is kept.
MessageLog::TextSlice &textOf(records::MessageMember m, MessageLog::TextSlice &owner,
                              MessageLog::TextSlice &thread, MessageLog::TextSlice &body,
                              MessageLog::Extra &x) {
  using M = records::MessageMember;
  return m == M::ownerId       ? owner
         : m == M::peerVladHex ? thread
         : m == M::body        ? body
         : m == M::error       ? x.error
         : m == M::sender      ? x.sender
                               : x.pending;
}

// The flag a boolean member of a stored message sets.
MessageLog::Stored::Flag flagOf(records::MessageMember m) {
  using M = records::MessageMember;
  using S = MessageLog::Stored;
  return m == M::mine ? S::mine : m == M::verified ? S::verified : m == M::read ? S::read : S::forwarded;
}

} // namespace

// The form the store writes: members in the table's order, no white space, texts without
// escapes. Anything else (and every fault) is left to the general reader: false, and the
// reader has not moved.
bool MessageLogPart::readWritten(json::PullReader &r, const LocalTime &now) {
  using M = records::MessageMember;
  static const MemberKeys names;
  const std::string_view whole = r.whole();
  const char *const end = whole.data() + whole.size();
  const char *p = whole.data() + r.offset();
  // The text comes from the page cache, mapped: a page's bytes are asked for before its turn
  // (a few messages ahead), since the processor's own prefetching stops at each page's end.
  if (size_t(end - p) > kAhead + 320) {
    __builtin_prefetch(p + kAhead);
    __builtin_prefetch(p + kAhead + 128);
    __builtin_prefetch(p + kAhead + 256);
  }
  Stored s;
  s.time = now;
  Extra x;
  TextSlice owner, thread, body;
  bool first = true;
  for (size_t i = 0; i < std::size(names.keys[0]); ++i) {
    const MemberKeys::Key &key = names.keys[first][i];
    // A member left out is one the record has its default for.
    if (size_t(end - p) <= key.size || !key.at(p))
      continue;
    const char *v = p + key.size;
    const M m = M(i);
    switch (m) {
    case M::mine:
    case M::verified:
    case M::read:
    case M::forwarded: {
      bool on;
      if (end - v >= 4 && std::memcmp(v, "true", 4) == 0) {
        on = true;
        v += 4;
      } else if (end - v >= 5 && std::memcmp(v, "false", 5) == 0) {
        on = false;
        v += 5;
      } else {
        return false;
      }
      s.set(flagOf(m), on);
      break;
    }
    default: {
      if (*v != '"')
        return false;
      const char *t = v + 1;
      const char *q = json::plainRunEnd(t, end);
      if (q == end || *q != '"')
        return false;
      const std::string_view text(t, size_t(q - t));
      v = q + 1;
      if (m == M::time || m == M::sentAt) {
        if (auto time = LocalTime::parse(text))
          (m == M::time ? s.time : x.sentAt.emplace()) = *time;
        break;
      }
      const TextSlice slice =
          text.empty() ? TextSlice{} : TextSlice{text.data(), TextSlice::sizeOf(text.size()), false};
      textOf(m, owner, thread, body, x) = slice;
    }
    }
    p = v;
    first = false;
  }
  if (first || p == end || *p != '}')
    return false;
  r.seek(size_t(p + 1 - whole.data()));
  take(s, owner, thread, body, x);
  return true;
}

void MessageLogPart::take(Stored &s, const TextSlice &owner, const TextSlice &thread, const TextSlice &body,
                          const Extra &x) {
  s.body = body.data;
  s.bodySize = body.size;
  s.set(Stored::bodyEscaped, body.escaped);
  Local &l = localFor(owner, thread);
  s.thread = l.text;
  const qint64 instant = s.time.instantMicros();
  if (l.positions.empty())
    l.first = instant;
  else if (instant < l.last)
    l.inOrder = false;
  l.last = instant;
  l.positions.push_back(static_cast<quint32>(m_count));
  if (!l.hasNewest || instant > l.newest) {
    l.newest = instant;
    l.hasNewest = true;
  }
  append(s, x.empty() ? nullptr : &x);
}

void MessageLogPart::read(json::PullReader &r, const LocalTime &now) {
  if (r.kind() == json::PullReader::Kind::object && readWritten(r, now))
    return;
  using K = json::PullReader::Kind;
  using M = records::MessageMember;
  if (r.kind() != K::object)
    r.fail("a message is not an object");
  const std::string_view whole = r.whole();
  Stored s;
  s.time = now;
  Extra x;
  TextSlice owner, thread, body;
  M before = M::unknown;
  std::string scratch;
  auto slice = [&]() -> TextSlice {
    const size_t start = r.offset(); // at the opening quote
    const std::string_view v = r.string(scratch);
    if (v.empty())
      return {};
    if (v.data() >= whole.data() && v.data() < whole.data() + whole.size())
      return TextSlice{v.data(), TextSlice::sizeOf(v.size()), false};
    return TextSlice{whole.data() + start + 1, TextSlice::sizeOf(r.offset() - start - 2), true};
  };
  r.eachMember([&](std::string_view key) {
    const M m = records::messageMember(key, before);
    if (m == M::unknown)
      return r.skipValue();
    before = m;
    const K k = r.kind();
    if (k == K::null) {
      if (m == M::sentAt)
        x.sentAt.reset();
      return r.null();
    }
    switch (m) {
    case M::ownerId:
    case M::peerVladHex:
    case M::body:
    case M::error:
    case M::sender:
    case M::pending: {
      if (k != K::string)
        r.typeFault("a message", key, "a text");
      textOf(m, owner, thread, body, x) = slice();
      return;
    }
    case M::mine:
    case M::verified:
    case M::read:
    case M::forwarded:
      if (k != K::boolean)
        r.typeFault("a message", key, "a boolean");
      s.set(flagOf(m), r.boolean());
      return;
    case M::time:
    case M::sentAt:
      if (k != K::string)
        r.typeFault("a message", key, "a text");
      if (auto t = LocalTime::parse(r.string(scratch)))
        (m == M::time ? s.time : x.sentAt.emplace()) = *t;
      return;
    case M::unknown:
      return;
    }
  });
  take(s, owner, thread, body, x);
}

void MessageLog::adopt(std::vector<Part> &parts, size_t count) {
  size_t total = m_count;
  for (size_t k = 0; k < count; ++k)
    total += parts[k].m_count;
  m_chunks.reserve((total + kChunk - 1) / kChunk);
  for (size_t k = 0; k < count; ++k)
    parts[k].appendTo(*this);
}

void MessageLogPart::appendTo(MessageLog &log) {
  const size_t base = log.m_count;
  if (base % kChunk == 0) {
    // Its chunks are the log's next ones.
    log.m_chunks.insert(log.m_chunks.end(), m_chunks.begin(), m_chunks.end());
    log.m_count += m_count;
  } else {
    // Its records are shifted against the log's chunks: each run that fits the log's last
    // chunk goes in at once, after the push that makes that chunk writable.
    for (const auto &c : m_chunks) {
      const size_t n = c->recs.size();
      for (size_t i = 0; i < n;) {
        log.push(c->recs[i], c->extraOf(c->recs[i]));
        ++i;
        Chunk &last = *log.m_chunks.back();
        const size_t room = log.m_count % kChunk == 0 ? 0 : kChunk - log.m_count % kChunk;
        const size_t take = std::min(room, n - i);
        for (size_t j = i; j < i + take; ++j) {
          last.recs.push_back(c->recs[j]);
          last.recs.back().extra = 0;
          if (const Extra *x = c->extraOf(c->recs[j]))
            last.extraFor(last.recs.back()) = *x;
        }
        log.m_count += take;
        i += take;
      }
    }
  }
  for (const Local &l : m_locals) {
    MessageLog::Thread &t = log.threadFor(l.text);
    if (!l.inOrder || (!t.positions.empty() && l.first < log.at(t.positions.back()).time.instantMicros()))
      t.mayBeUnordered = true;
    t.positions.reserve(t.positions.size() + l.positions.size());
    for (quint32 pos : l.positions)
      t.positions.push_back(static_cast<quint32>(base + pos));
    if (l.hasNewest && (!t.hasNewest || l.newest > t.newest)) {
      t.newest = l.newest;
      t.hasNewest = true;
    }
    t.unread = -1;
  }
  for (auto &text : m_threadTexts) {
    log.intern(text->ownerId);
    log.m_backing->m_threadTexts.push_back(std::move(text));
  }
  m_threadTexts.clear();
  m_chunks.clear();
  m_count = 0;
}

} // namespace tallowmark
