#include "msg/HeldSends.h"

#include "net/Connection.h"
#include "util/Files.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace core::msg {

namespace {

using Clock = std::chrono::steady_clock;

// A held send is looked up this soon after it was sent, and then less often while it is found,
// up to the longest gap.
constexpr auto kFirstCheck = std::chrono::seconds(5);
constexpr auto kLongestCheck = std::chrono::minutes(5);
// After a check that did not finish, or that put sends again.
constexpr auto kCheckAgain = std::chrono::seconds(2);
constexpr auto kTick = std::chrono::seconds(1);
constexpr auto kHeldLookupTimeout = std::chrono::milliseconds(3000);
constexpr auto kPutTimeout = std::chrono::milliseconds(5000);
// Per pass: the keeper holds nobody up, but a pass should end soon after shutdown asks.
constexpr size_t kLookupsPerPass = 512;
// Held sends to one recipient looked up in a pass unless one was found missing.
constexpr size_t kSample = 8;
constexpr size_t kPutsPerPass = 128;
// Every held send is due at once after a peer joined, at most this often.
constexpr auto kAllDueGap = std::chrono::seconds(5);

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
  std::string recipient = record.recipient, id = record.itemId;
  f.recipients[recipient][id] = Held{std::move(record), Clock::now() + kFirstCheck, kFirstCheck};
}

void HeldSends::allDueLocked(Recipient &r) {
  const auto now = Clock::now();
  for (auto &[id, h] : r) {
    h.due = std::min(h.due, now);
    h.backOff = kFirstCheck;
  }
}

void HeldSends::checkAllSoon(const std::string &folder) {
  std::lock_guard lock(m_mutex);
  auto it = m_folders.find(folder);
  if (it == m_folders.end())
    return;
  for (auto &[vlad, r] : it->second.recipients)
    allDueLocked(r);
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
    const uint64_t joined = net::Connection::instance().peersJoined();
    lock.lock();
    if (!node || folder.empty())
      continue;
    // Another connection, or a peer that joined (a storing node back from a restart, empty):
    // what the nodes hold is asked again at once, at most every few seconds.
    const bool changed = m_lastNode.lock() != node || joined != m_lastPeersJoined;
    if (changed && Clock::now() - m_lastAllDue >= kAllDueGap) {
      m_lastNode = node;
      m_lastPeersJoined = joined;
      m_lastAllDue = Clock::now();
      for (auto &[name, f] : m_folders)
        for (auto &[vlad, r] : f.recipients)
          allDueLocked(r);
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
      std::string recipient = rec.recipient, id = rec.itemId;
      f.recipients[recipient].emplace(id, Held{std::move(rec), Clock::now(), kFirstCheck});
    }
  }
  // Written here rather than on the send's path: one lost by a crash only is not put again.
  std::vector<SendRecord> unwritten = std::move(m_folders[folder].unwritten);
  m_folders[folder].unwritten.clear();
  const uint64_t now = wallNowMs();
  std::vector<std::string> gone;
  // A recipient's due sends are looked up by a sample; the others due with them fare as the
  // sample does. A storing node that restarted empty lost them all, so the sample finds that;
  // then every send to that recipient is looked up.
  struct Check {
    std::string recipient;
    std::vector<SendRecord> items;
    std::vector<std::string> vouched; // due, not looked up
  };
  std::vector<Check> checks;
  size_t asked = 0;
  {
    Folder &f = m_folders[folder];
    for (auto rit = f.recipients.begin(); rit != f.recipients.end();) {
      Recipient &r = rit->second;
      std::vector<const Held *> due;
      for (auto it = r.begin(); it != r.end();) {
        if (expired(it->second.record, now)) {
          gone.push_back(it->first);
          it = r.erase(it);
          continue;
        }
        if (it->second.due <= Clock::now())
          due.push_back(&it->second);
        ++it;
      }
      const bool all = f.lookUpAll.erase(rit->first) > 0;
      Check c{rit->first, {}, {}};
      const size_t sample = all ? due.size() : std::min(due.size(), kSample);
      for (size_t k = 0, next = 0; k < due.size(); ++k) {
        // Spread over the due ones (oldest to newest by id order is as good as any).
        const bool pick = next < sample && k * sample >= next * due.size() && asked < kLookupsPerPass;
        if (pick) {
          c.items.push_back(due[k]->record);
          ++next;
          ++asked;
        } else {
          c.vouched.push_back(due[k]->record.itemId);
        }
      }
      if (!c.items.empty())
        checks.push_back(std::move(c));
      if (r.empty())
        rit = f.recipients.erase(rit);
      else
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
  // Per check: none when the lookup did not finish, else the ids no node holds.
  std::vector<std::optional<std::set<std::string>>> missing(checks.size());
  size_t puts = 0;
  for (size_t i = 0; i < checks.size() && !node->stopped(); ++i) {
    const auto key = net::mailboxKey(checks[i].recipient);
    std::vector<dht::Value::Id> ids;
    for (const auto &rec : checks[i].items)
      ids.push_back(rec.valueId);
    auto got = node->getEach(key, net::kMailboxType, ids, kHeldLookupTimeout);
    if (!got.complete)
      continue;
    std::set<dht::Value::Id> held;
    for (const auto &v : got.values)
      held.insert(v->id);
    missing[i].emplace();
    for (const auto &rec : checks[i].items) {
      if (held.count(rec.valueId))
        continue;
      missing[i]->insert(rec.itemId);
      if (puts >= kPutsPerPass)
        continue; // put at the next pass
      ++puts;
      auto value = std::make_shared<dht::Value>(net::kMailboxType, rec.data, rec.valueId);
      value->user_type = net::sendersMarkNow();
      node->put(key, value, kPutTimeout);
      node->cancelPut(key, rec.valueId);
      // Else this node's own copy would answer the next check for the nodes that lost it.
      node->withdraw(key, rec.valueId);
    }
  }
  lock.lock();
  Folder &f = m_folders[folder];
  for (size_t i = 0; i < checks.size(); ++i) {
    auto rit = f.recipients.find(checks[i].recipient);
    if (rit == f.recipients.end())
      continue;
    Recipient &r = rit->second;
    // What a node lost, it may have lost for the others too.
    const bool lost = missing[i] && !missing[i]->empty();
    if (lost) {
      allDueLocked(r);
      f.lookUpAll.insert(checks[i].recipient);
    } else if (missing[i]) {
      for (const auto &id : checks[i].vouched)
        if (auto it = r.find(id); it != r.end()) {
          it->second.due = Clock::now() + it->second.backOff;
          it->second.backOff = std::min<std::chrono::seconds>(it->second.backOff * 2, kLongestCheck);
        }
    }
    for (const auto &rec : checks[i].items) {
      auto it = r.find(rec.itemId);
      if (it == r.end())
        continue;
      Held &h = it->second;
      if (!missing[i] || missing[i]->count(rec.itemId)) {
        h.due = Clock::now() + kCheckAgain;
      } else {
        h.due = Clock::now() + h.backOff;
        h.backOff = std::min<std::chrono::seconds>(h.backOff * 2, kLongestCheck);
      }
    }
  }
}

} // namespace core::msg
