// The messaging functions of the function table: sending sealed messages to a recipient's
// mailbox, draining our mailbox from the network or from this process's full peer, the
// previous encryption keys, and the cache of resolved keys.
#include "Handler.h"
#include "Modules.h"

#include "crypto/Crypto.h"
#include "msg/Mailbox.h"
#include "msg/SeenSet.h"
#include "net/Connection.h"
#include "net/Resolver.h"
#include "peer/PeerNode.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace core {

namespace {

using identity::PublicIdentity;
namespace crypto = core::crypto;

constexpr auto kFreshCache = std::chrono::minutes(10);
constexpr auto kSendTimeout = std::chrono::milliseconds(5000);
constexpr size_t kMaxContentType = 200;

std::mutex g_previousMutex;
std::map<std::string, std::vector<Bytes>> g_previous; // folder -> previous encryption secrets

// folder and mailbox key -> items the network brought after msgCheck had answered (the lookup
// goes on past the answer), for the next check. At most kMaxLate each, the oldest dropped: those
// are still on the network for a later lookup.
constexpr size_t kMaxLate = 10000;
std::mutex g_lateMutex;
std::map<std::string, std::vector<Bytes>> g_late;

// The recipient's current keys: a fresh cache entry, else the network, else an older cache entry.
PublicIdentity recipientKeys(const std::string &folder, const std::string &vlad, net::DhtNode &node) {
  std::chrono::seconds age{0};
  auto cached = net::cachedIdentity(folder, vlad, &age);
  if (cached && age < kFreshCache)
    return *cached;
  auto out = net::resolveOnNetwork(node, vlad);
  if (out.identity) {
    net::storeResolved(folder, *out.identity);
    return *out.identity;
  }
  if (cached)
    return *cached;
  if (out.found)
    throw std::runtime_error("the recipient " + net::shortVlad(vlad) +
                             " was found but its log failed verification");
  if (!out.complete)
    throw std::runtime_error("the lookup of the recipient " + net::shortVlad(vlad) +
                             " did not finish within " + std::to_string(net::kLookupTimeout.count() / 1000) +
                             " s");
  throw std::runtime_error("the recipient " + net::shortVlad(vlad) + " was not found on the network");
}

void sendSealed(const std::string &folder, const std::string &recipientText, const std::string &contentType,
                const std::string &body, const Bytes &primarySecret) {
  PublicIdentity me = identity::requireIdentity(folder);
  identity::requireCurrentPrimary(me, primarySecret);
  std::string recipient = net::normalizeVlad(recipientText);
  if (contentType.empty() || contentType.size() > kMaxContentType)
    throw std::runtime_error("the content type must be 1 to " + std::to_string(kMaxContentType) +
                             " characters");
  if (body.size() > net::kMaxRecordBytes)
    throw std::runtime_error("message too large: the body is " + std::to_string(body.size()) +
                             " bytes, the limit for a sealed message is " +
                             std::to_string(net::kMaxRecordBytes) + " bytes");
  auto node = net::Connection::instance().requireNode();
  PublicIdentity to = recipientKeys(folder, recipient, *node);
  Bytes data = msg::sealMessage(me, primarySecret, to, contentType, body);
  if (data.size() > net::kMaxRecordBytes)
    throw std::runtime_error("message too large: sealed it is " + std::to_string(data.size()) +
                             " bytes, the limit is " + std::to_string(net::kMaxRecordBytes) + " bytes");
  auto value = std::make_shared<dht::Value>(net::kMailboxType, data);
  // Our own id, so that a put that timed out can be taken back: otherwise the node would go on
  // offering it and deliver, behind the sender's back, a message reported as not delivered.
  Bytes idBytes = crypto::randomBytes(8);
  value->id = 0;
  for (uint8_t b : idBytes)
    value->id = value->id << 8 | b;
  value->id |= 1; // never dht::Value::INVALID_ID
  auto key = net::mailboxKey(recipient);
  if (!node->put(key, value, kSendTimeout)) {
    node->cancelPut(key, value->id);
    throw std::runtime_error("the message was not delivered: no peer stored it within " +
                             std::to_string(kSendTimeout.count() / 1000) + " s");
  }
  net::Connection::instance().event("send", "to " + net::shortVlad(recipient) + " (" + contentType + ", " +
                                                std::to_string(data.size()) + " bytes)");
}

void writeIncoming(WireWriter &w, const msg::Incoming &m) {
  w.text(m.sender);
  w.text(m.body);
  w.text(m.contentType);
  w.flag(m.verified);
  w.text(m.error);
}

// The current encryption secret, then the previous ones.
std::vector<Bytes> drainSecrets(const std::string &folder, const Bytes &encryptSecret) {
  std::vector<Bytes> secrets{encryptSecret};
  std::lock_guard lock(g_previousMutex);
  auto it = g_previous.find(folder);
  if (it != g_previous.end())
    secrets.insert(secrets.end(), it->second.begin(), it->second.end());
  return secrets;
}

// The senders a drain looked up on the network, with what it found.
using SenderLookups = std::map<std::string, std::optional<PublicIdentity>>;

// Decrypts mailbox items on a thread per core while the network is still bringing them, and
// looks up on the network each sender the folder's cache does not know, so that the drain finds
// that part of the work done. What is handed out is still the drain's decision; an item
// decrypted here that the drain then skips only cost the work.
class EarlyOpener {
public:
  EarlyOpener(PublicIdentity me, std::string folder, const std::vector<Bytes> &secrets,
              std::shared_ptr<msg::SeenSet> seen, std::shared_ptr<net::DhtNode> node)
      : m_me(std::move(me)), m_folder(std::move(folder)), m_keys(secrets), m_seen(std::move(seen)),
        m_node(std::move(node)) {
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
      m_pool.emplace_back([this] { work(); });
  }
  ~EarlyOpener() {
    SenderLookups ignored;
    finish(ignored);
  }
  EarlyOpener(const EarlyOpener &) = delete;
  EarlyOpener &operator=(const EarlyOpener &) = delete;

