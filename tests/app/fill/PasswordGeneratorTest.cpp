/*
 * Checks password generation from outside: length limits, alphabet, a character of each class in
 * every password, and evenly spread draws. The class table is the tests' own copy, so a change to
 * the alphabet has to be made here too.
 */
#include "fill/PasswordGenerator.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

using namespace tallowmark::fill;

namespace {

// The classes hold 25 + 24 + 8 + 14 = 71 characters, which is the alphabet size and the draw bound
// used below.
const QString kClasses[4] = {QStringLiteral("abcdefghijkmnopqrstuvwxyz"),
                             QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ"), QStringLiteral("23456789"),
                             QStringLiteral("!#$%&*+-=?@^_~")};

int classOf(QChar c) {
  for (int i = 0; i < 4; ++i)
    if (kClasses[i].contains(c))
      return i;
  return -1;
}

} // namespace

TEST(PasswordGenerator, Lengths) {
  EXPECT_EQ(PasswordGenerator::generate().size(), 20);
  const std::pair<int, int> cases[] = {{64, 64}, {4, 8},       {0, 8},       {-3, 8},
                                       {12, 12}, {1024, 1024}, {5000, 1024}, {INT_MAX, 1024}};
  for (const auto &[asked, got] : cases)
    EXPECT_EQ(PasswordGenerator::generate(asked).size(), got) << asked;
}

TEST(PasswordGenerator, AlphabetHasNoLookAlikes) {
  const QString all = PasswordGenerator::alphabet();
  EXPECT_EQ(all.size(), 71);
  EXPECT_EQ(std::set<QChar>(all.begin(), all.end()).size(), 71u);
  for (QChar bad : QStringLiteral("lIO01 \"'()[]{}"))
    EXPECT_FALSE(all.contains(bad)) << int(bad.unicode());
}

TEST(PasswordGenerator, EveryClassEverywhere) {
  // Counts classes per position over all rounds. If the guaranteed characters kept fixed places,
  // say a lowercase letter always first, seen[0] would stay 0 for the other classes.
  std::array<std::array<int, 4>, 8> seen{};
  for (int round = 0; round < 2000; ++round) {
    const QString p = PasswordGenerator::generate(8);
    std::array<int, 4> counts{};
    for (int i = 0; i < p.size(); ++i) {
      const int cls = classOf(p.at(i));
      // Must stop the test before the counting, because -1 would index outside both arrays.
      ASSERT_GE(cls, 0) << p.toStdString();
      ++counts[cls];
      ++seen[i][cls];
    }
    for (int cls = 0; cls < 4; ++cls)
      ASSERT_GT(counts[cls], 0) << p.toStdString();
  }
  for (int pos = 0; pos < 8; ++pos)
    for (int cls = 0; cls < 4; ++cls)
      EXPECT_GT(seen[pos][cls], 0) << "position " << pos << " class " << cls;
}

// Filler draws are uniform over the 71 characters: chi-square with 70 degrees of freedom. The
// critical value for p = 0.001 is 112.3.
TEST(PasswordGenerator, FillerDrawsAreUniform) {
  std::array<long, 71> counts{};
  const int draws = 200000;
  // A random byte taken modulo 71 would fail here: 256 = 3 * 71 + 43, so 43 values would come up
  // more often.
  for (int i = 0; i < draws; ++i)
    ++counts[PasswordGenerator::uniformBelow(71)];
  const double expected = double(draws) / 71;
  double chi = 0;
  for (long c : counts)
    chi += (c - expected) * (c - expected) / expected;
  EXPECT_LT(chi, 112.3);
}
