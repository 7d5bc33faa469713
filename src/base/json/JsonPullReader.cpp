/*
 * Walks JSON text with one cursor, m_p, that moves forward as values are taken; m_begin and m_end
 * stay fixed and serve for offsets and bounds. A caller asks kind() what comes next, then calls
 * the matching method, which checks the syntax and moves past the value. Lists and objects keep no
 * state in the reader: their nesting lives in the caller's own calls. Faults leave through fail()
 * as a JsonError, and the cursor stays where the fault was found.
 */
#include "JsonPullReader.h"

#include "JsonWriter.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallowmark::json {

// The number must fill the whole text: "12x" gives none, as does "1e999", which is out of range.
std::optional<double> numberValue(std::string_view text) {
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return v;
}

PullReader::PullReader(std::string_view text)
    : m_p(text.data()), m_begin(text.data()), m_end(text.data() + text.size()) {
  // Only the cursor moves past the mark; m_begin stays, so reported offsets still count its three
  // bytes.
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF")
    m_p += 3;
}

PullReader::PullReader(std::string_view text, size_t offset) : PullReader(text) {
  seek(offset);
}

bool PullReader::openList() {
  expect('[');
  return !take(']');
}

// After a trailing comma, as in "[1,]", this answers true, and reading the next element then fails
// on the ']'.
bool PullReader::nextElement() {
  if (take(','))
    return true;
  expect(']');
  return false;
}

void PullReader::fail(const std::string &what) const {
  throw JsonError(what + " (at byte " + std::to_string(m_p - m_begin) + ")");
}

void PullReader::skipSpace() {
  while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
    ++m_p;
}

bool PullReader::atEnd() {
  ws();
  return m_p == m_end;
}

// Looks at the first byte without taking it, so "nul" still counts as null here and fails later in
// word(). It also skips the white space before the value, which null() and boolean() do not do
// themselves: call it before them.
PullReader::Kind PullReader::kind() {
  ws();
  if (m_p == m_end)
    fail("unexpected end of the text");
  switch (*m_p) {
  case '"':
    return Kind::string;
  case 't':
  case 'f':
    return Kind::boolean;
  case 'n':
    return Kind::null;
  case '[':
    return Kind::array;
  case '{':
    return Kind::object;
  default:
    if (*m_p == '-' || (*m_p >= '0' && *m_p <= '9'))
      return Kind::number;
    fail("not a JSON value");
  }
}

void PullReader::expected(char c) const {
  fail(std::string("expected '") + c + "'");
}

void PullReader::word(const char *w) {
  for (; *w; ++w, ++m_p)
    if (m_p == m_end || *m_p != *w)
      fail("not a JSON value");
}

void PullReader::null() {
  word("null");
}

// The two quick comparisons want one byte more than the word. A word that ends the text, or a
// misspelt one, goes through word() byte by byte, so the fault names the byte that differs.
bool PullReader::boolean() {
  if (m_end - m_p >= 5 && std::memcmp(m_p, "true", 4) == 0) {
    m_p += 4;
    return true;
  }
  if (m_end - m_p >= 6 && std::memcmp(m_p, "false", 5) == 0) {
    m_p += 5;
    return false;
  }
  if (m_p < m_end && *m_p == 't') {
    word("true");
    return true;
  }
  word("false");
  return false;
}

const char *plainRunEnd(const char *p, const char *end) {
  // The characters that end the plain run of a text: the quote, a backslash, a control
  // character. Texts of the stores are megabytes long; one table look-up a byte at most.
  static const auto stops = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
      t[static_cast<size_t>(c)] = true;
    t['"'] = t['\\'] = true;
    return t;
  }();
