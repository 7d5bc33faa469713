/*
 * Builds passwords from OpenSSL's random bytes: one character from each class, the rest from the
 * whole alphabet, then a shuffle. Every choice goes through uniformBelow().
 */
#include "fill/PasswordGenerator.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace tallowmark::fill::PasswordGenerator {

namespace {

constexpr std::array<std::string_view, 4> kClasses = {"abcdefghijkmnopqrstuvwxyz", "ABCDEFGHJKLMNPQRSTUVWXYZ",
                                                      "23456789", "!#$%&*+-=?@^_~"};

std::uint32_t randomWord() {
  std::uint32_t value = 0;
  // Failure throws, so a password is never built from the zero in value.
  if (RAND_bytes(reinterpret_cast<unsigned char *>(&value), sizeof value) != 1)
    throw std::runtime_error("no secure random bytes");
  return value;
}

} // namespace

// For bound 10 the limit is 4294967290, so the six words from there up are redrawn. A bound of 0
// would divide by zero.
std::uint32_t uniformBelow(std::uint32_t bound) {
  // Words in the last, incomplete run of bound values are drawn again, so no value is favoured.
  const std::uint32_t limit = UINT32_MAX - (UINT32_MAX % bound);
  for (;;) {
    const std::uint32_t value = randomWord();
    if (value < limit)
      return value % bound;
  }
}

QString alphabet() {
  QString all;
  for (const std::string_view cls : kClasses)
    all += QLatin1String(cls.data(), static_cast<qsizetype>(cls.size()));
  return all;
}

QString generate(int length) {
  // The minimum of 8 leaves room for the four class characters; a length of 3 gives 8.
  const int n = std::clamp(length, 8, kMaxLength);
  const QString all = alphabet();
  QString chars;
  chars.reserve(n);
  for (const std::string_view cls : kClasses)
    chars.append(QLatin1Char(cls[uniformBelow(static_cast<std::uint32_t>(cls.size()))]));
  while (chars.size() < n)
    chars.append(all.at(uniformBelow(static_cast<std::uint32_t>(all.size()))));
  // Fisher-Yates shuffle; without it the first four positions would always show their class.
  // Drawing below k + 1 lets a character stay in place.
  for (qsizetype k = n - 1; k >= 1; --k) {
    const auto j = static_cast<qsizetype>(uniformBelow(static_cast<std::uint32_t>(k + 1)));
    std::swap(chars[k], chars[j]);
  }
  return chars;
}

} // namespace tallowmark::fill::PasswordGenerator
