// The ordered JSON writer of the stored texts: members are written in the order the caller
// writes them, straight into UTF-8 bytes (no detour through a UTF-16 text).
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace tallowmark::json {

// One code point as UTF-8.
inline void appendUtf8(std::string &out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// A JSON string of a UTF-16 text, as UTF-8. A lone surrogate becomes U+FFFD.
void appendString(std::string &out, const QString &s);
void appendBool(std::string &out, bool b);
// The shortest text that reads back as the same double, with ".0" on a whole number.
void appendNumber(std::string &out, double v);

// A JSON list of the items, each written by write(out, item).
template <typename List, typename Write> void appendList(std::string &out, const List &items, Write &&write) {
  out += '[';
  bool first = true;
  for (const auto &item : items) {
    if (!first)
      out += ',';
    first = false;
    write(out, item);
  }
  out += ']';
}

// Writes one object member by member: `{"a":…,"b":…}`.
class ObjectWriter {
public:
  explicit ObjectWriter(std::string &out) : m_out(out) { m_out += '{'; }
  ~ObjectWriter() { m_out += '}'; }
  ObjectWriter(const ObjectWriter &) = delete;
  ObjectWriter &operator=(const ObjectWriter &) = delete;

  // Writes `"name":` (with the comma before it when needed); the caller writes the value.
  std::string &key(std::string_view name);
  void text(std::string_view name, const QString &value) { appendString(key(name), value); }
  void flag(std::string_view name, bool value) { appendBool(key(name), value); }

private:
  std::string &m_out;
  bool m_first = true;
};

} // namespace tallowmark::json
