/*
 * Checks through the shared harness that the core reports the expected table hash, answers call 26
 * with an empty success, and answers the unknown id 2 with a fault naming it.
 */
#include "CoreHarness.h"

#include "bridge/ContentHash.h"

#include <gtest/gtest.h>

using coretest::CoreHarness;

TEST(CoreDispatcher, ReportsTheTableHash) { EXPECT_EQ(ambrel_content_hash(), platform::bridge::kContentHash); }

TEST(CoreDispatcher, InitAppAnswersSuccessWithNoPayload) {
  auto f = CoreHarness::instance().call(26);
  EXPECT_EQ(f.action, 0);
  EXPECT_TRUE(f.payload.empty());
}

TEST(CoreDispatcher, UnknownFunctionIsAFault) {
  auto f = CoreHarness::instance().call(2);
  EXPECT_EQ(f.action, 3);
  EXPECT_NE(f.text().find("unknown core function 2"), std::string::npos);
}
