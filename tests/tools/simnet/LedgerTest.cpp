// The simulation's accounting: what counts as drained exactly once, doubled, lost or misdelivered.
// The exactly-once test of the simulated network is only as good as this.
#include "Ledger.h"

#include <gtest/gtest.h>

using json = nlohmann::json;
using simnet::Ledger;

namespace {

const std::vector<std::string> kA{"aa"}, kB{"bb"};

json sent(const std::string &id, const std::string &to, int64_t t0, bool ok = true, bool first = false) {
  return {{"ev", "sent"},         {"id", id}, {"to", to},      {"t0", t0},
          {"t1", t0 + 5'000'000}, {"ok", ok}, {"first", first}};
}

json got(const std::string &id, const std::string &by, int64_t t, const std::string &via = "direct") {
  return {{"ev", "got"}, {"id", id}, {"by", by}, {"via", via}, {"t", t}, {"verified", true}};
}

} // namespace

TEST(SimnetLedger, CountsEachMessageByHowOftenItsRecipientGotIt) {
  Ledger l;
  l.take(sent("once", "bb", 0), kA);
  l.take(got("once", "bb", 20'000'000), kB);
  l.take(sent("twice", "bb", 0), kA);
  l.take(got("twice", "bb", 30'000'000, "direct"), kB);
  l.take(got("twice", "bb", 40'000'000, "network"), kB);
  l.take(sent("lost", "bb", 0), kA);
  l.take(sent("elsewhere", "bb", 0), kA);
  l.take(got("elsewhere", "aa", 10'000'000), kA);
  // A drain may answer before the sender's line is read.
  l.take(got("early", "bb", 15'000'000), kB);
  l.take(sent("early", "bb", 0), kA);
  auto f = l.figures();
  EXPECT_EQ(f.sent, 5u);
  EXPECT_EQ(f.exactlyOnce, 2u);
  EXPECT_EQ(f.twiceOrMore, 1u);
  EXPECT_EQ(f.never, 2u); // "lost", and "elsewhere", which its recipient never got
  EXPECT_EQ(f.wrongRecipient, 1u);
  EXPECT_EQ(l.waiting(), 2u);
  ASSERT_EQ(f.latencyMs.size(), 3u);
  EXPECT_DOUBLE_EQ(f.latencyMs[0], 15.0); // first drain of each, sorted by id: early, once, twice
}

TEST(SimnetLedger, KeepsFailedSendsAndAbsentRecipientsOutOfTheLatencies) {
  Ledger l;
  l.take(sent("failed-but-there", "bb", 0, false), kA);
  l.take(got("failed-but-there", "bb", 10'000'000), kB);
  l.take(sent("failed", "bb", 0, false), kA);
  l.take({{"ev", "away"}, {"t", 1'000'000}}, kB);
  l.take(sent("while-away", "bb", 2'000'000), kA);
  l.take({{"ev", "back"}, {"t", 9'000'000'000}}, kB);
  l.take(got("while-away", "bb", 9'500'000'000, "network"), kB);
  l.take(sent("after", "bb", 10'000'000'000), kA);
  l.take(got("after", "bb", 10'030'000'000), kB);
  auto f = l.figures();
  EXPECT_EQ(f.sendFailed, 2u);
  EXPECT_EQ(f.failedButDrained, 1u);
  EXPECT_EQ(f.exactlyOnce, 2u);
  EXPECT_EQ(f.never, 0u);
  EXPECT_EQ(f.afterAbsence, 1u);
  ASSERT_EQ(f.latencyMs.size(), 1u);
  EXPECT_DOUBLE_EQ(f.latencyMs[0], 30.0);
  EXPECT_EQ(f.directMs.size(), 1u);
}

TEST(SimnetLedger, CountsUndecodableItemsAndUnverifiedMessages) {
  Ledger l;
  l.take({{"ev", "got"}, {"id", ""}, {"by", "bb"}, {"t", 1}, {"verified", false}, {"error", "unreadable"}},
         kB);
  l.take(sent("m", "bb", 0), kA);
  json unverified = got("m", "bb", 1'000'000);
  unverified["verified"] = false;
  l.take(unverified, kB);
  auto f = l.figures();
  EXPECT_EQ(f.drainErrors, 1u);
  EXPECT_EQ(f.unverified, 1u);
  EXPECT_EQ(f.exactlyOnce, 1u);
}