  // Queues and returns (called on an OpenDHT thread); ignored once finishing.
  void add(const std::vector<std::shared_ptr<dht::Value>> &values) {
    std::lock_guard lock(m_mutex);
    if (m_finishing)
      return;
    m_queue.insert(m_queue.end(), values.begin(), values.end());
    m_cv.notify_all();
  }
  // Decrypts what is queued, ends the threads and gives the items decrypted, by item id, and the
  // senders looked up on the network.
  std::map<std::string, msg::Opened> finish(SenderLookups &looked) {
    {
      std::lock_guard lock(m_mutex);
      m_finishing = true;
      m_cv.notify_all();
    }
    for (auto &t : m_pool)
      t.join();
    m_pool.clear();
    std::lock_guard lock(m_mutex);
    looked = std::move(m_looked);
    return std::move(m_opened);
  }

private:
  void work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_cv.wait(lock, [&] { return !m_queue.empty() || m_finishing; });
      if (m_queue.empty())
        return;
      auto v = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      std::string id = msg::itemIdOf(v->data);
      std::optional<msg::Opened> o;
      if (!m_seen->contains(id))
        o = msg::openSealed(m_me, m_keys, v->data);
      lock.lock();
      if (!o)
        continue;
      std::string sender = o->opened ? o->message.sender : std::string();
      m_opened.emplace(std::move(id), std::move(*o));
      if (sender.empty() || !m_senders.insert(sender).second)
        continue;
      lock.unlock();
      // As the drain's own lookup: the cache first, and only a network answer is kept.
      std::optional<std::optional<PublicIdentity>> found;
      try {
        auto node = m_node.lock();
        if (node && !net::cachedIdentity(m_folder, sender)) {
          found = net::resolveOnNetwork(*node, sender).identity;
          if (*found)
            net::storeResolved(m_folder, **found);
        }
      } catch (const std::exception &) {
        found.reset(); // the drain tries again
      }
      lock.lock();
      if (found)
        m_looked[sender] = *found;
    }
  }

  PublicIdentity m_me;
  std::string m_folder;
  msg::DrainKeys m_keys;
  std::shared_ptr<msg::SeenSet> m_seen;
  std::weak_ptr<net::DhtNode> m_node; // the node's callbacks hold this object
  std::set<std::string> m_senders;
  SenderLookups m_looked;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::shared_ptr<dht::Value>> m_queue;
  std::map<std::string, msg::Opened> m_opened;
  bool m_finishing = false;
  std::vector<std::thread> m_pool;
};

