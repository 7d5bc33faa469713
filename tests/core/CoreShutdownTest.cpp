// ambrel_shutdown: it waits for the calls in flight, and once it has returned the core posts
// nothing, not even for calls dispatched afterwards. main() delays netRedial so that a call is
// running when shutdown starts.
#include "bridge/BridgeAbi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<int> g_posts{0};
std::atomic<bool> g_returned{false};
std::atomic<int> g_postsAfterReturn{0};

void onPost(int64_t, const uint8_t *, size_t) {
  ++g_posts;
  if (g_returned.load())
    ++g_postsAfterReturn;
}

TEST(CoreShutdown, NothingIsPostedOnceShutdownHasReturned) {
  ambrel_register_post(&onPost);
  ambrel_dispatch(26, 1, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_posts.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(g_posts.load(), 1);

  // Held back 200 ms in the core, counted from when the call starts, so at least that long
  // from here however late a loaded machine runs this thread again.
  const auto dispatched = std::chrono::steady_clock::now();
  ambrel_dispatch(36, 2, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ambrel_shutdown();
  g_returned = true;
  EXPECT_GE(std::chrono::steady_clock::now() - dispatched, std::chrono::milliseconds(200))
      << "waits for the call in flight";

  ambrel_dispatch(26, 3, nullptr);
  ambrel_shutdown(); // a second call is harmless
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(g_postsAfterReturn.load(), 0);
}

} // namespace

int main(int argc, char **argv) {
  setenv("AMBREL_CORE_FAULTS", "36:delay:200", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
