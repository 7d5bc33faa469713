/*
 * Parses strict JSON into a JsonValue tree and writes such a tree back as compact UTF-8. parseJson
 * runs a recursive descent Parser over the bytes, where each parse step moves one shared cursor
 * and the first error throws FormatError with its byte offset. encodeJson walks the tree
 * recursively and appends to one buffer. Objects are vectors of members, so their order survives
 * parsing and decides the encoded bytes.
 */
#include "Json.h"

#include "Errors.h"

#include <QSet>

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace tessary {

// A linear search that returns a pointer into the member vector; adding or removing members can
// leave that pointer dangling.
const JsonValue *JsonValue::find(QStringView key) const {
  const Object *object = std::get_if<Object>(&m_value);
  if (!object)
    return nullptr;
  for (const JsonMember &member : *object)
    if (member.key == key)
      return &member.value;
  return nullptr;
}

void JsonValue::set(const QString &key, JsonValue value) {
  // mutate turns a value of another type into an empty object, so set on a null value starts a new
  // object and set on a string discards the text.
  Object &object = mutate<Object>();
  // Records have a handful of members: one allocation instead of several regrowths.
  if (object.capacity() == 0)
    object.reserve(8);
  for (JsonMember &member : object) {
    if (member.key == key) {
      member.value = std::move(value);
      return;
    }
  }
  object.push_back(JsonMember{key, std::move(value)});
}

void JsonValue::remove(QStringView key) {
  if (Object *object = std::get_if<Object>(&m_value))
    std::erase_if(*object, [&](const JsonMember &member) { return member.key == key; });
}

bool JsonValue::operator==(const JsonValue &other) const {
  // The comparison is strict about type and order: integer 1 differs from double 1.0, and objects
  // with the same members in another order are unequal.
  return m_value == other.m_value;
}

const char *JsonValue::typeName(Type type) {
  switch (type) {
  case Type::Null:
    return "null";
  case Type::Bool:
    return "a boolean";
  case Type::Integer:
    return "an integer";
  case Type::Double:
    return "a number";
  case Type::String:
    return "a string";
  case Type::Array:
    return "an array";
  case Type::Object:
    return "an object";
  }
  return "a value";
}

namespace {

// Holds a cursor over text it does not own, so the bytes must outlive the parser. m_p stays
// between m_begin and m_end, and each end test comes before the read because the text need not end
// in a null byte. A value's parser starts on its first character and leaves the cursor just after
// its last.
class Parser {
public:
  Parser(QByteArrayView text, int maxDepth)
      : m_begin(text.data()), m_p(text.data()), m_end(text.data() + text.size()), m_maxDepth(maxDepth) {}

  JsonValue document() {
    skipSpace();
    // The outermost container has depth 1, so a maxDepth of 0 accepts only scalars.
    JsonValue value = parseValue(0);
    skipSpace();
    if (m_p != m_end)
      fail("unexpected text after the document");
    return value;
  }

private:
  // The offset is taken from the cursor, so where m_p stands at the call decides what position the
  // message names.
  [[noreturn]] void fail(const char *what) const {
    throw FormatError(
        QStringLiteral("Invalid JSON: %1 at offset %2.").arg(QString::fromLatin1(what)).arg(m_p - m_begin));
  }

  void skipSpace() {
    while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
      ++m_p;
  }

  JsonValue parseValue(int depth) {
    if (m_p == m_end)
      fail("unexpected end");
    switch (*m_p) {
    case '{':
      return parseObject(depth + 1);
    case '[':
      return parseArray(depth + 1);
    case '"':
      return JsonValue(parseString());
    case 't':
      literal("true");
      return JsonValue(true);
    case 'f':
      literal("false");
      return JsonValue(false);
    case 'n':
      literal("null");
      return JsonValue();
    default:
      // Any other character also lands here; parseNumber refuses it as an invalid value.
      return parseNumber();
    }
  }

  // Matches just the word itself. In "truex" the literal succeeds and the caller then refuses the
  // "x".
  void literal(const char *word) {
    for (const char *w = word; *w; ++w, ++m_p)
      if (m_p == m_end || *m_p != *w)
        fail("invalid literal");
  }

  // Bounds the recursion and with it the stack use: with a limit of 64, the 65th nested bracket
  // fails.
  void enter(int depth) {
    if (depth > m_maxDepth)
      fail("nesting too deep");
  }

  JsonValue parseObject(int depth) {
    enter(depth);
    ++m_p;
    JsonValue::Object members;
    members.reserve(8);
    QSet<QString> seen;
    skipSpace();
    if (m_p != m_end && *m_p == '}') {
      ++m_p;
      return JsonValue(std::move(members));
    }
    for (;;) {
      skipSpace();
      // Also reached after a comma, so the trailing comma in {"a":1,} is an error.
      if (m_p == m_end || *m_p != '"')
        fail("expected a key");
      QString key = parseString();
      // A hash of the keys once the object grows, so a hostile document with many keys cannot
      // make the duplicate check quadratic before any signature is looked at.
      if (members.size() < 16) {
        for (const JsonMember &member : members)
          if (member.key == key)
            fail("duplicate key");
      } else {
        // True once, at the 17th key: the 16 earlier keys are copied into the set, and from then
        // on each new key is added as it is read.
        if (seen.isEmpty())
          for (const JsonMember &member : members)
            seen.insert(member.key);
        if (seen.contains(key))
          fail("duplicate key");
        seen.insert(key);
      }
      skipSpace();
      if (m_p == m_end || *m_p != ':')
        fail("expected ':'");
      ++m_p;
      skipSpace();
      JsonValue value = parseValue(depth);
      members.push_back(JsonMember{std::move(key), std::move(value)});
      skipSpace();
      if (m_p == m_end)
        fail("unexpected end");
      if (*m_p == ',') {
        ++m_p;
        continue;
      }
      if (*m_p == '}') {
        ++m_p;
        return JsonValue(std::move(members));
      }
      fail("expected ',' or '}'");
    }
  }

  JsonValue parseArray(int depth) {
    enter(depth);
    ++m_p;
    JsonValue::Array elements;
    skipSpace();
    if (m_p != m_end && *m_p == ']') {
      ++m_p;
      return JsonValue(std::move(elements));
    }
    for (;;) {
      skipSpace();
      // After a trailing comma, as in [1,], parseValue meets the ']' and fails.
      elements.push_back(parseValue(depth));
      skipSpace();
      if (m_p == m_end)
        fail("unexpected end");
      if (*m_p == ',') {
        ++m_p;
        continue;
      }
      if (*m_p == ']') {
        ++m_p;
        return JsonValue(std::move(elements));
      }
      fail("expected ',' or ']'");
    }
  }

  // Reads four hex digits, most significant first: "00e9" gives 0xE9. On a bad digit the cursor
  // still stands on it.
  int hex4() {
    if (m_end - m_p < 4)
      fail("truncated escape");
    int value = 0;
    for (int i = 0; i < 4; ++i, ++m_p) {
      const char c = *m_p;
      value <<= 4;
      if (c >= '0' && c <= '9')
        value |= c - '0';
      else if (c >= 'a' && c <= 'f')
        value |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        value |= c - 'A' + 10;
      else
        fail("invalid escape");
    }
    return value;
  }

  // One UTF-8 sequence starting at m_p, as a code point; refuses overlong forms, surrogates and
  // values above U+10FFFF.
  char32_t utf8() {
    const auto lead = static_cast<unsigned char>(*m_p);
    int extra;
    char32_t cp;
    char32_t min;
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values past
    // U+10FFFF, so they match no branch.
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
      fail("malformed UTF-8");
    }
    // The lead byte counts too, so extra + 1 bytes must remain.
    if (m_end - m_p <= extra)
      fail("malformed UTF-8");
    for (int i = 1; i <= extra; ++i) {
      const auto c = static_cast<unsigned char>(m_p[i]);
      if ((c & 0xC0) != 0x80)
        fail("malformed UTF-8");
      // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
      cp = (cp << 6) | (c & 0x3F);
    }
    // The lead byte alone does not settle it: E0 80 80 falls below min, and ED A0 80 decodes to
    // the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      fail("malformed UTF-8");
    m_p += extra + 1;
    return cp;
  }

  QString parseString() {
    ++m_p;
    QString out;
    // run marks the start of plain ASCII not yet copied. It must be flushed before anything else
    // is appended and reset afterwards, or text would be lost, repeated or out of order.
    const char *run = m_p;
    auto flushAscii = [&]() {
      if (m_p > run)
        out.append(QLatin1StringView(run, m_p - run));
    };
    for (;;) {
      if (m_p == m_end)
        fail("unterminated string");
      const auto c = static_cast<unsigned char>(*m_p);
      if (c == '"') {
        flushAscii();
        ++m_p;
        return out;
      }
      if (c < 0x20)
        fail("control character in string");
      if (c < 0x80 && c != '\\') {
        ++m_p;
        continue;
      }
      flushAscii();
      if (c == '\\') {
        ++m_p;
        if (m_p == m_end)
          fail("truncated escape");
        const char e = *m_p++;
        switch (e) {
        case '"':
          out.append(QChar('"'));
          break;
        case '\\':
          out.append(QChar('\\'));
          break;
        case '/':
          out.append(QChar('/'));
          break;
        case 'b':
          out.append(QChar(0x08));
          break;
        case 'f':
          out.append(QChar(0x0C));
          break;
        case 'n':
          out.append(QChar(0x0A));
          break;
        case 'r':
          out.append(QChar(0x0D));
          break;
        case 't':
          out.append(QChar(0x09));
          break;
        case 'u':
          // Each escape is one UTF-16 unit; a lone surrogate is kept as it is.
          out.append(QChar(static_cast<char16_t>(hex4())));
          break;
        default:
          // The cursor has already passed the character, so it steps back for the offset in the
          // message.
          --m_p;
          fail("invalid escape");
        }
      } else {
        const char32_t cp = utf8();
        if (cp >= 0x10000) {
          out.append(QChar(QChar::highSurrogate(cp)));
          out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
          out.append(QChar(static_cast<char16_t>(cp)));
        }
      }
      run = m_p;
    }
  }

  // Checks the JSON grammar by hand before converting, because from_chars alone would also take
  // forms such as "01" or "inf". The text decides the type: "1" is an integer, "1.0" and "1e2" are
  // doubles.
  JsonValue parseNumber() {
    const char *start = m_p;
    bool integral = true;
    if (m_p != m_end && *m_p == '-')
      ++m_p;
    if (m_p == m_end)
      fail("invalid number");
    if (*m_p == '0') {
      // No further digit is consumed after a leading zero, so in "01" the caller finds the "1" and
      // refuses it.
      ++m_p;
    } else if (*m_p >= '1' && *m_p <= '9') {
      while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
        ++m_p;
    } else {
      fail("invalid value");
    }
    if (m_p != m_end && *m_p == '.') {
      integral = false;
      ++m_p;
      if (m_p == m_end || *m_p < '0' || *m_p > '9')
        fail("invalid number");
      while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
        ++m_p;
    }
    if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
      integral = false;
      ++m_p;
      if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
        ++m_p;
      if (m_p == m_end || *m_p < '0' || *m_p > '9')
        fail("invalid number");
      while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
        ++m_p;
    }
    if (integral) {
      std::int64_t value = 0;
      const auto [end, ec] = std::from_chars(start, m_p, value);
      // 9223372036854775807 still fits; one more falls through to the double conversion.
      if (ec == std::errc() && end == m_p)
        return JsonValue(value);
      // Too large for 64 bits: it is then a number like any other with a fraction.
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(start, m_p, value);
    // A number too large for a double, such as 1e999, is an error instead of infinity.
    if (ec != std::errc() || end != m_p || !std::isfinite(value))
      fail("number out of range");
    return JsonValue(value);
  }

  const char *m_begin;
  const char *m_p;
  const char *m_end;
  int m_maxDepth;
};

// Chooses one to four bytes by size: U+00E9 becomes C3 A9. It does not test for surrogates, so
// encodeString has to sort those out first.
void appendUtf8(std::string &out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void appendEscapedUnit(std::string &out, char16_t unit) {
  static const char digits[] = "0123456789abcdef";
  const char escape[6] = {'\\',
                          'u',
                          digits[(unit >> 12) & 0xF],
                          digits[(unit >> 8) & 0xF],
                          digits[(unit >> 4) & 0xF],
                          digits[unit & 0xF]};
  // The array has no terminating null, so its length is passed.
  out.append(escape, 6);
}

void encodeString(std::string &out, const QString &text) {
  out.push_back('"');
  const char16_t *p = reinterpret_cast<const char16_t *>(text.utf16());
  const char16_t *end = p + text.size();
  for (; p != end; ++p) {
    const char16_t u = *p;
    if (u >= 0x20 && u < 0x80 && u != '"' && u != '\\') {
      // A run of plain ASCII in one go.
      const char16_t *run = p;
      while (p + 1 != end && p[1] >= 0x20 && p[1] < 0x80 && p[1] != '"' && p[1] != '\\')
        ++p;
      const size_t at = out.size();
      out.resize(at + static_cast<size_t>(p - run + 1));
      // Afterwards p is on the last unit of the run, and the outer loop's increment moves past it.
      for (char *dst = out.data() + at; run <= p; ++run)
        *dst++ = static_cast<char>(*run);
      continue;
    }
    switch (u) {
    case '"':
      out.append("\\\"");
      continue;
    case '\\':
      out.append("\\\\");
      continue;
    case 0x08:
      out.append("\\b");
      continue;
    case 0x09:
      out.append("\\t");
      continue;
    case 0x0A:
      out.append("\\n");
      continue;
    case 0x0C:
      out.append("\\f");
      continue;
    case 0x0D:
      out.append("\\r");
      continue;
    default:
      break;
    }
    if (u < 0x20) {
      appendEscapedUnit(out, u);
    } else if (QChar::isHighSurrogate(u) && p + 1 != end && QChar::isLowSurrogate(p[1])) {
      // A valid pair is joined into one four-byte sequence, and the extra step skips its low half.
      appendUtf8(out, QChar::surrogateToUcs4(u, p[1]));
      ++p;
    } else if (QChar::isSurrogate(u)) {
      // A lone surrogate has no valid UTF-8 form. Written as an escape, it is read back by
      // parseString as the same unit.
      appendEscapedUnit(out, u);
    } else {
      appendUtf8(out, u);
    }
  }
  out.push_back('"');
}

// Recurses once per nesting level with no depth limit of its own, so a tree deeper than
// parseJson's maxDepth can be written but not read back with that limit.
void encodeValue(std::string &out, const JsonValue &value) {
  switch (value.type()) {
  case JsonValue::Type::Null:
    out.append("null");
    return;
  case JsonValue::Type::Bool:
    out.append(value.toBool() ? "true" : "false");
    return;
  case JsonValue::Type::Integer: {
    // The longest 64-bit integer, the minimum with its sign, takes 20 characters.
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.toInteger());
    out.append(buffer, end);
    return;
  }
  case JsonValue::Type::Double: {
    // parseNumber refuses such values, but a JsonValue built from a double can hold one, and JSON
    // has no way to write it.
    if (!std::isfinite(value.toDouble()))
      throw FormatError(QStringLiteral("JSON numbers must be finite."));
    char buffer[64];
    // Gives the shortest text that reads back as the same double. 2.0 comes out as "2" and gets
    // ".0" below, since parseNumber would otherwise make it an integer; 1e30 comes out as "1e+30"
    // and stays so.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.toDouble());
    const std::string_view text(buffer, end - buffer);
    out.append(text);
    // Keep the number a number with a fraction when it is read back.
    if (text.find_first_of(".e") == std::string_view::npos)
      out.append(".0");
    return;
  }
  case JsonValue::Type::String:
    encodeString(out, value.toString());
    return;
  case JsonValue::Type::Array: {
    out.push_back('[');
    bool first = true;
    for (const JsonValue &element : value.toArray()) {
      if (!first)
        out.push_back(',');
      first = false;
      encodeValue(out, element);
    }
    out.push_back(']');
    return;
  }
  case JsonValue::Type::Object: {
    out.push_back('{');
    bool first = true;
    for (const JsonMember &member : value.toObject()) {
      if (!first)
        out.push_back(',');
      first = false;
      encodeString(out, member.key);
      out.push_back(':');
      encodeValue(out, member.value);
    }
    out.push_back('}');
    return;
  }
  }
}

} // namespace

// The bytes are needed only during the call, since the result holds its own strings.
JsonValue parseJson(QByteArrayView utf8, int maxDepth) {
  return Parser(utf8, maxDepth).document();
}

// Equal trees give equal bytes, but the same members set in another order do not, so a caller that
// hashes or signs the text must fix the order first. If encodeValue throws, the partial text is
// dropped with the local buffer.
QByteArray encodeJson(const JsonValue &value) {
  std::string out;
  out.reserve(4096);
  encodeValue(out, value);
  return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

} // namespace tessary
