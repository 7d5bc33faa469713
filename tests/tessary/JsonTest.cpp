/*
 * Exercises the JSON parser, the plain encoder and the canonical encoder through fixed vectors and
 * seeded random documents. The fixed tests pin exact canonical bytes, the split between integers
 * and doubles, and the inputs that must end in FormatError. The random tests share Generator,
 * which builds value trees shallow enough for the parser's nesting limit; one checks that encoding
 * and parsing cancel out, the other damages the encoded text and accepts either a parse or a
 * FormatError.
 */
#include "core/Json.h"
#include "core/CanonicalJson.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

#include <random>

using namespace tessary;

namespace {

// The text ends at its first NUL byte, so a case that needs U+0000 must write it as a JSON escape.
QByteArray canonical(const char *text) {
  return canonicalJsonBytes(parseJson(QByteArray(text)));
}

} // namespace

TEST(CanonicalJson, GoldenVector) {
  // The raw literal keeps its backslashes, so the parser sees the escapes. The control character
  // and the lone surrogate come out as lowercase escapes, while U+00E9 comes out as its two UTF-8
  // bytes.
  const QByteArray input = R"({"b":1,"a":[{"d":true,"c":"\u001F/é\ud800"}]})";
  const QByteArray expected = "{\"a\":[{\"c\":\"\\u001f/\xC3\xA9\\ud800\",\"d\":true}],\"b\":1}";
  EXPECT_EQ(canonicalJsonBytes(parseJson(input)), expected);
}

TEST(CanonicalJson, SortsEveryDepthAndKeepsArrayOrder) {
  EXPECT_EQ(canonical(R"({"b":{"z":1,"Z":2},"a":[{"y":1,"x":2},{"b":0,"a":0}]})"),
            QByteArray(R"({"a":[{"x":2,"y":1},{"a":0,"b":0}],"b":{"Z":2,"z":1}})"));
  // Keys order by UTF-16 code units: the surrogate pair of U+1F600 sorts before U+FF5E,
  // although its code point (and its UTF-8 bytes) are larger.
  EXPECT_EQ(canonical("{\"\xEF\xBD\x9E\":2,\"\xF0\x9F\x98\x80\":1}"),
            QByteArray("{\"\xF0\x9F\x98\x80\":1,\"\xEF\xBD\x9E\":2}"));
}

