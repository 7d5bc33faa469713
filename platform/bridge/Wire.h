// The value layout shared by the core and the bindings. Little-endian integers, no padding,
// no type tags:
//   byte string  int32 length n, then n bytes
//   text         its UTF-8 bytes as a byte string (decoding rejects malformed UTF-8)
//   flag         one byte, 1 or 0 (any non-zero byte decodes as true)
//   optional     one flag byte, then the value only when present
//   list         int32 count, then the items
//   uint16/uint32/int32/int64/uint64   2/4/4/8/8 bytes
//   enumeration  int32 index
// A reader never reads past its end and never allocates more than the bytes that remain.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::bridge {

using Bytes = std::vector<uint8_t>;

class WireError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Checks that the text is well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
inline bool isValidUtf8(const uint8_t *p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len)
      return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80)
        return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Appends values to a growable byte sink. Sink needs append(const uint8_t*, size_t).
template <typename Sink> class BasicWireWriter {
public:
  explicit BasicWireWriter(Sink &sink) : m_sink(sink) {}

  void raw(const void *data, size_t n) { m_sink.append(static_cast<const uint8_t *>(data), n); }
  void u8(uint8_t v) { raw(&v, 1); }
  void flag(bool v) { u8(v ? 1 : 0); }
  void u16(uint16_t v) { le(v); }
  void u32(uint32_t v) { le(v); }
  void i32(int32_t v) { le(static_cast<uint32_t>(v)); }
  void i64(int64_t v) { le(static_cast<uint64_t>(v)); }
  void u64(uint64_t v) { le(v); }
  void length(size_t n) {
    if (n > 0x7FFFFFFF)
      throw WireError("value too large for the wire");
    i32(static_cast<int32_t>(n));
  }
  void bytes(const void *data, size_t n) {
    length(n);
    if (n)
      raw(data, n);
  }
  void bytes(const Bytes &b) { bytes(b.data(), b.size()); }
  void text(std::string_view s) { bytes(s.data(), s.size()); }
  void absent() { u8(0); }

private:
  template <typename T> void le(T v) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
      b[i] = static_cast<uint8_t>(v >> (8 * i));
    raw(b, sizeof(T));
  }
  Sink &m_sink;
};

struct VectorSink {
  Bytes data;
  void append(const uint8_t *p, size_t n) { data.insert(data.end(), p, p + n); }
};

// A writer that owns a std::vector.
class WireWriter : public BasicWireWriter<VectorSink> {
public:
  WireWriter() : BasicWireWriter<VectorSink>(m_store) {}
  WireWriter(const WireWriter &) = delete;
  WireWriter &operator=(const WireWriter &) = delete;
  const Bytes &data() const { return m_store.data; }
  Bytes take() { return std::move(m_store.data); }

private:
  VectorSink m_store;
};

// Reads values from a byte range. Every read is bounds-checked and throws WireError.
class WireReader {
public:
  WireReader(const uint8_t *data, size_t size) : m_p(data), m_end(data + size) {}
  explicit WireReader(const Bytes &b) : WireReader(b.data(), b.size()) {}

  size_t remaining() const { return static_cast<size_t>(m_end - m_p); }
  bool atEnd() const { return m_p == m_end; }
  const uint8_t *position() const { return m_p; }

  uint8_t u8() {
    need(1);
    return *m_p++;
  }
  bool flag() { return u8() != 0; }
  uint16_t u16() { return le<uint16_t>(); }
  uint32_t u32() { return le<uint32_t>(); }
  int32_t i32() { return static_cast<int32_t>(le<uint32_t>()); }
  int64_t i64() { return static_cast<int64_t>(le<uint64_t>()); }
  uint64_t u64() { return le<uint64_t>(); }

  // A length or count: non-negative, and for byte strings no more than what remains.
  size_t length() {
    int32_t n = i32();
    if (n < 0)
      throw WireError("negative length on the wire");
    return static_cast<size_t>(n);
  }
  // A list count. Each item takes at least minItemSize bytes, so a count larger than the
  // remaining bytes allow is refused before anything is allocated.
  size_t count(size_t minItemSize = 1) {
    size_t n = length();
    if (minItemSize > 0 && n > remaining() / minItemSize)
      throw WireError("list count exceeds the frame");
    return n;
  }
  Bytes bytes() {
    size_t n = length();
    need(n);
    Bytes out(m_p, m_p + n);
    m_p += n;
    return out;
  }
  std::string text() {
    size_t n = length();
    need(n);
    if (!isValidUtf8(m_p, n))
      throw WireError("malformed UTF-8 text on the wire");
    std::string out(reinterpret_cast<const char *>(m_p), n);
    m_p += n;
    return out;
  }
  bool present() { return flag(); }
  int32_t enumIndex(int32_t count) {
    int32_t v = i32();
    if (v < 0 || v >= count)
      throw WireError("enumeration index out of range: " + std::to_string(v));
    return v;
  }
  void expectEnd() const {
    if (!atEnd())
      throw WireError("unexpected bytes after the value");
  }

private:
  void need(size_t n) const {
    if (remaining() < n)
      throw WireError("frame too short");
  }
  template <typename T> T le() {
    need(sizeof(T));
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
      v |= static_cast<T>(static_cast<T>(m_p[i]) << (8 * i));
    m_p += sizeof(T);
    return v;
  }
  const uint8_t *m_p;
  const uint8_t *m_end;
};

// Reply frame actions.
enum class Action : uint8_t { Success = 0, Error = 1, StreamClosed = 2, Fault = 3 };

} // namespace platform::bridge
