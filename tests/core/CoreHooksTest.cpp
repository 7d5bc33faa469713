// The core's test hooks (call trace, fault rules) and its ordering of calls, through the C
// interface. main() sets the hooks' environment before the core reads it.
#include "BuildPaths.h"
#include "CoreHarness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

using coretest::CoreHarness;
using coretest::Frame;
using platform::bridge::WireWriter;

namespace {

std::string traceLineFor(int64_t port) {
  std::ifstream in(std::getenv("AMBREL_CORE_TRACE"));
  std::string line, found;
  const std::string key = " port=" + std::to_string(port) + " ";
  while (std::getline(in, line))
    if (line.find(key) != std::string::npos)
      found = line;
  return found;
}

TEST(CoreHooks, TraceShowsArgumentsButNeverSecretBytes) {
  auto &h = CoreHarness::instance();
  struct Case {
    int32_t id;
    std::function<void(WireWriter &)> args;
    std::vector<std::string> shows;
    std::string hides;
  };
  const std::vector<Case> cases = {
      {29,
       [](WireWriter &w) {
         w.text("/folder");
         w.text("abcd");
         w.text("hello");
         w.bytes(platform::bridge::Bytes{'S', 'E', 'C', 'R', 'T'});
       },
       {"29 msgSend", "folder=\"/folder\"", "recipientVlad=\"abcd\"", "primarySecret=bytes[5]"},
       "SECRT"},
      {49,
       [](WireWriter &w) { w.text("PRIVATE-KEY-TEXT"); },
       {"49 reencodeKeyForStorage", "legacyKeyFile=text[16]"},
       "PRIVATE-KEY"},
      {42,
       [](WireWriter &w) {
         w.text("/f");
         w.text("0.0.0.0");
         w.u16(4001);
         w.length(1);
         w.text("/ip4/127.0.0.1");
         w.flag(false);
       },
       {"listenPort=4001", "bootstrap=[\"/ip4/127.0.0.1\"]", "flag=false"},
       ""},
      {37, [](WireWriter &w) { w.text("/f"); }, {"37 netResolve", "malformed arguments"}, ""},
  };
  for (const auto &c : cases) {
    WireWriter w;
    c.args(w);
    const int64_t port = h.openPort();
    h.dispatch(c.id, port, w.data());
    ASSERT_TRUE(h.next(port, std::chrono::seconds(20)));
    const std::string line = traceLineFor(port);
    for (const auto &s : c.shows)
      EXPECT_NE(line.find(s), std::string::npos) << "'" << s << "' missing from: " << line;
    if (!c.hides.empty()) {
      EXPECT_EQ(line.find(c.hides), std::string::npos) << line;
    }
  }
}

TEST(CoreHooks, FaultRules) {
  auto &h = CoreHarness::instance();
  struct Case {
    int32_t id;
    uint8_t action;
    std::string text;
  };
  const std::vector<Case> cases = {
      {40, 1, "scripted failure"}, // before: the function does not run
      {43, 1, "stopped anyway"},   // after: it runs, then fails
      {45, 3, "boom"},
  };
  for (const auto &c : cases) {
    WireWriter w;
    if (c.id == 45)
      w.text("/nowhere");
    Frame f = h.call(c.id, w.data());
    EXPECT_EQ(f.action, c.action) << c.id;
    EXPECT_EQ(f.text(), c.text) << c.id;
  }
}

TEST(CoreHooks, CallsOfOneModuleAreAnsweredInDispatchOrder) {
  auto &h = CoreHarness::instance();
  // 36 (net) is delayed; 32 (net) dispatched after it must still come second, while 26
  // (identity) runs beside them and comes first.
  const int64_t slow = h.openPort(), next = h.openPort(), other = h.openPort();
  h.dispatch(36, slow, {});
  h.dispatch(32, next, {});
  h.dispatch(26, other, {});
  ASSERT_TRUE(h.next(other, std::chrono::seconds(20)));
  EXPECT_FALSE(h.next(slow, std::chrono::milliseconds(0))) << "the delayed call is still running";
  ASSERT_TRUE(h.next(next, std::chrono::seconds(20)));
  EXPECT_TRUE(h.next(slow, std::chrono::milliseconds(0))) << "answered before the call dispatched after it";
}

} // namespace

int main(int argc, char **argv) {
  // One file per process: ctest runs the cases side by side, and their port numbers repeat.
  const std::string trace = testpaths::inBuild(CORE_TRACE_FILE) + "." + std::to_string(getpid());
  std::remove(trace.c_str());
  setenv("AMBREL_CORE_TRACE", trace.c_str(), 1);
  setenv("AMBREL_CORE_FAULTS",
         "40:before:scripted failure;43:after:stopped anyway; 36:delay:300;45:fault:boom", 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::remove(trace.c_str());
  return rc;
}
