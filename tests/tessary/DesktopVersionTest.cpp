#include "core/DesktopVersion.h"
#include "core/Errors.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

DesktopVersionInfo v(const char *name, std::optional<QString> build = std::nullopt) {
  return DesktopVersionInfo::fromParts(build, QString::fromUtf8(name));
}

int sign(int value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

} // namespace

TEST(DesktopVersion, Ordering) {
  struct Case {
    DesktopVersionInfo a, b;
    int expected;
  } cases[] = {
      {v("1.2.3", "5"), v("1.2.4", "4"), 1}, // build numbers decide
      {v("1.2.3", "5"), v("1.2.4"), -1},     // otherwise the semantic versions
      {v("1.2.3-rc.2"), v("1.2.3-rc.10"), -1},
      {v("1.2.3-rc"), v("1.2.3-rc.1"), -1},
      {v("1.2.3-1"), v("1.2.3-alpha"), -1},
      {v("1.2.3-rc.1"), v("1.2.3"), -1},
      {v("1.2.3-B"), v("1.2.3-a"), -1}, // code units: upper case first
      {v("1.10.0"), v("1.9.0"), 1},
      {v("99999999999999999999.0.0"), v("99999999999999999998.0.0"), 1},
      {v("1.2.3+7"), v("1.2.3+9"), -1},
      {v("1.2.3+build"), v("1.2.3+other"), 0},
      {DesktopVersionInfo::fromParts(std::nullopt, std::nullopt), v("9.9.9"), 0},
      {DesktopVersionInfo::fromParts(QString("3"), std::nullopt), v("0.0.1"), 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(sign(compareDesktopVersions(c.a, c.b)), c.expected)
        << c.a.rawVersion.value_or("-").toStdString() << " vs " << c.b.rawVersion.value_or("-").toStdString();
    EXPECT_EQ(sign(compareDesktopVersions(c.b, c.a)), -c.expected);
  }
}

TEST(DesktopVersion, FromParts) {
  EXPECT_EQ(v("1.0.0+9").buildNumber, 9);
  EXPECT_EQ(v("1.0.0+9", "abc").buildNumber, 9);
  EXPECT_EQ(v("1.0.0+9", " 12 ").buildNumber, 12);
  EXPECT_EQ(v("1.0.0+x.9").buildNumber, std::nullopt);
  EXPECT_EQ(v("01.02.3-rc.01").versionName, QString("1.2.3-rc.1"));
  EXPECT_EQ(v("1.2.3-rc.1+77").versionName, QString("1.2.3-rc.1"));
  EXPECT_TRUE(v("1.2.3-rc.1+77").semanticVersion->build.isEmpty());
  EXPECT_EQ(v(" 1.2.3 ").rawVersion, QString("1.2.3"));
  EXPECT_FALSE(v("").semanticVersion);
}

TEST(DesktopVersion, RefusesTextsThatAreNoVersion) {
  const char *cases[] = {"1.2",        "v1.2.3", "1.2.3.4",    "1.2.3-", "1.2.3+",
                         "1.2.3-a..b", "1.2.x",  "1.2.3 beta", "-1.2.3"};
  for (const char *text : cases) {
    try {
      v(text);
      ADD_FAILURE() << text << " was accepted";
    } catch (const FormatError &error) {
      EXPECT_EQ(error.message(), QStringLiteral("Could not parse \"%1\".").arg(text));
    }
  }
}
