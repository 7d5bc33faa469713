// Random passwords without look-alike characters, one of each class at least.
#pragma once

#include <QString>

#include <cstdint>

namespace tallowmark::fill {

namespace PasswordGenerator {

inline constexpr int kMaxLength = 1024;

// At least 8 characters; lengths above kMaxLength are clamped.
QString generate(int length = 20);

// A uniform draw below bound (bound > 0) from the secure generator, by rejection sampling.
std::uint32_t uniformBelow(std::uint32_t bound);

QString alphabet();

} // namespace PasswordGenerator

} // namespace tallowmark::fill
