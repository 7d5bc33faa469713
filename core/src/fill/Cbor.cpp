/*
 * Turns a map with text keys into deterministic CBOR and back. encode sorts the entries and writes
 * each key and value behind a prefix made by head. decode reads the items through Reader and
 * readValue, then encodes the resulting map again and compares it with the input. The encoder thus
 * defines the accepted form, and a change to what encode writes also changes which stored bytes
 * decode accepts.
 */
#include "fill/Cbor.h"

#include <algorithm>

namespace core::fill::cbor {

namespace {

// The top three bits of the first byte hold the major type. The low five hold a value below 24, or
// 24 to 27 for 1, 2, 4 or 8 big-endian bytes that follow. The shortest form is used: 500 with
// major type 0 gives 0x19 0x01 0xF4.
void head(Bytes &out, uint8_t major, uint64_t value) {
  const uint8_t m = uint8_t(major << 5);
  if (value < 24) {
    out.push_back(uint8_t(m | value));
  } else if (value <= 0xff) {
    out.push_back(m | 24);
    out.push_back(uint8_t(value));
  } else if (value <= 0xffff) {
    out.push_back(m | 25);
    for (int s = 8; s >= 0; s -= 8)
      out.push_back(uint8_t(value >> s));
  } else if (value <= 0xffffffffULL) {
    out.push_back(m | 26);
    for (int s = 24; s >= 0; s -= 8)
      out.push_back(uint8_t(value >> s));
  } else {
    out.push_back(m | 27);
    for (int s = 56; s >= 0; s -= 8)
      out.push_back(uint8_t(value >> s));
  }
}

void string(Bytes &out, uint8_t major, const void *data, size_t n) {
  head(out, major, n);
  const auto *p = static_cast<const uint8_t *>(data);
  out.insert(out.end(), p, p + n);
}

// std::map sorts "aa" before "b", but here "b" comes first, because the encoded key starts with
// its length.
bool keyBefore(const std::string &a, const std::string &b) {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// A cursor over bytes it does not own, so the input must outlive it. After a failed read the
// position is unspecified to callers, who give up on the whole input.
class Reader {
public:
  explicit Reader(const Bytes &data) : m_p(data.data()), m_end(data.data() + data.size()) {}
  bool atEnd() const { return m_p == m_end; }
  size_t remaining() const { return size_t(m_end - m_p); }

  // The major type and argument of the next item; false for what this codec never writes.
  bool head(uint8_t &major, uint64_t &value) {
    if (m_p == m_end)
      return false;
    const uint8_t first = *m_p++;
    major = first >> 5;
    const uint8_t info = first & 31;
    if (info < 24) {
      value = info;
      return true;
    }
    if (info > 27)
      return false; // indefinite lengths and reserved values
    // Info 24 to 27 gives 1, 2, 4 or 8 bytes. Overlong forms, such as 0x18 0x05 for 5, pass here
    // and are caught when decode compares encodings.
    const size_t n = size_t(1) << (info - 24);
    if (remaining() < n)
      return false;
    value = 0;
    for (size_t i = 0; i < n; ++i)
      value = (value << 8) | *m_p++;
    return true;
  }
  bool take(uint64_t n, std::string &out) {
    // Comparing the full 64-bit length first keeps the pointer inside the buffer and makes the
    // narrowing to size_t lossless.
    if (n > remaining())
      return false;
    out.assign(reinterpret_cast<const char *>(m_p), size_t(n));
    m_p += n;
    return platform::bridge::isValidUtf8(reinterpret_cast<const uint8_t *>(out.data()), out.size());
  }
  bool take(uint64_t n, Bytes &out) {
    if (n > remaining())
      return false;
    out.assign(m_p, m_p + n);
    m_p += n;
    return true;
  }

private:
  const uint8_t *m_p;
  const uint8_t *m_end;
};

// Expects a fresh Value, since list items are appended to v.texts. Negative numbers, nested maps,
// tags and simple values fall to the default case and are refused.
bool readValue(Reader &r, Value &v) {
  uint8_t major = 0;
  uint64_t arg = 0;
  if (!r.head(major, arg))
    return false;
  switch (major) {
  case 0:
    v = Value::uint(arg);
    return true;
  case 2:
    v.kind = Value::Kind::Bytes;
    return r.take(arg, v.bytes);
  case 3:
    v.kind = Value::Kind::Text;
    return r.take(arg, v.text);
  case 4: {
    v.kind = Value::Kind::TextList;
    // Each item needs at least one byte, so a larger count cannot be met and is refused before the
    // loop.
    if (arg > r.remaining())
      return false;
    for (uint64_t i = 0; i < arg; ++i) {
      uint8_t m = 0;
      uint64_t n = 0;
      std::string t;
      if (!r.head(m, n) || m != 3 || !r.take(n, t))
        return false;
      v.texts.push_back(std::move(t));
    }
    return true;
  }
  default:
    return false;
  }
}

} // namespace

// Like the of functions, sets the kind together with its matching field; encode reads only the
// field that kind selects.
Value Value::uint(uint64_t n) {
  Value v;
  v.kind = Kind::Uint;
  v.number = n;
  return v;
}
Value Value::of(Bytes b) {
  Value v;
  v.kind = Kind::Bytes;
  v.bytes = std::move(b);
  return v;
}
Value Value::of(std::string t) {
  Value v;
  v.kind = Kind::Text;
  v.text = std::move(t);
  return v;
}
Value Value::of(std::vector<std::string> list) {
  Value v;
  v.kind = Kind::TextList;
  v.texts = std::move(list);
  return v;
}

// Texts and keys must be valid UTF-8: encode does not check them, and decode refuses them
// otherwise. A map of "a" to 1 gives 0xA1 0x61 0x61 0x01.
Bytes encode(const Map &map) {
  std::vector<const Map::value_type *> entries;
  for (const auto &entry : map)
    entries.push_back(&entry);
  std::sort(entries.begin(), entries.end(), [](auto *a, auto *b) { return keyBefore(a->first, b->first); });
  Bytes out;
  head(out, 5, entries.size());
  for (const auto *entry : entries) {
    string(out, 3, entry->first.data(), entry->first.size());
    const Value &v = entry->second;
    switch (v.kind) {
    case Value::Kind::Uint:
      head(out, 0, v.number);
      break;
    case Value::Kind::Bytes:
      string(out, 2, v.bytes.data(), v.bytes.size());
      break;
    case Value::Kind::Text:
      string(out, 3, v.text.data(), v.text.size());
      break;
    case Value::Kind::TextList:
      head(out, 4, v.texts.size());
      for (const std::string &t : v.texts)
        string(out, 3, t.data(), t.size());
      break;
    }
  }
  return out;
}

std::optional<Map> decode(const Bytes &data) {
  Reader r(data);
  uint8_t major = 0;
  uint64_t count = 0;
  if (!r.head(major, count) || major != 5 || count > r.remaining())
    return std::nullopt;
  Map map;
  for (uint64_t i = 0; i < count; ++i) {
    uint8_t km = 0;
    uint64_t klen = 0;
    std::string key;
    Value value;
    if (!r.head(km, klen) || km != 3 || !r.take(klen, key) || !readValue(r, value))
      return std::nullopt;
    // emplace leaves an existing entry in place and reports false, so a duplicate ends the
    // decoding instead of being dropped silently.
    if (!map.emplace(std::move(key), std::move(value)).second)
      return std::nullopt; // a repeated key
  }
  // Order, shortest forms and nothing after the map: only the canonical bytes are accepted.
  if (!r.atEnd() || encode(map) != data)
    return std::nullopt;
  return map;
}

} // namespace core::fill::cbor