// Opens the items not yet returned, records them as returned, and answers them oldest first.
// Items in `early` (by item id) were decrypted already; `looked` holds senders already looked up.
void drain(Call &c, const PublicIdentity &me, const std::string &folder, const Bytes &encryptSecret,
           const std::vector<Bytes> &items, bool direct, std::map<std::string, msg::Opened> *early = nullptr,
           SenderLookups looked = {}) {
  auto seen = msg::SeenSet::forFolder(folder);
  std::vector<Bytes> secrets = drainSecrets(folder, encryptSecret);
  auto node = net::Connection::instance().node();
  if (!node)
    node = peer::PeerNode::instance().node();
  // One cache read and at most one network lookup per sender and drain.
  std::map<std::string, std::optional<PublicIdentity>> cachedOnes;
  std::mutex lookupMutex;
  msg::SenderLookup lookup = [&](const std::string &vlad, bool fresh) -> std::optional<PublicIdentity> {
    std::lock_guard lock(lookupMutex);
    auto it = looked.find(vlad);
    if (it != looked.end())
      return it->second;
    if (!fresh) {
      auto c = cachedOnes.find(vlad);
      if (c == cachedOnes.end())
        c = cachedOnes.emplace(vlad, net::cachedIdentity(folder, vlad)).first;
      if (c->second)
        return c->second;
    }
    std::optional<PublicIdentity> found;
    if (node) {
      auto out = net::resolveOnNetwork(*node, vlad);
      found = out.identity;
      if (found) {
        try {
          net::storeResolved(folder, *found);
        } catch (const std::exception &) {
        }
      }
    }
    looked[vlad] = found;
    return found;
  };

  std::vector<const Bytes *> todo;
  std::vector<std::string> ids;
  std::set<std::string> taken;
  for (const auto &data : items) {
    std::string id = msg::itemIdOf(data);
    if (taken.count(id) || seen->contains(id))
      continue;
    taken.insert(id);
    ids.push_back(id);
    todo.push_back(&data);
  }
  // Opening is public-key work for each item: a large mailbox is opened on a thread per core.
  // The workers first decrypt; this thread meanwhile looks up each sender they come upon, so
  // that the signatures can then be checked without waiting for the network.
  std::vector<msg::Opened> opened(todo.size());
  msg::DrainKeys keys(secrets);
  size_t workers = std::min<size_t>(todo.size() / 64 + 1, std::max(1u, std::thread::hardware_concurrency()));
  auto onWorkers = [&](const std::function<void(size_t)> &work, const std::function<void()> &meanwhile) {
    std::vector<std::thread> pool;
    for (size_t t = 0; t < workers; ++t)
      pool.emplace_back([&, t] {
        for (size_t i = t; i < todo.size(); i += workers)
          work(i);
      });
    meanwhile();
    for (auto &th : pool)
      th.join();
  };
  std::mutex sendersMutex;
  std::condition_variable sendersCv;
  std::set<std::string> senders;
  std::vector<std::string> toLookUp;
  size_t decrypted = 0;
  onWorkers(
      [&](size_t i) {
        // Lookups only: each worker moves out elements of its own.
        auto it = early ? early->find(ids[i]) : std::map<std::string, msg::Opened>::iterator{};
        opened[i] = early && it != early->end() ? std::move(it->second) : msg::openSealed(me, keys, *todo[i]);
        std::lock_guard lock(sendersMutex);
        if (opened[i].opened && senders.insert(opened[i].message.sender).second)
          toLookUp.push_back(opened[i].message.sender);
        ++decrypted;
        sendersCv.notify_one();
      },
      [&] {
        std::unique_lock lock(sendersMutex);
        for (;;) {
          sendersCv.wait(lock, [&] { return !toLookUp.empty() || decrypted == todo.size(); });
          if (toLookUp.empty())
            break;
          std::string vlad = std::move(toLookUp.back());
          toLookUp.pop_back();
          lock.unlock();
          try {
            lookup(vlad, false);
          } catch (const std::exception &) {
            // Tried again, and reported, when its signature is checked.
          }
          lock.lock();
        }
      });
  onWorkers([&](size_t i) { msg::checkSender(opened[i], keys, lookup); }, [] {});
  std::vector<msg::Incoming> fresh;
  fresh.reserve(opened.size());
  for (auto &o : opened)
    fresh.push_back(std::move(o.message));
  std::sort(fresh.begin(), fresh.end(), [](const msg::Incoming &a, const msg::Incoming &b) {
    return a.sentAtMs != b.sentAtMs ? a.sentAtMs < b.sentAtMs : a.itemId < b.itemId;
  });
  // Recorded before answering: a message handed out is never handed out again (held until the
  // owner confirms it when the folder asked for confirmed delivery).
  seen->handedOut(ids);
  if (direct)
    peer::PeerNode::instance().forget(net::mailboxKey(me.vladHex), ids);
  if (!fresh.empty())
    net::Connection::instance().event("receive", std::to_string(fresh.size()) + " message(s) for " +
                                                     net::shortVlad(me.vladHex) +
                                                     (direct ? " from the full peer" : " from the network"));
  WireWriter w;
  w.length(fresh.size());
  for (const auto &m : fresh)
    writeIncoming(w, m);
  c.reply.ok(w);
}

