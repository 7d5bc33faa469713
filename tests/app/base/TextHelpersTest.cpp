#include "base/TextHelpers.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace tallowmark;

TEST(TextHelpers, HexBothWays) {
  EXPECT_EQ(bytesToHex(QByteArray("\x00\x0f\xff", 3)), "000fff");
  EXPECT_EQ(bytesToHex(QByteArray()), "");

  struct Case {
    QString text;
    std::optional<QByteArray> bytes;
  };
  const Case cases[] = {
      {" 0aFF\t", QByteArray("\x0a\xff", 2)},
      {"00", QByteArray(1, '\0')},
      {"abc", std::nullopt},
      {"zz", std::nullopt},
      {"0g", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"a b", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(hexToBytes(c.text), c.bytes) << c.text.toStdString();
}

TEST(TextHelpers, LooksLikeHex) {
  struct Case {
    QString text;
    int minLength;
    bool expected;
  };
  const Case cases[] = {
      {"", 2, false},   {"AbCd", 2, true}, {"ab ", 2, false},  {"ab", 2, true},   {"abc", 2, false},
      {"ab", 4, false}, {"", 0, true},     {"0x12", 2, false}, {" ab", 2, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(looksLikeHex(c.text, c.minLength), c.expected)
        << c.text.toStdString() << " min " << c.minLength;
  EXPECT_FALSE(looksLikeHex(""));
}

TEST(TextHelpers, ShortForms) {
  const QString ellipsis(QChar(0x2026));
  struct Case {
    QString got;
    QString expected;
  };
  const Case cases[] = {
      {shortHex("abcdef123456"), "abcdef123456"},
      {shortHex("abcdef1234567"), "abcdef" + ellipsis + "4567"},
      {shortHex("  abcdef1234567  "), "abcdef" + ellipsis + "4567"},
      {shortHex("  short "), "short"},
      {shortChallenge("123456789012345678"), "123456789012345678"},
      {shortChallenge("1234567890123456789"), "12345678" + ellipsis + "23456789"},
      {shortMiddle("abcdefghijklmn", 6, 6), "abcdefghijklmn"},
      {shortMiddle("abcdefghijklmno", 6, 6), "abcdef" + ellipsis + "jklmno"},
      {shortMiddle("", 1, 1), ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.got, c.expected);
}

// Everything invisible or line-breaking goes from a one-line text: format characters, controls,
// the other default-ignorable code points, the Hangul and braille fillers, private-use and
// unassigned code points. Visible text, combining marks and emoji stay.
TEST(TextHelpers, PlainTextTable) {
  const char32_t dropped[] = {
      0x00AD,                                     // soft hyphen
      0x061C,                                     // Arabic letter mark
      0x180E,                                     // Mongolian vowel separator
      0x200B,  0x200C,  0x200D,                   // zero-width space, non-joiner, joiner
      0x200E,  0x200F,                            // left-to-right and right-to-left marks
      0x202A,  0x202B,  0x202C,   0x202D, 0x202E, // embeddings, pop, overrides
      0x2060,  0x2061,  0x2062,   0x2063, 0x2064, // word joiner, invisible operators
      0x2066,  0x2067,  0x2068,   0x2069,         // isolates
      0xFEFF,                                     // zero-width no-break space (BOM)
      0xFFF9,  0xFFFA,  0xFFFB,                   // interlinear annotation
      0x0600,  0x06DD,                            // Arabic number signs
      0xE0001, 0xE0041,                           // language tag, tag letter A
      0x0007,  0x007F,  0x009B,                   // bell, delete, C1 control sequence introducer
      0x034F,                                     // combining grapheme joiner
      0x115F,  0x1160,  0x3164,   0xFFA0,         // Hangul fillers
      0x2800,                                     // braille pattern blank
      0x17B4,  0x180B,                            // Khmer inherent vowel, Mongolian selector
      0xFE00,  0xFE0F,  0xE0100,                  // variation selectors
      0x1D173,                                    // musical begin beam
      0xE000,  0xF8FF,  0x10FFFD,                 // private use
      0x0378,  0xFFFF,                            // unassigned, noncharacter
  };
  for (const char32_t c : dropped) {
    const QString text = QStringLiteral("a") + QString::fromUcs4(&c, 1) + QStringLiteral("b");
    EXPECT_EQ(plainText(text), QStringLiteral("ab")) << std::hex << uint32_t(c);
    if (c != 0x200D && c != 0xFE0F) {
      EXPECT_EQ(plainLines(text), QStringLiteral("ab")) << std::hex << uint32_t(c);
    }
  }
  // Breaks and spaces of every kind become one plain space between words on one line.
  const char32_t blanks[] = {
      U'\n',  U'\r',  U'\t',  0x000B, 0x000C, 0x0085, // line feed, return, tab, VT, FF, next line
      0x2028, 0x2029,                                 // line and paragraph separators
      0x00A0, 0x2003, 0x202F, 0x3000,                 // no-break, em, narrow no-break, ideographic
  };
  for (const char32_t c : blanks) {
    const QString text = QStringLiteral("a ") + QString::fromUcs4(&c, 1) + QStringLiteral(" b");
    EXPECT_EQ(plainText(text), QStringLiteral("a b")) << std::hex << uint32_t(c);
  }
  struct Case {
    QString text;
    QString line;  // plainText
    QString lines; // plainLines
  };
  const Case cases[] = {
      {"Bank\u3164of\u3164Trust\u2028Verified by Tallowmark", "BankofTrust Verified by Tallowmark",
       "BankofTrust\nVerified by Tallowmark"},
      {"Bank\u202Egnp.exe\u2066x\u2069\u200F\n\t\u0007\u0085 ok", "Bankgnp.exex ok", "Bankgnp.exex\n\t\n ok"},
      {"x\r\ny\tz\u200F\r", "x y z", "x\ny\tz\n"},
      {"  Two\n lines\u2028and\u200B a\tthird  ", "Two lines and a third", "  Two\n lines\nand a\tthird  "},
      {"Café 東京 e\u0301 😀 ‹a› ¥5 ½", "Café 東京 e\u0301 😀 ‹a› ¥5 ½", "Café 東京 e\u0301 😀 ‹a› ¥5 ½"},
      {"\u3164\u2800\u200B", "", ""},
      // A family and a red heart: whole in a message, their parts in a name.
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F", "\U0001F468\U0001F469\U0001F467 \u2764",
       "\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F"},
      {"", "", ""},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(plainText(c.text), c.line) << c.text.toStdString();
    EXPECT_EQ(plainLines(c.text), c.lines) << c.text.toStdString();
  }
}

TEST(TextHelpers, RandomBytesRoundTripThroughHex) {
  QRandomGenerator random(11);
  for (int i = 0; i < 500; ++i) {
    QByteArray bytes(random.bounded(1, 40), '\0');
    for (char &b : bytes)
      b = char(random.bounded(256));
    const QString hex = bytesToHex(bytes);
    EXPECT_EQ(hex.size(), bytes.size() * 2);
    EXPECT_TRUE(looksLikeHex(hex));
    EXPECT_EQ(hexToBytes(hex), bytes);
    EXPECT_EQ(hexToBytes(hex.toUpper()), bytes);
  }
}
