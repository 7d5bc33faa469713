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

// Every format character (category Cf) and every control goes; visible text, combining marks,
// emoji and other separators stay.
TEST(TextHelpers, PlainTextTable) {
  const char32_t format[] = {
      0x00AD,                                   // soft hyphen
      0x061C,                                   // Arabic letter mark
      0x180E,                                   // Mongolian vowel separator
      0x200B,  0x200C,  0x200D,                 // zero-width space, non-joiner, joiner
      0x200E,  0x200F,                          // left-to-right and right-to-left marks
      0x202A,  0x202B,  0x202C, 0x202D, 0x202E, // embeddings, pop, overrides
      0x2060,  0x2061,  0x2062, 0x2063, 0x2064, // word joiner, invisible operators
      0x2066,  0x2067,  0x2068, 0x2069,         // isolates
      0xFEFF,                                   // zero-width no-break space (BOM)
      0xFFF9,  0xFFFA,  0xFFFB,                 // interlinear annotation
      0x0600,  0x06DD,                          // Arabic number signs
      0xE0001, 0xE0041,                         // language tag, tag letter A
  };
  for (const char32_t c : format) {
    const QString text = QStringLiteral("a") + QString::fromUcs4(&c, 1) + QStringLiteral("b");
    EXPECT_EQ(plainText(text), QStringLiteral("ab")) << std::hex << uint32_t(c);
    EXPECT_EQ(plainLine(text), QStringLiteral("ab")) << std::hex << uint32_t(c);
  }
  struct Case {
    QString text;
    bool keepLines;
    QString expected;
  };
  const Case cases[] = {
      {"Bank\u202Egnp.exe\u2066x\u2069\u200F\n\t\u0007\u0085 ok", false, "Bankgnp.exex ok"},
      {"x\ny\tz\u200F\r", true, "x\ny\tz"},
      {"Café 東京 e\u0301 😀 a\u00A0b", false, "Café 東京 e\u0301 😀 a\u00A0b"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(plainText(c.text, c.keepLines), c.expected) << c.text.toStdString();
  EXPECT_EQ(plainLine(QStringLiteral("  Two\n lines\u2028and\u200B a\tthird  ")),
            QStringLiteral("Two lines and a third"));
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
