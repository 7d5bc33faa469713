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

// Opens the items not yet returned, records them as returned, and answers them oldest first.
void drain(Call &c, const PublicIdentity &me, const std::string &folder, const Bytes &encryptSecret,
           const std::vector<Bytes> &items, bool direct) {
  auto seen = msg::SeenSet::forFolder(folder);
  std::vector<Bytes> secrets{encryptSecret};
  {
    std::lock_guard lock(g_previousMutex);
    auto it = g_previous.find(folder);
    if (it != g_previous.end())
      secrets.insert(secrets.end(), it->second.begin(), it->second.end());
  }
  auto node = net::Connection::instance().node();
  if (!node)
    node = peer::PeerNode::instance().node();
  // One cache read and at most one network lookup per sender and drain.
  std::map<std::string, std::optional<PublicIdentity>> cachedOnes, looked;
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
        opened[i] = msg::openSealed(me, keys, *todo[i]);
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
  auto got = node->get(net::mailboxKey(me.vladHex), net::kMailboxType, net::kLookupTimeout);
  if (!got.complete && got.values.empty())
    throw std::runtime_error("the mailbox could not be read: the network did not answer within " +
                             std::to_string(net::kLookupTimeout.count() / 1000) + " s");
  std::vector<Bytes> items;
  for (const auto &v : got.values)
    items.push_back(v->data);
  drain(c, me, folder, encrypt, items, false);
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
