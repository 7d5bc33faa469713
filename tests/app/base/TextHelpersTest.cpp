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