void readDrainArgs(Call &c, std::string &folder, Bytes &primary, Bytes &encrypt) {
  folder = c.args.text();
  primary = c.args.bytes();
  encrypt = c.args.bytes();
  c.args.expectEnd();
  identity::requireSecretSize(primary, "primary secret");
  identity::requireSecretSize(encrypt, "encryption secret");
}

void msgCheck(Call &c) {
  std::string folder;
  Bytes primary, encrypt;
  readDrainArgs(c, folder, primary, encrypt);
  PublicIdentity me = identity::requireIdentity(folder);
  auto node = net::Connection::instance().requireNode();
  auto key = net::mailboxKey(me.vladHex);
  std::string lateKey = folder + "\n" + key.toString();
  auto keepLate = [lateKey](const std::vector<std::shared_ptr<dht::Value>> &values) {
    std::lock_guard lock(g_lateMutex);
    auto &late = g_late[lateKey];
    for (const auto &v : values)
      late.push_back(v->data);
    if (late.size() > kMaxLate)
      late.erase(late.begin(), late.end() - static_cast<std::ptrdiff_t>(kMaxLate));
  };
  auto opener = std::make_shared<EarlyOpener>(me, folder, drainSecrets(folder, encrypt),
                                              msg::SeenSet::forFolder(folder), node);
  auto got = node->getMany(
      key, net::kMailboxType, net::kLookupTimeout,
      [opener](const std::vector<std::shared_ptr<dht::Value>> &values) { opener->add(values); }, keepLate);
  SenderLookups looked;
  auto early = opener->finish(looked);
  std::vector<Bytes> items;
  {
    std::lock_guard lock(g_lateMutex);
    auto it = g_late.find(lateKey);
    if (it != g_late.end()) {
      items = std::move(it->second);
      g_late.erase(it);
    }
  }
  if (!got.complete && got.values.empty() && items.empty())
    throw std::runtime_error("the mailbox could not be read: the network did not answer within " +
                             std::to_string(net::kLookupTimeout.count() / 1000) + " s");
  size_t lateCount = items.size();
  for (const auto &v : got.values)
    items.push_back(v->data);
  try {
    drain(c, me, folder, encrypt, items, false, &early, std::move(looked));
  } catch (...) {
    // Kept for the next check, as if they had not been taken.
    std::lock_guard lock(g_lateMutex);
    auto &late = g_late[lateKey];
    late.insert(late.begin(), std::make_move_iterator(items.begin()),
                std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(lateCount)));
    throw;
  }
  // Only now, so that its requests do not hold up the drain's sender lookups on the same node.
  if (got.needsRest) {
    std::set<dht::Value::Id> have;
    for (const auto &v : got.values)
      have.insert(v->id);
    node->getRest(key, net::kMailboxType, std::move(have), keepLate);
  }
}

