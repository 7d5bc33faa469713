// The seen-set log on its own: appends, a torn last line, compaction, confirmed delivery, and
// the temporaries a killed write leaves behind.
#include "msg/SeenSet.h"
#include "util/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using core::msg::SeenSet;

namespace {

std::string freshFolder(const std::string &name) {
  auto dir = fs::temp_directory_path() / ("tm-seen-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "net");
  return dir.string();
}

std::string id(int n) {
  std::ostringstream s;
  s << std::hex;
  s.width(32);
  s.fill('0');
  s << n;
  return s.str();
}

std::string readText(const std::string &path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int64_t now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

} // namespace

TEST(SeenSet, AppendsOneLinePerItemAndKeepsThemAcrossLoads) {
  std::string folder = freshFolder("append");
  auto seen = SeenSet::forFolder(folder);
  seen->addAll({id(1), id(2)});
  seen->addAll({id(2), id(3)}); // id(2) again is not written twice
  EXPECT_EQ(seen->logLines(), 3u);
  std::string text = readText(folder + "/net/seen");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  EXPECT_EQ(text.substr(text.rfind('\n', text.size() - 2) + 1, 33), id(3) + " ");
  // Another spelling of the folder is the same set.
  EXPECT_EQ(SeenSet::forFolder(folder + "/").get(), seen.get());
}

TEST(SeenSet, LoadDropsATornLineAndRewritesOnlyLiveEntries) {
  std::string folder = freshFolder("torn");
  {
    std::ofstream out(folder + "/net/seen");
    out << id(1) << " " << now() << "\n";
    out << id(2) << " " << now() - 30 * 86400 << "\n"; // older than the retention
    out << id(3) << " " << now() << "\n";
    out << id(3) << " " << now() << "\n"; // repeated
    out << "not a line\n";
    out << id(6) << " " << std::numeric_limits<long long>::min() << "\n";
    out << id(4).substr(0, 20); // torn by a crash mid-append
  }
  auto seen = SeenSet::forFolder(folder);
  EXPECT_TRUE(seen->contains(id(1)));
  EXPECT_FALSE(seen->contains(id(2)));
  EXPECT_TRUE(seen->contains(id(3)));
  EXPECT_FALSE(seen->contains(id(4)));
  EXPECT_FALSE(seen->contains(id(6)));
  EXPECT_EQ(seen->logLines(), 2u);
  std::string text = readText(folder + "/net/seen");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_EQ(text.back(), '\n');
  // Appending after the rewrite starts on a line of its own.
  seen->addAll({id(5)});
  text = readText(folder + "/net/seen");
  EXPECT_NE(text.find("\n" + id(5) + " "), std::string::npos);
}

TEST(SeenSet, ConfirmedDeliveryHoldsItemsUntilConfirmed) {
  std::string folder = freshFolder("confirm");
  auto seen = SeenSet::forFolder(folder);
  seen->handedOut({id(1)}); // without confirmation: written and synced at once
  EXPECT_EQ(seen->logLines(), 1u);
  EXPECT_EQ(seen->unsyncedLines(), 0u);
  seen->requireConfirmation();
  seen->handedOut({id(2), id(3)});
  EXPECT_TRUE(seen->contains(id(2))) << "a held item is not handed out again in this process";
  EXPECT_EQ(seen->logLines(), 1u) << "held items are not written";
  EXPECT_EQ(seen->lastHeld(), (std::vector<std::string>{id(2), id(3)}));
  seen->handedOut({id(4)});
  EXPECT_EQ(seen->lastHeld(), std::vector<std::string>{id(4)}) << "the receipt is the latest drain's";
  seen->confirm({id(2), id(3)});
  EXPECT_EQ(seen->logLines(), 3u);
  seen->confirm({id(2), id(3)}); // a receipt confirmed again changes nothing
  EXPECT_EQ(seen->logLines(), 3u);
  std::string text = readText(folder + "/net/seen");
  EXPECT_EQ(text.find(id(4)), std::string::npos) << "an unconfirmed item is not on disk";
}

// Items that did not open are remembered like the others, but only so many per sender: past
// that the oldest are forgotten. With and without confirmed delivery; other senders' items and
// opened ones stay.
TEST(SeenSet, UnopenedItemsAreRememberedUpToABoundPerSender) {
  struct Bound {
    Bound() { SeenSet::setUnopenedPerSenderForTesting(2); }
    ~Bound() { SeenSet::setUnopenedPerSenderForTesting(0); }
  } bound;
  for (bool confirming : {false, true}) {
    SCOPED_TRACE(confirming ? "confirmed delivery" : "without confirmation");
    auto seen = SeenSet::forFolder(freshFolder(confirming ? "unopened-confirmed" : "unopened"));
    if (confirming)
      seen->requireConfirmation();
    auto handOut = [&](const std::vector<std::string> &ids) {
      seen->handedOut(ids);
      if (confirming)
        seen->confirm(ids);
    };
    seen->noteUnopened({}, {id(1), id(2)});
    seen->noteUnopened("sender", {id(3)});
    handOut({id(1), id(2), id(3), id(4)});
    seen->noteUnopened({}, {id(5)});
    handOut({id(5)});
    EXPECT_FALSE(seen->contains(id(1))) << "the oldest past the bound";
    for (int n : {2, 3, 4, 5})
      EXPECT_TRUE(seen->contains(id(n))) << n;
  }
}

// A confirm's own lines are synced behind its answer; what earlier confirms and an earlier
// process appended is on disk before a confirm answers, so the owner may forget their receipts.
TEST(SeenSet, ConfirmAnswersOnceEarlierConfirmsAreOnDisk) {
  std::string folder = freshFolder("lazy");
  std::ofstream(folder + "/net/seen") << id(1) << " " << now() << "\n"; // an earlier process's
  auto seen = SeenSet::forFolder(folder);
  seen->requireConfirmation();
  struct Behind {
    Behind() { SeenSet::setSyncBehindForTesting(false); }
    ~Behind() { SeenSet::setSyncBehindForTesting(true); }
  } behind;
  EXPECT_EQ(seen->unsyncedLines(), 1u) << "what was read may be in the page cache only";
  seen->confirm({});
  EXPECT_EQ(seen->unsyncedLines(), 0u) << "even an empty confirm syncs what came before it";

  seen->handedOut({id(2)});
  seen->confirm({id(2)});
  EXPECT_EQ(seen->logLines(), 2u);
  EXPECT_EQ(seen->unsyncedLines(), 1u) << "a confirm's own lines are not synced before it answers";
  seen->confirm({id(2)}); // the same receipt again
  EXPECT_EQ(seen->unsyncedLines(), 0u);

  SeenSet::setSyncBehindForTesting(true);
  seen->handedOut({id(3)});
  seen->confirm({id(3)});
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen->unsyncedLines() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_EQ(seen->unsyncedLines(), 0u) << "the worker pool syncs them behind the answer";
  EXPECT_NE(readText(folder + "/net/seen").find(id(3)), std::string::npos);
}

TEST(SeenSet, StaleTemporariesOfOtherProcessesAreRemoved) {
  std::string folder = freshFolder("temps");
  std::string net = folder + "/net";
  std::string mine = net + "/seen.tmp." + std::to_string(::getpid()) + ".3";
  for (const std::string &name : {net + "/seen.tmp.1.0", net + "/plog.bin.tmp.99999.12", mine,
                                  net + "/notes.tmp", net + "/keep.tmp.x.1"})
    std::ofstream(name) << "x";
  core::files::removeStaleTemporaries(net);
  EXPECT_FALSE(fs::exists(net + "/seen.tmp.1.0"));
  EXPECT_FALSE(fs::exists(net + "/plog.bin.tmp.99999.12"));
  EXPECT_TRUE(fs::exists(mine)) << "this process's temporaries may be in use";
  EXPECT_TRUE(fs::exists(net + "/notes.tmp"));
  EXPECT_TRUE(fs::exists(net + "/keep.tmp.x.1"));
}
