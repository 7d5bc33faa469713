#include "msg/SeenSet.h"

#include "net/Protocol.h"
#include "util/Files.h"

#include <chrono>
#include <filesystem>
#include <sstream>

namespace core::msg {

namespace {
// Items live in the DHT for the mailbox lifetime; their ids are kept twice as long.
constexpr int64_t kRetainSeconds =
    2 * std::chrono::duration_cast<std::chrono::seconds>(net::kMailboxLifetime).count();

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
} // namespace

std::shared_ptr<SeenSet> SeenSet::forFolder(const std::string &folder) {
  static std::mutex mutex;
  static auto *sets = new std::map<std::string, std::shared_ptr<SeenSet>>();
  // One set per folder however its path is spelt ("a/b", "a/b/", "a/./b").
  std::error_code ec;
  std::string canonical = std::filesystem::weakly_canonical(folder, ec).string();
  if (ec || canonical.empty())
    canonical = std::filesystem::path(folder).lexically_normal().string();
  while (canonical.size() > 1 && canonical.back() == '/')
    canonical.pop_back();
  std::lock_guard lock(mutex);
  auto &s = (*sets)[canonical];
  if (!s) {
    s.reset(new SeenSet(files::join(files::join(folder, "net"), "seen")));
    s->load();
  }
  return s;
}

SeenSet::SeenSet(std::string path) : m_path(std::move(path)) {}

void SeenSet::load() {
  auto bytes = files::readFile(m_path);
  if (!bytes)
    return;
  std::istringstream in(std::string(bytes->begin(), bytes->end()));
  std::string id;
  int64_t t = 0;
  while (in >> id >> t)
    m_items[id] = t;
}

bool SeenSet::contains(const std::string &itemId) {
  std::lock_guard lock(m_mutex);
  return m_items.count(itemId) != 0;
}

void SeenSet::addAll(const std::vector<std::string> &itemIds) {
  if (itemIds.empty())
    return;
  std::lock_guard lock(m_mutex);
  auto next = m_items;
  int64_t now = nowSeconds();
  for (const auto &id : itemIds)
    next.emplace(id, now);
  std::erase_if(next, [&](const auto &e) { return now - e.second > kRetainSeconds; });
  std::string text;
  text.reserve(next.size() * 48);
  for (const auto &[id, t] : next)
    text += id + " " + std::to_string(t) + "\n";
  files::writeFileAtomically(m_path, files::Bytes(text.begin(), text.end()));
  m_items = std::move(next);
}

} // namespace core::msg
