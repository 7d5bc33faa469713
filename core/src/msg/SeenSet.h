// The mailbox items an identity has already been given, kept below the folder's "net" as
// "net/seen": one line per item, its id and the time it was first returned. It makes every
// message come out exactly once across the network and full-peer drains and across restarts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace core::msg {

class SeenSet {
public:
  // One set per folder, loaded on first use.
  static std::shared_ptr<SeenSet> forFolder(const std::string &folder);

  bool contains(const std::string &itemId);
  // Adds the ids and writes the file atomically before returning; throws on a write failure,
  // leaving the set as it was.
  void addAll(const std::vector<std::string> &itemIds);

private:
  explicit SeenSet(std::string path);
  void load();

  std::mutex m_mutex;
  std::string m_path;
  std::map<std::string, int64_t> m_items; // id -> seconds since the epoch
};

} // namespace core::msg
