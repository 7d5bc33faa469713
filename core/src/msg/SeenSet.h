// The mailbox items an identity has already been given, kept below the folder's "net" as
// "net/seen": an append-only log of lines "itemId unixSeconds". It makes every message come out
// exactly once across the network and full-peer drains and across restarts.
//
// Two ways of marking. Without confirmation a drain's items are appended and synced before the
// drain answers. Once the folder's owner has asked for confirmed delivery, a drain only holds its
// items (they are not handed out again in this process) and they are written when the owner
// confirms them, after it has stored them itself; items held when the process dies come out again
// at the next start.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace core::msg {

class SeenSet {
public:
  // One set per folder, loaded on first use.
  static std::shared_ptr<SeenSet> forFolder(const std::string &folder);
  ~SeenSet();

  // Seen, or held by a drain of this process.
  bool contains(const std::string &itemId);
  // Appends the ids not seen yet and syncs the log before returning (one sync for the batch);
  // throws on a write failure, leaving the set as it was.
  void addAll(const std::vector<std::string> &itemIds);

  void requireConfirmation();
  bool confirming();
  // Records what one drain handed out: written at once, or held until confirmed.
  void handedOut(const std::vector<std::string> &itemIds);
  // The items of the latest drain that are still held.
  std::vector<std::string> lastHeld();
  // Marks the ids as seen (durably, as addAll) and releases them.
  void confirm(const std::vector<std::string> &itemIds);

  // For tests: the number of lines in the log file.
  size_t logLines();

private:
  explicit SeenSet(std::string path);
  void load();
  void compact(int64_t now);
  void openLog();

  std::mutex m_mutex;
  std::string m_path;
  int m_fd = -1;
  size_t m_lines = 0;
  int64_t m_lastPrune = 0;
  bool m_confirming = false;
  std::map<std::string, int64_t> m_items; // id -> seconds since the epoch
  std::set<std::string> m_held;
  std::vector<std::string> m_lastBatch;
};

} // namespace core::msg