void msgCheckDirect(Call &c) {
  std::string folder;
  Bytes primary, encrypt;
  readDrainArgs(c, folder, primary, encrypt);
  PublicIdentity me = identity::requireIdentity(folder);
  auto items = peer::PeerNode::instance().storedFor(net::mailboxKey(me.vladHex));
  drain(c, me, folder, encrypt, items, true);
}

void msgSend(Call &c) {
  std::string folder = c.args.text();
  std::string recipient = c.args.text();
  std::string body = c.args.text();
  Bytes primary = c.args.bytes();
  c.args.expectEnd();
  sendSealed(folder, recipient, msg::kDirectContentType, body, primary);
  c.reply.ok();
}

void sealedSend(Call &c) {
  std::string folder = c.args.text();
  std::string recipient = c.args.text();
  std::string contentType = c.args.text();
  std::string body = c.args.text();
  Bytes primary = c.args.bytes();
  c.args.expectEnd();
  sendSealed(folder, recipient, contentType, body, primary);
  c.reply.ok();
}

void msgSetPreviousEncryptKeys(Call &c) {
  std::string folder = c.args.text();
  size_t n = c.args.count(4);
  std::vector<Bytes> keys;
  for (size_t i = 0; i < n; ++i)
    keys.push_back(c.args.bytes());
  c.args.expectEnd();
  for (const auto &k : keys)
    identity::requireSecretSize(k, "previous encryption secret");
  std::lock_guard lock(g_previousMutex);
  g_previous[folder] = std::move(keys);
  c.reply.ok();
}

constexpr size_t kIdLength = 32;

void msgDeliveryReceipt(Call &c) {
  std::string folder = c.args.text();
  c.args.expectEnd();
  identity::requireIdentity(folder);
  auto seen = msg::SeenSet::forFolder(folder);
  seen->requireConfirmation();
  std::string receipt;
  for (const auto &id : seen->lastHeld())
    receipt += (receipt.empty() ? "" : ",") + id;
  WireWriter w;
  w.text(receipt);
  c.reply.ok(w);
}

void msgConfirmDelivery(Call &c) {
  std::string folder = c.args.text();
  std::string receipt = c.args.text();
  c.args.expectEnd();
  identity::requireIdentity(folder);
  std::vector<std::string> ids;
  for (size_t pos = 0; pos < receipt.size();) {
    size_t end = std::min(receipt.find(',', pos), receipt.size());
    std::string id = receipt.substr(pos, end - pos);
    if (id.size() != kIdLength || id.find_first_not_of("0123456789abcdef") != std::string::npos)
      throw std::runtime_error("malformed delivery receipt");
    ids.push_back(id);
    pos = end + 1;
  }
  auto seen = msg::SeenSet::forFolder(folder);
  seen->requireConfirmation();
  seen->confirm(ids);
  c.reply.ok();
}

void resolvedKeys(Call &c) {
  std::string folder = c.args.text();
  std::string vlad = net::normalizeVlad(c.args.text());
  c.args.expectEnd();
  auto id = net::cachedIdentity(folder, vlad);
  if (!id)
    throw std::runtime_error("no keys of " + net::shortVlad(vlad) + " have been resolved yet");
  WireWriter w;
  w.text(crypto::toHex(id->primaryPublic));
  w.text(crypto::toHex(id->encryptPublic));
  c.reply.ok(w);
}

} // namespace

void registerMsgModule() {
  registerHandler(fn::msgCheck, msgCheck);
  registerHandler(fn::msgCheckDirect, msgCheckDirect);
  registerHandler(fn::msgSend, msgSend);
  registerHandler(fn::msgSetPreviousEncryptKeys, msgSetPreviousEncryptKeys);
  registerHandler(fn::resolvedKeys, resolvedKeys);
  registerHandler(fn::msgDeliveryReceipt, msgDeliveryReceipt);
  registerHandler(fn::msgConfirmDelivery, msgConfirmDelivery);
  registerHandler(fn::sealedSend, sealedSend);
}

} // namespace core
