#include "JsonWriter.h"

#include <nlohmann/json.hpp>

namespace tallowmark::json {

void appendString(std::string &out, const QString &s) {
  out += '"';
  // constData, not utf16: utf16 rewrites a string that holds static data, and this runs on the
  // writer thread while the UI thread shares the string.
  const char16_t *p = reinterpret_cast<const char16_t *>(s.constData());
  const char16_t *end = p + s.size();
  static const char hex[] = "0123456789abcdef";
  for (; p < end; ++p) {
    char32_t c = *p;
    if (c < 0x80) {
      switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
      }
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD; // a lone surrogate cannot be written as UTF-8
    }
    appendUtf8(out, c);
  }
  out += '"';
}

void appendBool(std::string &out, bool b) {
  out += b ? "true" : "false";
}

void appendNumber(std::string &out, double v) {
  out += nlohmann::json(v).dump();
}

std::string &ObjectWriter::key(std::string_view name) {
  if (!m_first)
    m_out += ',';
  m_first = false;
  m_out += '"';
  m_out.append(name);
  m_out += "\":";
  return m_out;
}

} // namespace tallowmark::json
