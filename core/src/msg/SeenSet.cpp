#include "msg/SeenSet.h"

#include "net/Protocol.h"
#include "util/Files.h"
#include "util/WorkerPool.h"

#include <algorithm>
#include <atomic>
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

// Compared without now - t, which overflows for a time far in the past (a damaged log).
bool isStale(int64_t t, int64_t now) {
  return t < now - kRetainSeconds;
}

bool isItemId(const std::string &s) {
  return s.size() == 32 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::atomic<bool> g_syncBehind{true};
// A storing node of ours keeps at most this many items under one mailbox key.
constexpr size_t kUnopenedPerSender = 20000;
std::atomic<size_t> g_unopenedPerSender{0};

[[noreturn]] void fail(const std::string &what, const std::string &path, int err) {
  throw files::FileError(what + " " + path + ": " + std::strerror(err));
}
} // namespace

std::shared_ptr<SeenSet> SeenSet::forFolder(const std::string &folder) {
  static std::mutex mutex;
  static auto *sets = new std::map<std::string, std::shared_ptr<SeenSet>>();
  // One set per folder however its path is spelt ("a/b", "a/b/", "a/./b"); each spelling is
  // resolved once per process.
  static auto *spellings = new std::map<std::string, std::shared_ptr<SeenSet>>();
  std::lock_guard lock(mutex);
  auto known = spellings->find(folder);
  if (known != spellings->end())
    return known->second;
  std::error_code ec;
  std::string canonical = std::filesystem::weakly_canonical(folder, ec).string();
  if (ec || canonical.empty())
    canonical = std::filesystem::path(folder).lexically_normal().string();
  while (canonical.size() > 1 && canonical.back() == '/')
    canonical.pop_back();
  auto &s = (*sets)[canonical];
  if (!s) {
    std::shared_ptr<SeenSet> fresh(new SeenSet(files::join(files::join(folder, "net"), "seen")));
    fresh->load();
    s = std::move(fresh);
  }
  (*spellings)[folder] = s;
  return s;
}

SeenSet::SeenSet(std::string path) : m_path(std::move(path)) {}

SeenSet::~SeenSet() {
  if (m_fd >= 0)
    ::close(m_fd);
}

SeenLog readSeenLog(std::string_view text, int64_t now) {
  SeenLog log;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) { // a line torn by a crash mid-append
      log.untidy = true;
      break;
    }
    const std::string line(text.substr(pos, end - pos));
    pos = end + 1;
    ++log.lines;
    auto space = line.find(' ');
    std::string id = line.substr(0, space);
    char *stop = nullptr;
    long long t = space == std::string::npos ? 0 : std::strtoll(line.c_str() + space + 1, &stop, 10);
    if (!isItemId(id) || space == std::string::npos || stop == line.c_str() + space + 1 || *stop != '\0') {
      log.untidy = true;
      continue;
    }
    if (isStale(t, now)) {
      log.untidy = true;
      continue;
    }
    if (!log.items.emplace(id, t).second)
      log.untidy = true;
  }
  return log;
}

void SeenSet::load() {
  auto bytes = files::readFile(m_path);
  int64_t now = nowSeconds();
  SeenLog log;
  if (bytes)
    log = readSeenLog(std::string_view(reinterpret_cast<const char *>(bytes->data()), bytes->size()), now);
  m_items = std::move(log.items);
  m_lines = log.lines;
  // Lines an earlier process appended may still be only in the page cache.
  m_appended = m_lines;
  m_synced = 0;
  m_lastPrune = now;
  if (log.untidy)
    compact(now);
}