#if defined(__SSE2__)
  // Sixteen bytes at a time: the quote, the backslash, and every byte up to 0x1F (the unsigned
  // minimum with 0x1F is the byte itself).
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                      _mm_cmpeq_epi8(_mm_min_epu8(v, control), v));
    // Bit n of the mask stands for byte n, so the lowest set bit is the first stop: a mask of
    // binary 1000 gives p + 3.
    if (const int mask = _mm_movemask_epi8(stop))
      return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#else
  // Eight bytes at a time while none of them is a stop.
  constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    const uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
    // Subtracting sets a byte's top bit when q or b is zero there or w is below 0x20; the "& ~"
    // terms rule out bytes that had the bit already, such as those of UTF-8 sequences. A borrow
    // can also mark the neighbour of a real stop, so the word only ends this loop and the byte
    // loop below finds the exact place.
    const uint64_t stop = ((q - ones) & ~q) | ((b - ones) & ~b) | ((w - ones * 0x20) & ~w);
    if (stop & highs)
      break;
    p += 8;
  }
#endif
  while (p < end && !stops[static_cast<unsigned char>(*p)])
    ++p;
  return p;
}

// The result points into the input or into scratch, so it holds only while both live and scratch
// is not reused. A text without a backslash is returned after one scan, with nothing copied.
std::string_view PullReader::string(std::string &scratch) {
  expect('"');
  const char *start = m_p;
  m_p = plainRunEnd(m_p, m_end);
  if (m_p < m_end && static_cast<unsigned char>(*m_p) < 0x20)
    fail("a control character in a text");
  if (m_p == m_end)
    fail("a text without its end");
  if (*m_p == '"') {
    ++m_p;
    return std::string_view(start, static_cast<size_t>(m_p - 1 - start));
  }
  // The run stopped at the first backslash: what came before is copied as it is, and the rest is
  // decoded byte by byte.
  scratch.assign(start, static_cast<size_t>(m_p - start));
  for (;;) {
    if (m_p == m_end)
      fail("a text without its end");
    const char c = *m_p++;
    if (c == '"')
      break;
    if (static_cast<unsigned char>(c) < 0x20)
      fail("a control character in a text");
    if (c != '\\') {
      scratch += c;
      continue;
    }
    if (m_p == m_end)
      fail("a text without its end");
    const char e = *m_p++;
    switch (e) {
    case '"':
    case '\\':
    case '/':
      scratch += e;
      break;
    case 'b':
      scratch += '\b';
      break;
    case 'f':
      scratch += '\f';
      break;
    case 'n':
      scratch += '\n';
      break;
    case 'r':
      scratch += '\r';
      break;
    case 't':
      scratch += '\t';
      break;
    case 'u': {
      auto hex4 = [&]() -> char32_t {
        if (m_end - m_p < 4)
          fail("a short \\u escape");
        char32_t v = 0;
        for (int i = 0; i < 4; ++i) {
          const char h = *m_p++;
          v <<= 4;
          if (h >= '0' && h <= '9')
            v |= static_cast<char32_t>(h - '0');
          else if (h >= 'a' && h <= 'f')
            v |= static_cast<char32_t>(h - 'a' + 10);
          else if (h >= 'A' && h <= 'F')
            v |= static_cast<char32_t>(h - 'A' + 10);
          else
            fail("a bad \\u escape");
        }
        return v;
      };
      char32_t v = hex4();
      // A high surrogate joins a low one that follows directly: D83D and DE00 give 0x10000 + (0x3D
      // << 10) + 0x200 = 0x1F600.
      if (v >= 0xD800 && v <= 0xDBFF && m_end - m_p >= 6 && m_p[0] == '\\' && m_p[1] == 'u') {
        const char *back = m_p;
        m_p += 2;
        char32_t low = hex4();
        if (low >= 0xDC00 && low <= 0xDFFF)
          v = 0x10000 + ((v - 0xD800) << 10) + (low - 0xDC00);
        else
          m_p = back;
      }
      if (v >= 0xD800 && v <= 0xDFFF)
        v = 0xFFFD; // a lone surrogate has no UTF-8 form
      appendUtf8(scratch, v);
      break;
    }
    default:
      fail("a bad escape in a text");
    }
  }
  return std::string_view(scratch);
}

