#include "msg/MailboxRead.h"
#include "net/Protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace {

using core::msg::checkedHours;

// The hours a check asks: every hour a sender whose clock is off by the slack may have marked
// since the last read, and none when only a whole read can be sure of what came meanwhile.
TEST(MailboxRead, ChecksAskTheHoursSinceTheLastReadWithinTheClockSlack) {
  constexpr int64_t hour = core::net::kSlotSeconds;
  constexpr int64_t start = 1'800'000'000 / hour * hour; // the start of an hour
  const int64_t h = core::net::slotOf(start);
  struct Case {
    const char *name;
    int64_t lastRead;
    int64_t now;
    std::optional<std::pair<int64_t, int64_t>> hours;
  };
  const Case cases[] = {
      {"no read yet", 0, start + 1800, std::nullopt},
      {"within one hour", start + 1200, start + 1800, std::pair{h, h}},
      {"the same second", start + 1800, start + 1800, std::pair{h, h}},
      {"last read just after the hour began", start + 120, start + 1800, std::pair{h - 1, h}},
      {"now just before the hour ends", start + 1200, start + hour - 100, std::pair{h, h + 1}},
      {"a check that straddles the hour", start + hour - 100, start + hour + 100, std::pair{h, h + 1}},
      {"five hours on", start + 1800, start + 5 * hour + 1800, std::pair{h, h + 5}},
      {"asleep past what a check covers", start + 1800, start + 6 * hour + 1800, std::nullopt},
      {"the clock set back a second", start + 1800, start + 1799, std::nullopt},
      {"the clock set back an hour", start + hour + 1800, start + 1800, std::nullopt},
  };
  for (const Case &c : cases) {
    const auto got = checkedHours(c.lastRead, c.now);
    ASSERT_EQ(got.has_value(), c.hours.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->first, c.hours->first) << c.name;
      EXPECT_EQ(got->last, c.hours->second) << c.name;
    }
  }
}

} // namespace
