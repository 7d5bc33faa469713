#include "fill/FillEncoding.h"

#include "platform/Clock.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <random>

using namespace tallowmark;
using namespace tallowmark::fill;

namespace {

struct B64Case {
  const char *text;
  const char *bytesHex; // nullptr: a format error
};

TEST(FillEncoding, B64uWritesUrlAlphabetWithoutPadding) {
  EXPECT_EQ(b64u(QByteArray()), QString());
  EXPECT_EQ(b64u(QByteArray::fromHex("fb")), QStringLiteral("-w"));
  EXPECT_EQ(b64u(QByteArray::fromHex("fbff")), QStringLiteral("-_8"));
  EXPECT_EQ(b64u(QByteArray::fromHex("fbffbf")), QStringLiteral("-_-_"));
  EXPECT_EQ(b64u(QByteArray("hello")), QStringLiteral("aGVsbG8"));
}

TEST(FillEncoding, Unb64uTable) {
  const B64Case cases[] = {
      {"", ""},
      {"-w", "fb"},          // 2 mod 4, unpadded
      {"-w==", "fb"},        // padded
      {"-w=", "fb"},         // partly padded
      {"-_8", "fbff"},       // 3 mod 4
      {"-_8=", "fbff"},
      {"-_-_", "fbffbf"},
      {"aGVsbG8", "68656c6c6f"},
      {"a", nullptr},        // 1 mod 4: no padding completes it
      {"aGVsb", nullptr},
      {"+w", nullptr},       // standard alphabet
      {"/w", nullptr},
      {"-w===", nullptr},    // too much padding
      {"=", nullptr},
      {"==", nullptr},
      {"-_-_==", nullptr},   // padding after a full group
      {"-w=x", nullptr},     // padding inside
      {"-w x", nullptr},
      {"aGVs\nbG8", nullptr},
  };
  for (const B64Case &c : cases) {
    SCOPED_TRACE(c.text);
    if (c.bytesHex) {
      EXPECT_EQ(unb64u(QString::fromLatin1(c.text)).toHex(), QByteArray(c.bytesHex));
    } else {
      EXPECT_THROW(unb64u(QString::fromLatin1(c.text)), FormatError);
    }
  }
}

TEST(FillEncoding, Unb64uRandomized) {
  std::mt19937 rng(1802);
  const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=+/ .\xe9");
  for (int round = 0; round < 20000; ++round) {
    // Round trip of random bytes.
    QByteArray bytes(int(rng() % 40), 0);
    for (char &b : bytes)
      b = char(rng());
    ASSERT_EQ(unb64u(b64u(bytes)), bytes);
    // Random text: either a format error or bytes that encode back to the text's unpadded form
    // (up to the unused low bits of the last character).
    QString text;
    const int length = int(rng() % 12);
    for (int i = 0; i < length; ++i)
      text += alphabet[int(rng() % alphabet.size())];
    try {
      const QByteArray decoded = unb64u(text);
      QString unpadded = text;
      while (unpadded.endsWith(u'='))
        unpadded.chop(1);
      ASSERT_EQ(b64u(decoded).size(), unpadded.size()) << text.toStdString();
      ASSERT_EQ(decoded.size(), unpadded.size() * 3 / 4) << text.toStdString();
      ASSERT_EQ(unb64u(b64u(decoded)), decoded);
    } catch (const FormatError &) {
    }
  }
}

TEST(FillEncoding, SystemNowSecondsTruncatesTheClock) {
  Clock::instance().setNowForTesting(QDateTime::fromMSecsSinceEpoch(1700000000999, Qt::UTC));
  EXPECT_EQ(systemNowSeconds(), 1700000000);
  Clock::instance().advanceForTesting(1000);
  EXPECT_EQ(systemNowSeconds(), 1700000001);
  Clock::instance().clearNowForTesting();
  EXPECT_NEAR(double(systemNowSeconds()), double(QDateTime::currentSecsSinceEpoch()), 2.0);
}

} // namespace