// The bytes are copied into the QString before the local scratch goes away.
QString PullReader::text() {
  std::string scratch;
  const std::string_view v = string(scratch);
  return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
}

// Checks the JSON grammar and leaves the value to numberValue(). After a leading 0 no more digits
// are taken: "01" yields "0", and the "1" is left for the next read to meet.
std::string_view PullReader::number() {
  ws();
  const char *start = m_p;
  take('-');
  if (m_p < m_end && *m_p == '0') {
    ++m_p;
  } else {
    if (m_p == m_end || *m_p < '1' || *m_p > '9')
      fail("a bad number");
    while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
      ++m_p;
  }
  if (m_p < m_end && *m_p == '.') {
    ++m_p;
    if (m_p == m_end || *m_p < '0' || *m_p > '9')
      fail("a bad number");
    while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
      ++m_p;
  }
  if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
    ++m_p;
    if (m_p < m_end && (*m_p == '+' || *m_p == '-'))
      ++m_p;
    if (m_p == m_end || *m_p < '0' || *m_p > '9')
      fail("a bad number");
    while (m_p < m_end && *m_p >= '0' && *m_p <= '9')
      ++m_p;
  }
  return std::string_view(start, static_cast<size_t>(m_p - start));
}

std::string_view PullReader::rawValue() {
  // Called to skip white space, so that start is the value's first byte.
  kind();
  const char *start = m_p;
  skipValue();
  return std::string_view(start, static_cast<size_t>(m_p - start));
}

// depth counts the lists and objects around the value: inside 512 of them it passes, inside 513 it
// fails. This bounds the recursion on hostile or broken nesting.
void PullReader::skipValue(int depth) {
  if (depth > 512)
    fail("nested too deeply");
  switch (kind()) {
  case Kind::string: {
    // Skipped strings are decoded all the same, so a bad escape in an unknown field still throws.
    std::string scratch;
    string(scratch);
    break;
  }
  case Kind::boolean:
    boolean();
    break;
  case Kind::null:
    null();
    break;
  case Kind::number:
    number();
    break;
  case Kind::array:
    eachElement([&] { skipValue(depth + 1); });
    break;
  case Kind::object:
    eachMember([&](std::string_view) { skipValue(depth + 1); });
    break;
  }
}

// A null is taken but leaves out unchanged. On a wrong type the value is still unread, so the
// fault's offset is where it starts.
void PullReader::textField(QString &out, const char *what, std::string_view key) {
  const Kind k = kind();
  if (k == Kind::null)
    return null();
  if (k != Kind::string)
    typeFault(what, key, "a text");
  out = text();
}

void PullReader::flagField(bool &out, const char *what, std::string_view key) {
  const Kind k = kind();
  if (k == Kind::null)
    return null();
  if (k != Kind::boolean)
    typeFault(what, key, "a boolean");
  out = boolean();
}

// On true the '[' is still unread, ready for openList() or eachElement(); a null has been taken,
// and the caller can go on to the next member.
bool PullReader::listField(const char *what, std::string_view key) {
  const Kind k = kind();
  if (k == Kind::null) {
    null();
    return false;
  }
  if (k != Kind::array)
    typeFault(what, key, "a list");
  return true;
}

// Works as listField() does, leaving the '{' for eachMember().
bool PullReader::objectField(const char *what, std::string_view key) {
  const Kind k = kind();
  if (k == Kind::null) {
    null();
    return false;
  }
  if (k != Kind::object)
    typeFault(what, key, "an object");
  return true;
}

void PullReader::typeFault(const char *what, std::string_view key, const char *type) const {
  fail(std::string(what) + ": \"" + std::string(key) + "\" is not " + type);
}

} // namespace tallowmark::json