TEST(CanonicalJson, Escapes) {
  struct Case {
    const char *input;
    // U+007F is written raw and an escaped slash loses its backslash. A surrogate pair in the
    // right order becomes one four-byte character; in the reverse order both halves stay escaped.
    const char *expected;
  } cases[] = {
      {R"(["\b\t\n\f\r"])", R"(["\b\t\n\f\r"])"},
      {R"(["\u0000\u001f\u007f"])", "[\"\\u0000\\u001f\x7f\"]"},
      {R"(["\"\\\/"])", R"(["\"\\/"])"},
      {R"(["\ud83d\ude00"])", "[\"\xF0\x9F\x98\x80\"]"},
      {R"(["\udc00\ud800"])", R"(["\udc00\ud800"])"},
      {R"([1,-7,0,true,false,null])", R"([1,-7,0,true,false,null])"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(canonical(c.input), QByteArray(c.expected)) << c.input;
}

TEST(JsonParse, IntegersStayApartFromNumbers) {
  EXPECT_TRUE(parseJson("7").isInteger());
  // This is the smallest 64-bit signed integer. The positive number with the same digits, tested
  // last, is one above the largest and therefore becomes a double.
  EXPECT_TRUE(parseJson("-9223372036854775808").isInteger());
  EXPECT_TRUE(parseJson("7.5").isDouble());
  EXPECT_TRUE(parseJson("1e3").isDouble());
  EXPECT_TRUE(parseJson("7.0").isDouble());
  EXPECT_TRUE(parseJson("9223372036854775808").isDouble());
}

TEST(JsonParse, RefusesMalformedDocuments) {
  const QByteArray cases[] = {
      "",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\":1,\"a\":2}",
      "01",
      "1.",
      "-",
      "+1",
      "NaN",
      "\"\x01\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"abc",
      "[1] x",
      "\xEF\xBB\xBF{}",
      "\"\xC3\"",             // truncated sequence
      "\"\xC0\xAF\"",         // overlong "/"
      "\"\xED\xA0\x80\"",     // a surrogate encoded in UTF-8
      "\"\xF4\x90\x80\x80\"", // above U+10FFFF
      "\"\xFF\"",
      "1e999",
      "tru",
      "nul",
  };
  for (const QByteArray &text : cases)
    EXPECT_THROW(parseJson(text), FormatError) << text.toStdString();
}

// The loop writes k0 to k99 and leaves a trailing comma, so the last append completes a
// well-formed object whose only error is the second k50, far from the first.
TEST(JsonParse, DuplicateKeysInLargeObjects) {
  QByteArray text = "{";
  for (int i = 0; i < 100; ++i)
    text += "\"k" + QByteArray::number(i) + "\":0,";
  text += "\"k50\":1}";
  EXPECT_THROW(parseJson(text), FormatError);
}

TEST(JsonParse, NestingIsBounded) {
  EXPECT_NO_THROW(parseJson(QByteArray(64, '[') + QByteArray(64, ']')));
  EXPECT_THROW(parseJson(QByteArray(65, '[') + QByteArray(65, ']')), FormatError);
  // Parsed before any signature is checked: must not exhaust the stack.
  EXPECT_THROW(parseJson(QByteArray(4 * 1024 * 1024, '[')), FormatError);
  // Each round opens one more object inside the last, giving 100000 levels in 500000 bytes, so the
  // limit has to hold for objects as well as arrays.
  QByteArray objects;
  for (int i = 0; i < 100000; ++i)
    objects += "{\"a\":";
  EXPECT_THROW(parseJson(objects), FormatError);
}

namespace {

class Generator {
public:
  explicit Generator(unsigned seed) : m_random(seed) {}

  JsonValue value(int depth) {
    // Beyond depth 5 only cases 0 to 4 can be drawn, which are scalars. That ends the recursion
    // with at most six nested containers, well under the limit of 64.
    switch (pick(depth > 5 ? 5 : 7)) {
    case 0:
      return JsonValue();
    case 1:
      return JsonValue(pick(2) == 1);
    case 2:
      return JsonValue(static_cast<std::int64_t>(m_random()));
    case 3: {
      const double d = std::uniform_real_distribution<double>(-1e12, 1e12)(m_random);
      // A quarter of the doubles are scaled up to about 1e302, which is still finite; JSON has no
      // way to write an infinity.
      return JsonValue(pick(4) == 0 ? d * 1e290 : d);
    }
    case 4:
      return JsonValue(text());
    case 5: {
      JsonValue::Array array;
      for (int i = pick(5); i > 0; --i)
        array.push_back(value(depth + 1));
      return JsonValue(std::move(array));
    }
    default: {
      JsonValue object = JsonValue::emptyObject();
      // Keys can repeat, since text() may return the same string twice, even an empty one. The
      // round trip relies on set() keeping one entry per key, because the parser refuses
      // duplicates.
      for (int i = pick(5); i > 0; --i)
        object.set(text(), value(depth + 1));
      return object;
    }
    }
  }

  QString text() {
    QString out;
    for (int i = pick(8); i > 0; --i) {
      switch (pick(5)) {
      case 0:
        out.append(QChar(char16_t(pick(0x20))));
        break;
      case 1:
        out.append(QChar(char16_t(0xD800 + pick(0x800)))); // lone or paired surrogates
        break;
      case 2:
        out.append(QChar(char16_t(0x80 + pick(0xD000))));
        break;
      default:
        out.append(QChar(char16_t(0x20 + pick(0x5F))));
      }
    }
    return out;
  }

  // Gives 0 to n - 1; n must be positive, as zero would divide by zero.
  int pick(int n) { return static_cast<int>(m_random() % static_cast<unsigned>(n)); }

private:
  std::mt19937_64 m_random;
};

} // namespace

TEST(JsonRandomized, EncodeThenParseGivesTheSameValue) {
  Generator generator(20261216);
  for (int i = 0; i < 3000; ++i) {
    const JsonValue value = generator.value(0);
    const QByteArray text = encodeJson(value);
    ASSERT_EQ(parseJson(text), value) << text.toStdString();
    // The canonical form is a fixed point.
    ASSERT_EQ(canonicalJsonBytes(parseJson(canonicalJsonBytes(value))), canonicalJsonBytes(value));
  }
}

TEST(JsonRandomized, MutatedDocumentsFailCleanly) {
  Generator generator(7);
  std::mt19937 random(99);
  for (int i = 0; i < 5000; ++i) {
    QByteArray text = encodeJson(generator.value(0));
    switch (random() % 4) {
    case 0:
      // The modulus is one more than the size, so a cut or an insertion can also fall at the very
      // end.
      text.truncate(random() % (text.size() + 1));
      break;
    case 1:
      if (!text.isEmpty())
        text[random() % text.size()] = static_cast<char>(random());
      break;
    case 2:
      // Inserts up to 199 brackets, enough to cross the nesting limit in some rounds and stay
      // below it in others.
      text.insert(random() % (text.size() + 1), QByteArray(random() % 200, '['));
      break;
    default:
      text.insert(random() % (text.size() + 1), "\\ud800\xED\xA0\x80");
    }
    // A damaged document may still be valid, so success is accepted too. An exception of another
    // type leaves the loop and fails the test.
    try {
      parseJson(text);
    } catch (const FormatError &) {
    }
  }
}
