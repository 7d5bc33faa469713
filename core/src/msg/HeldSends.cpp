#include "msg/HeldSends.h"

#include "net/Connection.h"
#include "util/Files.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

namespace core::msg {

namespace {

using Clock = std::chrono::steady_clock;

// A recipient is checked this soon after a send to it, and then less often while every held send
// is found, up to the longest gap.
constexpr auto kFirstCheck = std::chrono::seconds(5);
constexpr auto kLongestCheck = std::chrono::minutes(5);
// After a check that did not finish, or that put sends again.
constexpr auto kCheckAgain = std::chrono::seconds(2);
constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kHeldLookupTimeout = std::chrono::milliseconds(3000);
constexpr auto kPutTimeout = std::chrono::milliseconds(5000);
// Per pass: the keeper holds nobody up, but a pass should end soon after shutdown asks.
constexpr size_t kRecipientsPerPass = 8;
constexpr size_t kPutsPerPass = 128;

uint64_t wallNowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

bool expired(const SendRecord &r, uint64_t now) {
  const auto lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(net::kMailboxLifetime).count();
  return now > r.firstTriedMs && now - r.firstTriedMs > static_cast<uint64_t>(lifetime);
}

} // namespace

HeldSends &HeldSends::instance() {
  static HeldSends held;
  return held;
}

void HeldSends::add(const std::string &folder, SendRecord record, bool fromOutbox) {
  if (fromOutbox) {
    // A rename: the record is already on disk, and a crash leaves it in one of the two folders.
    std::error_code ec;
    std::filesystem::create_directories(heldDir(folder), ec);
    std::filesystem::rename(files::join(outboxDir(folder), record.itemId),
                            files::join(heldDir(folder), record.itemId), ec);
    if (ec)
      fromOutbox = false;
  }
  std::lock_guard lock(m_mutex);
  Folder &f = m_folders[folder];
  if (!fromOutbox)
    f.unwritten.push_back(record);
  Recipient &r = f.recipients[record.recipient];
  const auto soon = Clock::now() + kFirstCheck;
  if (r.items.empty() || r.due > soon)
    r.due = soon;
  r.backOff = kFirstCheck;
  std::string id = record.itemId;
  r.items[id] = std::move(record);
}

void HeldSends::checkAllSoon(const std::string &folder) {
  std::lock_guard lock(m_mutex);
  auto it = m_folders.find(folder);
  if (it == m_folders.end())
    return;
  for (auto &[vlad, r] : it->second.recipients) {
    r.due = Clock::now();
    r.backOff = kFirstCheck;
  }
  m_wake.notify_all();
}

void HeldSends::start() {
  std::lock_guard lock(m_mutex);
  if (m_closed || m_thread.joinable())
    return;
  m_thread = std::thread([this] { loop(); });
}

void HeldSends::shutdown() {
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_wake.notify_all();
  }
  if (m_thread.joinable())
    m_thread.join();
}

void HeldSends::loop() {
  std::unique_lock lock(m_mutex);
  while (!m_closed) {
    m_wake.wait_for(lock, kTick, [&] { return m_closed; });
    if (m_closed)
      break;
    lock.unlock();
    auto [folder, node] = net::Connection::instance().current();
    lock.lock();
    if (!node || folder.empty())
      continue;
    if (m_lastNode.lock() != node) {
      // Another connection: what the nodes hold is asked again at once.
      m_lastNode = node;
      for (auto &[name, f] : m_folders)
        for (auto &[vlad, r] : f.recipients) {
          r.due = Clock::now();
          r.backOff = kFirstCheck;
        }
    }
    pass(folder, node, lock);
  }
}

