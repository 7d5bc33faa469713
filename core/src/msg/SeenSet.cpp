#include "msg/SeenSet.h"

#include "net/Protocol.h"
#include "util/Files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace core::msg {

namespace {
// Items live in the DHT for the mailbox lifetime; their ids are kept twice as long.
constexpr int64_t kRetainSeconds =
    2 * std::chrono::duration_cast<std::chrono::seconds>(net::kMailboxLifetime).count();
// The log is rewritten once it holds this many lines more than twice the live entries.
constexpr size_t kCompactSlack = 4096;

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool isItemId(const std::string &s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

[[noreturn]] void fail(const std::string &what, const std::string &path, int err) {
  throw files::FileError(what + " " + path + ": " + std::strerror(err));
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
    std::shared_ptr<SeenSet> fresh(new SeenSet(files::join(files::join(folder, "net"), "seen")));
    fresh->load();
    s = std::move(fresh);
  }
  return s;
}

SeenSet::SeenSet(std::string path) : m_path(std::move(path)) {}

SeenSet::~SeenSet() {
  if (m_fd >= 0)
    ::close(m_fd);
}

void SeenSet::load() {
  auto bytes = files::readFile(m_path);
  int64_t now = nowSeconds();
  bool untidy = false;
  if (bytes) {
    std::string text(bytes->begin(), bytes->end());
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) { // a line torn by a crash mid-append
        untidy = true;
        break;
      }
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      ++m_lines;
      auto space = line.find(' ');
      std::string id = line.substr(0, space);
      char *stop = nullptr;
      long long t = space == std::string::npos ? 0 : std::strtoll(line.c_str() + space + 1, &stop, 10);
      if (!isItemId(id) || space == std::string::npos || stop == line.c_str() + space + 1 || *stop != '\0') {
        untidy = true;
        continue;
      }
      if (now - t > kRetainSeconds) {
        untidy = true;
        continue;
      }
      if (!m_items.emplace(id, t).second)
        untidy = true;
    }
  }
  m_lastPrune = now;
  if (untidy)
    compact(now);
}

// Rewrites the log with the live entries only (atomically: a crash keeps the old log).
void SeenSet::compact(int64_t now) {
  std::erase_if(m_items, [&](const auto &e) { return now - e.second > kRetainSeconds; });
  std::string text;
  text.reserve(m_items.size() * 45);
  for (const auto &[id, t] : m_items)
    text += id + " " + std::to_string(t) + "\n";
  files::writeFileAtomically(m_path, files::Bytes(text.begin(), text.end()));
  if (m_fd >= 0) {
    ::close(m_fd);
    m_fd = -1;
  }
  m_lines = m_items.size();
}

void SeenSet::openLog() {
  if (m_fd >= 0)
    return;
  files::ensureDir(m_path.substr(0, m_path.find_last_of('/')));
  m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (m_fd < 0)
    fail("cannot open", m_path, errno);
}

bool SeenSet::contains(const std::string &itemId) {
  std::lock_guard lock(m_mutex);
  return m_items.count(itemId) != 0 || m_held.count(itemId) != 0;
}

void SeenSet::addAll(const std::vector<std::string> &itemIds) {
  std::lock_guard lock(m_mutex);
  int64_t now = nowSeconds();
  const std::string stamp = " " + std::to_string(now) + "\n";
  std::string text;
  std::set<std::string> added;
  for (const auto &id : itemIds)
    if (!m_items.count(id) && added.insert(id).second)
      text += id + stamp;
  if (added.empty())
    return;
  openLog();
  // One write and one sync for the whole batch; a crash mid-write leaves a torn last line
  // that the next load drops.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(m_fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      int err = errno;
      ::close(m_fd);
      m_fd = -1;
      fail("cannot write", m_path, err);
    }
    done += static_cast<size_t>(n);
  }
  if (::fdatasync(m_fd) != 0) {
    int err = errno;
    ::close(m_fd);
    m_fd = -1;
    fail("cannot flush", m_path, err);
  }
  for (const auto &id : added)
    m_items.emplace(id, now);
  m_lines += added.size();
  if (now - m_lastPrune > 3600) {
    m_lastPrune = now;
    std::erase_if(m_items, [&](const auto &e) { return now - e.second > kRetainSeconds; });
  }
  if (m_lines > 2 * m_items.size() + kCompactSlack) {
    try {
      compact(now);
    } catch (const files::FileError &) {
      // The appended log is complete and synced; compaction is tried again later.
    }
  }
}

void SeenSet::requireConfirmation() {
  std::lock_guard lock(m_mutex);
  m_confirming = true;
}

bool SeenSet::confirming() {
  std::lock_guard lock(m_mutex);
  return m_confirming;
}

void SeenSet::handedOut(const std::vector<std::string> &itemIds) {
  {
    std::lock_guard lock(m_mutex);
    if (m_confirming) {
      m_held.insert(itemIds.begin(), itemIds.end());
      m_lastBatch = itemIds;
      return;
    }
  }
  addAll(itemIds);
}

std::vector<std::string> SeenSet::lastHeld() {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  for (const auto &id : m_lastBatch)
    if (m_held.count(id))
      out.push_back(id);
  return out;
}

void SeenSet::confirm(const std::vector<std::string> &itemIds) {
  addAll(itemIds);
  std::lock_guard lock(m_mutex);
  for (const auto &id : itemIds)
    m_held.erase(id);
}

size_t SeenSet::logLines() {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

} // namespace core::msg
