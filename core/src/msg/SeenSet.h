// The mailbox items an identity has already been given, kept below the folder's "net" as
// "net/seen": an append-only log of lines "itemId unixSeconds". It makes every message come out
// exactly once across the network and full-peer drains and across restarts.
//
// Two ways of marking. Without confirmation a drain's items are appended and synced before the
// drain answers. Once the folder's owner has asked for confirmed delivery, a drain only holds its
// items (they are not handed out again in this process) and they are written when the owner
// confirms them, after it has stored them itself; items held when the process dies come out again
// at the next start. The owner's store keeps the receipt of what it confirmed, so a confirm's
// lines are synced behind its answer, on the core's worker pool: a confirm answers only once
// the lines of every confirm before it are on disk (syncing them itself if the pool has not yet),
// and the owner forgets a receipt only after a later confirm has answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace core::msg {

// What a log's text holds: the ids of its well-formed lines with their times, those not yet past
// keeping; untidy when a line is torn, malformed, past keeping or repeated (the log is then
// rewritten).
struct SeenLog {
  std::map<std::string, int64_t> items;
  size_t lines = 0;
  bool untidy = false;
};
SeenLog readSeenLog(std::string_view text, int64_t now);

class SeenSet : public std::enable_shared_from_this<SeenSet> {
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
  // Marks the ids as seen and releases them. Without confirmation as addAll. With it the lines
  // are appended and synced behind the answer; what earlier confirms (and earlier processes)
  // appended is synced before it returns. Throws on a write or sync failure.
  void confirm(const std::vector<std::string> &itemIds);

  // The items of the next handing out (or confirm) that did not open, by the sender they name
  // (empty when they name none). Remembered as seen like the others, but each sender keeps at
  // most unopenedPerSender() of them: past that its oldest are forgotten (their lines leave the
  // log at its next rewrite), so junk costs no more memory than that.
  void noteUnopened(const std::string &sender, const std::vector<std::string> &itemIds);
  static size_t unopenedPerSender();
  static void setUnopenedPerSenderForTesting(size_t count); // 0: the default

  // For tests: the number of lines in the log file, and of those not known to be on disk.
  size_t logLines();
  size_t unsyncedLines();
  // For tests: whether a confirm's own lines are synced on the worker pool behind it.
  static void setSyncBehindForTesting(bool on);

private:
  explicit SeenSet(std::string path);
  void load();
  void compact(int64_t now);
  void openLog();
  // Appends the ids not seen yet with one write; the caller holds m_mutex.
  std::set<std::string> appendLocked(const std::vector<std::string> &itemIds, int64_t now);
  void afterAppendLocked(const std::set<std::string> &added, int64_t now);
  // Syncs the log once at least `through` lines ever appended are on disk.
  void syncThrough(uint64_t through);

  std::mutex m_mutex;
  std::mutex m_syncMutex; // one sync at a time; taken before m_mutex
  std::string m_path;
  int m_fd = -1;
  size_t m_lines = 0;
  // Lines ever appended (those read at the load included) and how many of them are on disk.
  uint64_t m_appended = 0;
  uint64_t m_synced = 0;
  int64_t m_lastPrune = 0;
  bool m_confirming = false;
  std::map<std::string, int64_t> m_items; // id -> seconds since the epoch
  std::set<std::string> m_held;
  std::vector<std::string> m_lastBatch;
  std::map<std::string, std::string> m_unopenedSender;               // item id -> its sender, until recorded
  std::map<std::string, std::deque<std::string>> m_unopenedBySender; // recorded ones, oldest first
};

} // namespace core::msg