void HeldSends::pass(const std::string &folder, const std::shared_ptr<net::DhtNode> &node,
                     std::unique_lock<std::mutex> &lock) {
  if (!m_folders[folder].loaded) {
    lock.unlock();
    auto records = readSendRecords(heldDir(folder));
    lock.lock();
    Folder &f = m_folders[folder];
    f.loaded = true;
    for (auto &rec : records) {
      Recipient &r = f.recipients[rec.recipient];
      if (r.items.empty()) {
        r.due = Clock::now();
        r.backOff = kFirstCheck;
      }
      std::string id = rec.itemId;
      r.items.emplace(id, std::move(rec));
    }
  }
  // Written here rather than on the send's path: one lost by a crash only is not put again.
  std::vector<SendRecord> unwritten = std::move(m_folders[folder].unwritten);
  m_folders[folder].unwritten.clear();
  const uint64_t now = wallNowMs();
  std::vector<std::string> gone;
  struct Check {
    std::string recipient;
    std::vector<SendRecord> items;
  };
  std::vector<Check> checks;
  {
    Folder &f = m_folders[folder];
    for (auto rit = f.recipients.begin(); rit != f.recipients.end();) {
      Recipient &r = rit->second;
      for (auto it = r.items.begin(); it != r.items.end();) {
        if (expired(it->second, now)) {
          gone.push_back(it->first);
          it = r.items.erase(it);
        } else {
          ++it;
        }
      }
      if (r.items.empty()) {
        rit = f.recipients.erase(rit);
        continue;
      }
      if (r.due <= Clock::now() && checks.size() < kRecipientsPerPass) {
        Check c{rit->first, {}};
        for (const auto &[id, rec] : r.items)
          c.items.push_back(rec);
        checks.push_back(std::move(c));
      }
      ++rit;
    }
  }
  lock.unlock();
  for (const auto &rec : unwritten)
    if (!expired(rec, now)) {
      try {
        writeSendRecord(heldDir(folder), rec);
      } catch (const std::exception &) {
        // Kept in memory: it is still put again while this process runs.
      }
    }
  for (const auto &id : gone) {
    try {
      files::removeFile(files::join(heldDir(folder), id));
    } catch (const std::exception &) {
    }
  }
  enum class Outcome { unknown, allHeld, putAgain };
  std::vector<Outcome> outcomes(checks.size(), Outcome::unknown);
  size_t puts = 0;
  for (size_t i = 0; i < checks.size() && !node->stopped(); ++i) {
    const auto key = net::mailboxKey(checks[i].recipient);
    std::vector<dht::Value::Id> asked;
    for (const auto &rec : checks[i].items)
      asked.push_back(rec.valueId);
    auto got = node->getEach(key, net::kMailboxType, asked, kHeldLookupTimeout);
    if (!got.complete)
      continue;
    std::set<dht::Value::Id> held;
    for (const auto &v : got.values)
      held.insert(v->id);
    outcomes[i] = Outcome::allHeld;
    for (const auto &rec : checks[i].items) {
      if (held.count(rec.valueId))
        continue;
      outcomes[i] = Outcome::putAgain;
      if (puts >= kPutsPerPass)
        break;
      ++puts;
      auto value = std::make_shared<dht::Value>(net::kMailboxType, rec.data, rec.valueId);
      value->user_type = net::unconfirmedMarkFor(rec.valueId);
      node->put(key, value, kPutTimeout);
      node->cancelPut(key, rec.valueId);
      // Else this node's own copy would answer the next check for the nodes that lost it.
      node->withdraw(key, rec.valueId);
    }
  }
  lock.lock();
  Folder &f = m_folders[folder];
  for (size_t i = 0; i < checks.size(); ++i) {
    auto it = f.recipients.find(checks[i].recipient);
    if (it == f.recipients.end())
      continue;
    Recipient &r = it->second;
    switch (outcomes[i]) {
    case Outcome::unknown:
      r.due = Clock::now() + kCheckAgain;
      break;
    case Outcome::putAgain:
      r.due = Clock::now() + kCheckAgain;
      r.backOff = kFirstCheck;
      break;
    case Outcome::allHeld:
      r.due = Clock::now() + r.backOff;
      r.backOff = std::min<std::chrono::seconds>(r.backOff * 2, kLongestCheck);
      break;
    }
  }
}

} // namespace core::msg
