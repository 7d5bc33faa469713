#include "fill/Punycode.h"

#include <gtest/gtest.h>

#include <random>

using namespace tallowmark::fill;

namespace {

TEST(FillPunycode, HostToUnicode) {
  struct Case {
    const char *host;
    const char *shown;
  } cases[] = {
      {"www.xn--bcher-kva.de", "www.bücher.de"},
      {"XN--bcher-kva.De", "bücher.de"}, // a prefix in capitals decodes like one in small letters
      {"xn--xample-2of.com", "еxample.com"},
      {"xn--55qx5d.cn", "公司.cn"},
      // A label that does not decode, or decodes to a right-to-left override, leaves the whole
      // host as it came, its other labels too.
      {"Shop.xn--bcher-kv!.xn--mnchen-3ya.de", "Shop.xn--bcher-kv!.xn--mnchen-3ya.de"},
      {"xn--ab-g4t.xn--bcher-kva.de", "xn--ab-g4t.xn--bcher-kva.de"},
      {"xn--zz.com", "xn--zz.com"},
      {"Plain.Example", "Plain.Example"},
      {"192.168.1.1", "192.168.1.1"},
      {"", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(hostToUnicode(QString::fromUtf8(c.host)), QString::fromUtf8(c.shown)) << c.host;
  EXPECT_TRUE(isIdnHost(QStringLiteral("a.XN--bcher-kva.de")));
  EXPECT_FALSE(isIdnHost(QStringLiteral("axn--b.de")));
  EXPECT_FALSE(isIdnHost(QString()));
}

// Noise in ACE labels is shown either decoded as a whole or exactly as it came, never in part.
TEST(FillPunycode, NeverAPartialDecoding) {
  std::mt19937 rng(3492);
  const QString noise = QStringLiteral("abz09-!");
  for (int round = 0; round < 5000; ++round) {
    QString host;
    for (int label = 0; label < 2; ++label) {
      host += QStringLiteral("xn--");
      const int len = 1 + int(rng() % 8);
      for (int i = 0; i < len; ++i)
        host += noise[int(rng() % noise.size())];
      host += u'.';
    }
    host += QStringLiteral("example");
    const QString shown = hostToUnicode(host);
    ASSERT_TRUE(shown == host || !isIdnHost(shown)) << host.toStdString();
  }
}

} // namespace
