// The messaging functions of the function table: draining our mailbox from the network or from
// this process's full peer, the previous encryption keys, delivery receipts, and the cache of
// resolved keys. The sending functions are in Outbox.cpp.
#include "Handler.h"
#include "Modules.h"

#include "crypto/Crypto.h"
#include "msg/HeldSends.h"
#include "msg/Mailbox.h"
#include "msg/MailboxRead.h"
#include "msg/OpenedAhead.h"
#include "msg/SeenSet.h"
#include "net/Connection.h"
#include "net/Resolver.h"
#include "peer/PeerNode.h"
#include "util/WorkerPool.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace core {

namespace {

using identity::PublicIdentity;
namespace crypto = core::crypto;

// A drain opens this many items per thread: a smaller one is opened on the calling thread alone.
constexpr size_t kItemsPerThread = 64;

std::mutex g_previousMutex;
std::map<std::string, std::vector<Bytes>> g_previous; // folder -> previous encryption secrets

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
  // Opening is public-key work for each item: a large mailbox is opened on the core's worker
  // pool, one thread per core, and a small one here. The items are first decrypted; this thread
  // meanwhile looks up each sender found so far (and, with nothing to look up, opens items
  // itself), so that the signatures can then be checked without waiting for the network.
  const auto keysOfFolder = msg::drainKeysFor(folder, secrets);
  msg::DrainKeys &keys = *keysOfFolder;
  if (direct)
    msg::keepDrainKeys(folder, me, keysOfFolder);
  // Items the full peer opened ahead, already checked, are answered as they were opened.
  std::vector<msg::Opened> ready;
  if (direct && !todo.empty()) {
    std::vector<const Bytes *> rest;
    for (size_t i = 0; i < todo.size(); ++i) {
      if (auto o = msg::takeOpenedAhead(folder, ids[i], keysOfFolder))
        ready.push_back(std::move(*o));
      else
        rest.push_back(todo[i]);
    }
    todo = std::move(rest);
  }
  std::vector<msg::Opened> opened(todo.size());
  // Read once: the C library reads a file of the system for it on each call.
  static const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t helpers = std::min<size_t>(todo.size() / kItemsPerThread, cores - 1);
  std::mutex sendersMutex;
  std::condition_variable sendersCv;
  std::set<std::string> senders;
  std::vector<std::string> toLookUp;
  size_t decrypted = 0;
  {
    util::WorkerPool::Batch decrypting(todo.size(), helpers, [&](size_t i) {
      opened[i] = msg::openSealed(me, keys, *todo[i]);
      std::lock_guard lock(sendersMutex);
      if (opened[i].opened && senders.insert(opened[i].message.sender).second)
        toLookUp.push_back(opened[i].message.sender);
      ++decrypted;
      sendersCv.notify_one();
    });
    for (;;) {
      std::string vlad;
      {
        std::unique_lock lock(sendersMutex);
        if (toLookUp.empty()) {
          lock.unlock();
          if (decrypting.runOne())
            continue;
          lock.lock();
          sendersCv.wait(lock, [&] { return !toLookUp.empty() || decrypted == todo.size(); });
          if (toLookUp.empty())
            break;
        }
        vlad = std::move(toLookUp.back());
        toLookUp.pop_back();
      }
      try {
        lookup(vlad, false);
      } catch (const std::exception &) {
        // Tried again, and reported, when its signature is checked.
      }
    }
  }
  util::WorkerPool::Batch(todo.size(), helpers, [&](size_t i) {
    msg::checkSender(opened[i], keys, lookup);
  }).finish();
  std::vector<msg::Incoming> fresh;
  fresh.reserve(opened.size() + ready.size());
  size_t unopened = 0;
  for (auto &o : ready)
    fresh.push_back(std::move(o.message));
  std::map<std::string, std::vector<std::string>> unopenedBySender;
  for (auto &o : opened) {
    unopened += !o.opened;
    if (!o.opened)
      unopenedBySender[o.message.sender].push_back(o.message.itemId);
    fresh.push_back(std::move(o.message));
  }
  std::sort(fresh.begin(), fresh.end(), [](const msg::Incoming &a, const msg::Incoming &b) {
    return a.sentAtMs != b.sentAtMs ? a.sentAtMs < b.sentAtMs : a.itemId < b.itemId;
  });
  // Recorded before answering: a message handed out is never handed out again (held until the
  // owner confirms it when the folder asked for confirmed delivery).
  for (const auto &[sender, unopenedIds] : unopenedBySender)
    seen->noteUnopened(sender, unopenedIds);
  seen->handedOut(ids);
  if (direct)
    peer::PeerNode::instance().forget(net::mailboxKey(me.vladHex), ids);
  if (!fresh.empty())
    net::Connection::instance().event("receive", std::to_string(fresh.size()) + " message(s) for " +
                                                     net::shortVlad(me.vladHex) +
                                                     (direct ? " from the full peer" : " from the network"));
  // Handed out once like the others, with their reasons; said here too, so that the activity
  // shows a message nobody can read (sealed to a key this identity no longer holds, say).
  if (unopened > 0)
    net::Connection::instance().event("receive", std::to_string(unopened) + " item(s) for " +
                                                     net::shortVlad(me.vladHex) + " could not be opened");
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
  msg::HeldSends::instance().start();
  auto read = msg::readMailbox(*node, folder, net::mailboxKey(me.vladHex));
  drain(c, me, folder, encrypt, read.items, false);
  msg::markRead(folder, read);
}

void msgCheckDirect(Call &c) {
  std::string folder;
  Bytes primary, encrypt;
  readDrainArgs(c, folder, primary, encrypt);
  PublicIdentity me = identity::requireIdentity(folder);
  auto items = peer::PeerNode::instance().storedFor(net::mailboxKey(me.vladHex));
  drain(c, me, folder, encrypt, items, true);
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
  onShutdown([] { msg::HeldSends::instance().shutdown(); });
  peer::PeerNode::instance().setEarlyCopyHandler([](const std::string &folder, const Bytes &data) {
    util::WorkerPool::instance().post([folder, data] { msg::openAhead(folder, data); });
  });
  registerOutboxFunctions();
  registerHandler(fn::msgCheck, msgCheck);
  registerHandler(fn::msgCheckDirect, msgCheckDirect);
  registerHandler(fn::msgSetPreviousEncryptKeys, msgSetPreviousEncryptKeys);
  registerHandler(fn::resolvedKeys, resolvedKeys);
  registerHandler(fn::msgDeliveryReceipt, msgDeliveryReceipt);
  registerHandler(fn::msgConfirmDelivery, msgConfirmDelivery);
}

} // namespace core
