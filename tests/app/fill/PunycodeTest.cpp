#include "fill/Punycode.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <random>

using namespace tallowmark::fill;

namespace {

TEST(FillPunycode, DecodeTable) {
  struct Case {
    const char *body;
    const char *decoded; // nullptr: none
  } cases[] = {
      {"", ""},
      {"bcher-kva", "bücher"},
      {"Bcher-kva", "Bücher"},
      {"BCHER-KVA", "BüCHER"},     // digits read in any case; basic code points kept as written
      {"mnchen-3ya", "münchen"},
      {"wgv71a119e", "日本語"},
      {"e1afmkfd", "пример"},
      {"abc-", "abc"},             // only basic code points
      {"a-b-c-", "a-b-c"},
      {"bcher-kv!", nullptr},      // not a digit of the code
      {"bcher-k", nullptr},        // ends inside a variable-length integer
      {"b\u00fccher-kva", nullptr}, // basic part at or above 128
      {"99999999", nullptr},       // past U+10FFFF
      {"zzzzzzzzzzzzzzzzzzzzzzzzzzzz", nullptr}, // overflow
      {"ab-g4t", nullptr},         // a right-to-left override
      {"a\x07" "b-", nullptr},     // a control character
      {"-", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    const std::optional<QString> got = punycodeDecode(QString::fromUtf8(c.body));
    if (c.decoded) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, QString::fromUtf8(c.decoded));
    } else {
      EXPECT_FALSE(got.has_value()) << got->toStdString();
    }
  }
}

TEST(FillPunycode, HostToUnicode) {
  EXPECT_EQ(hostToUnicode(QStringLiteral("www.xn--bcher-kva.de")), QStringLiteral("www.bücher.de"));
  EXPECT_EQ(hostToUnicode(QStringLiteral("XN--bcher-kva.De")), QStringLiteral("bücher.De"));
  EXPECT_EQ(hostToUnicode(QStringLiteral("Shop.xn--bcher-kv!.xn--mnchen-3ya.de")),
            QStringLiteral("Shop.xn--bcher-kv!.xn--mnchen-3ya.de"));
  EXPECT_EQ(hostToUnicode(QStringLiteral("xn--ab-g4t.com")), QStringLiteral("xn--ab-g4t.com"));
  EXPECT_EQ(hostToUnicode(QStringLiteral("plain.example")), QStringLiteral("plain.example"));
  EXPECT_TRUE(isIdnHost(QStringLiteral("a.XN--bcher-kva.de")));
  EXPECT_FALSE(isIdnHost(QStringLiteral("axn--b.de")));
  EXPECT_FALSE(isIdnHost(QString()));
}

// Qt's own IDNA encoder gives the reference labels; noise never crashes the decoder.
TEST(FillPunycode, DecodeRandomized) {
  std::mt19937 rng(3492);
  const char32_t pool[] = {U'a', U'z', U'0', U'-', 0xe9, 0xfc, 0x3b1, 0x43f, 0x5d0, 0x627, 0x4e2d, 0x65e5,
                           0xac00, 0x1f600, 0x10348};
  for (int round = 0; round < 5000; ++round) {
    std::u32string label;
    const int len = 1 + int(rng() % 10);
    for (int i = 0; i < len; ++i)
      label += pool[rng() % std::size(pool)];
    const QString unicode = QString::fromStdU32String(label);
    const QByteArray ace = QUrl::toAce(unicode + QStringLiteral(".example"));
    if (!ace.startsWith("xn--") || QUrl::fromAce(ace) == QString::fromLatin1(ace))
      continue; // Qt's IDNA rules refused the label
    const QString body = QString::fromLatin1(ace.left(ace.indexOf('.'))).mid(4);
    const std::optional<QString> decoded = punycodeDecode(body);
    ASSERT_TRUE(decoded.has_value()) << body.toStdString();
    ASSERT_EQ(*decoded + QStringLiteral(".example"), QUrl::fromAce(ace)) << body.toStdString();
  }
  const QString noise = QStringLiteral("abz09AZ-!\xe9");
  for (int round = 0; round < 20000; ++round) {
    QString body;
    const int len = int(rng() % 20);
    for (int i = 0; i < len; ++i)
      body += noise[int(rng() % noise.size())];
    const std::optional<QString> decoded = punycodeDecode(body);
    if (decoded) {
      ASSERT_LE(decoded->size(), 2 * body.size());
    }
  }
}

} // namespace