// Rewrites the log with the live entries only (atomically: a crash keeps the old log).
void SeenSet::compact(int64_t now) {
  std::erase_if(m_items, [&](const auto &e) { return isStale(e.second, now); });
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
  m_synced = m_appended; // the rewritten log holds them all, and was synced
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

std::set<std::string> SeenSet::appendLocked(const std::vector<std::string> &itemIds, int64_t now) {
  const std::string stamp = " " + std::to_string(now) + "\n";
  std::string text;
  std::set<std::string> added;
  for (const auto &id : itemIds)
    if (!m_items.count(id) && added.insert(id).second)
      text += id + stamp;
  if (added.empty())
    return added;
  openLog();
  // One write for the whole batch; a crash mid-write leaves a torn last line that the next load
  // drops.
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
  m_appended += added.size();
  return added;
}

void SeenSet::afterAppendLocked(const std::set<std::string> &added, int64_t now) {
  for (const auto &id : added)
    m_items.emplace(id, now);
  const size_t most = unopenedPerSender();
  for (const auto &id : added) {
    auto unopened = m_unopenedSender.find(id);
    if (unopened == m_unopenedSender.end())
      continue;
    auto &ofSender = m_unopenedBySender[unopened->second];
    m_unopenedSender.erase(unopened);
    ofSender.push_back(id);
    while (ofSender.size() > most) {
      m_items.erase(ofSender.front());
      ofSender.pop_front();
    }
  }
  m_lines += added.size();
  if (now - m_lastPrune > 3600) {
    m_lastPrune = now;
    std::erase_if(m_items, [&](const auto &e) { return isStale(e.second, now); });
  }
  if (m_lines > 2 * m_items.size() + kCompactSlack) {
    try {
      compact(now);
    } catch (const files::FileError &) {
      // The appended log is complete; compaction is tried again later.
    }
  }
}

void SeenSet::addAll(const std::vector<std::string> &itemIds) {
  std::lock_guard lock(m_mutex);
  int64_t now = nowSeconds();
  auto added = appendLocked(itemIds, now);
  if (added.empty())
    return;
  // One sync for the whole batch, before the caller answers.
  if (::fdatasync(m_fd) != 0) {
    int err = errno;
    ::close(m_fd);
    m_fd = -1;
    fail("cannot flush", m_path, err);
  }
  m_synced = m_appended;
  afterAppendLocked(added, now);
}

void SeenSet::syncThrough(uint64_t through) {
  std::lock_guard syncing(m_syncMutex);
  int fd = -1;
  uint64_t upTo = 0;
  {
    std::lock_guard lock(m_mutex);
    if (m_synced >= through)
      return;
    openLog();
    // A copy of the descriptor: a compaction may close the log's meanwhile.
    fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
      fail("cannot flush", m_path, errno);
    upTo = m_appended;
  }
  if (::fdatasync(fd) != 0) {
    int err = errno;
    ::close(fd);
    fail("cannot flush", m_path, err);
  }
  ::close(fd);
  std::lock_guard lock(m_mutex);
  m_synced = std::max(m_synced, upTo);
}

void SeenSet::noteUnopened(const std::string &sender, const std::vector<std::string> &itemIds) {
  std::lock_guard lock(m_mutex);
  // Noted for items a drain holds until they are confirmed; ones never confirmed would stay.
  if (m_unopenedSender.size() + itemIds.size() > 4 * unopenedPerSender())
    m_unopenedSender.clear();
  for (const auto &id : itemIds)
    m_unopenedSender[id] = sender;
}

size_t SeenSet::unopenedPerSender() {
  const size_t set = g_unopenedPerSender.load();
  return set > 0 ? set : kUnopenedPerSender;
}

void SeenSet::setUnopenedPerSenderForTesting(size_t count) {
  g_unopenedPerSender.store(count);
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
  if (!confirming()) {
    addAll(itemIds);
    std::lock_guard lock(m_mutex);
    for (const auto &id : itemIds)
      m_held.erase(id);
    return;
  }
  uint64_t before = 0, after = 0;
  {
    std::lock_guard lock(m_mutex);
    before = m_appended;
    int64_t now = nowSeconds();
    afterAppendLocked(appendLocked(itemIds, now), now);
    for (const auto &id : itemIds)
      m_held.erase(id);
    after = m_synced < m_appended ? m_appended : 0;
  }
  // The owner forgets the receipts of earlier confirms once this one has answered.
  syncThrough(before);
  if (after > 0 && g_syncBehind.load()) {
    std::weak_ptr<SeenSet> self = weak_from_this();
    util::WorkerPool::instance().post([self, after] {
      if (auto seen = self.lock()) {
        try {
          seen->syncThrough(after);
        } catch (const std::exception &) {
          // The next confirm syncs, and reports a failure.
        }
      }
    });
  }
}

size_t SeenSet::unsyncedLines() {
  std::lock_guard lock(m_mutex);
  return static_cast<size_t>(m_appended - m_synced);
}

void SeenSet::setSyncBehindForTesting(bool on) {
  g_syncBehind.store(on);
}

size_t SeenSet::logLines() {
  std::lock_guard lock(m_mutex);
  return m_lines;
}

} // namespace core::msg
