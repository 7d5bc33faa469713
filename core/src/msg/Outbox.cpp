// The sending functions of the function table: sealing a message to a recipient's current keys,
// the outbox of sends no storing node has confirmed yet, the sealed items the application
// records before they leave, and the retry round that settles them.
#include "Handler.h"
#include "Modules.h"

#include "crypto/Crypto.h"
#include "msg/HeldSends.h"
#include "msg/Mailbox.h"
#include "msg/MailboxRead.h"
#include "msg/SendRecords.h"
#include "net/Connection.h"
#include "net/Resolver.h"
#include "util/Files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace core {

namespace {

using identity::PublicIdentity;
namespace crypto = core::crypto;

constexpr auto kFreshCache = std::chrono::minutes(10);
constexpr auto kSendTimeout = std::chrono::milliseconds(5000);
constexpr size_t kMaxContentType = 200;

// The recipient's current keys: a fresh cache entry, else the network, else an older cache entry
// the network confirmed within the mailbox lifetime. The recipient opens what is sealed to any
// key it retired within that lifetime; past it, a key the cache names may be one it no longer
// holds, and a message sealed to it would be stored and never read.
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
  if (cached && age < net::kMailboxLifetime)
    return *cached;
  if (cached)
    throw std::runtime_error("the keys of the recipient " + net::shortVlad(vlad) +
                             " could not be looked up again, and those known here are older than 7 days");
  if (out.found)
    throw std::runtime_error("the recipient " + net::shortVlad(vlad) +
                             " was found but its log failed verification");
  if (!out.complete)
    throw std::runtime_error("the lookup of the recipient " + net::shortVlad(vlad) +
                             " did not finish within " + std::to_string(net::kLookupTimeout.count() / 1000) +
                             " s");
  throw std::runtime_error("the recipient " + net::shortVlad(vlad) + " was not found on the network");
}

// ---- the outbox: sends no storing node has confirmed yet ------------------------------------
//
// A pending send keeps its sealed item in net/outbox/<item id> until a storing node confirms it
// or the network refuses it, and is put again, with the same bytes and value id, after a
// back-off: however many puts reach the network, the recipient sees one item id and takes it
// once.

constexpr auto kConfirmTimeout = std::chrono::milliseconds(3000);
constexpr auto kFirstRetry = std::chrono::seconds(5);
constexpr auto kLongestRetry = std::chrono::minutes(5);
// Attempts in one retry round: a round holds this module's thread, which drains wait for.
constexpr size_t kRoundItems = 256;
using OutboxItem = msg::SendRecord;

struct RetryState {
  std::chrono::steady_clock::time_point due{};
  std::chrono::seconds backOff = kFirstRetry;
  // The last attempt looked refused. Under load a lookup can end without the copy a storing
  // node took a moment before (a send refused at once then arrived), so an item is refused only
  // when two attempts in a row, a retry apart, find no stored copy. A retry apart is a time too:
  // retries of every item at once (after a reconnect) can follow each other within the moment a
  // storing node that has just restarted is not yet asked.
  bool refusedOnce = false;
  std::chrono::steady_clock::time_point refusedAt{};
};

struct Waiting {
  OutboxItem item;
  RetryState state;
};

std::mutex g_outboxMutex;
std::map<std::string, std::map<std::string, Waiting>> g_outbox; // folder -> item id -> waiting send
std::set<std::string> g_outboxRead;                             // folders whose outbox file was read

// The folder's waiting sends, read from its outbox once per process; the caller holds
// g_outboxMutex.
std::map<std::string, Waiting> &outboxOf(const std::string &folder) {
  auto &items = g_outbox[folder];
  if (g_outboxRead.insert(folder).second)
    for (auto &item : msg::readSendRecords(msg::outboxDir(folder))) {
      std::string id = item.itemId;
      items.emplace(id, Waiting{std::move(item), {}}); // due now
    }
  return items;
}

enum class Attempt { sent, pending, refused };

// One put of the item and the lookup that confirms it.
Attempt attemptSend(net::DhtNode &node, const OutboxItem &item) {
  auto value = std::make_shared<dht::Value>(net::kMailboxType, item.data, item.valueId);
  value->user_type = net::sendersMarkNow();
  auto key = net::mailboxKey(item.recipient);
  bool answered = node.put(key, value, kSendTimeout);
  // The put is over either way: what a node stored stays, and a retry puts it again.
  node.cancelPut(key, item.valueId);
  // This node still keeps its own copy of an answered put, and would hand it to whoever asks it
  // for the mailbox lifetime. Taken back first, so that the lookup below sees only what other
  // nodes hold (a node of OpenDHT as shipped keeps the very copy this one put), and so that a
  // send that does not end sent exists nowhere but in the outbox (a retry puts it again).
  node.withdraw(key, item.valueId);
  switch (node.findStored(key, item.valueId, kConfirmTimeout)) {
  case net::DhtNode::Held::stored:
    return Attempt::sent;
  case net::DhtNode::Held::absent:
    // Storing nodes answered the put and the lookup, and none keeps it: they refused it.
    return answered ? Attempt::refused : Attempt::pending;
  case net::DhtNode::Held::unknown:
    break;
  }
  return Attempt::pending;
}

std::string refusedText(const std::string &recipient) {
  return "the message was not delivered: the network refused it (the mailbox of " +
         net::shortVlad(recipient) + " is full)";
}

// ---- sealed first, put after: the application records a message before it leaves ---------
//
// msgSeal keeps the sealed item in net/outbox/<item id>.sealed, which no retry puts: the
// application records the message under its item id first, and msgSendSealed then moves the
// file to the outbox's own name before the put, so a put cut short by a crash is put again.
// Confirmed, the file becomes <item id>.sent for a minute, in case the process ends before the
// application wrote the answer. What an earlier process left is answered by the first retry
// round of each process (a .sealed file as not sent: it was never put; a .sent file as
// delivered) until the mailbox lifetime has passed; the application ignores ids it does not
// wait for.

constexpr const char *kSealedSuffix = ".sealed";
constexpr const char *kSentSuffix = ".sent";
constexpr auto kSentKept = std::chrono::minutes(1);

struct Leftover {
  std::string itemId;
  bool delivered;
};

std::map<std::string, std::map<std::string, OutboxItem>> g_sealed; // folder -> item id -> sealed item
std::set<std::string> g_leftoversRead; // folders whose files of earlier processes were read
std::map<std::string, std::vector<Leftover>> g_leftovers; // folder -> those not answered yet
// folder -> this process's .sent files, oldest first, with when they were confirmed
std::map<std::string, std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>>> g_sentHere;

std::string sealedPath(const std::string &folder, const std::string &itemId) {
  return files::join(msg::outboxDir(folder), itemId + kSealedSuffix);
}

std::string sentPath(const std::string &folder, const std::string &itemId) {
  return files::join(msg::outboxDir(folder), itemId + kSentSuffix);
}

// The .sealed and .sent files earlier processes left; those past the mailbox lifetime are
// removed instead, and so is a .sealed file whose item was moved to the outbox already (a crash
// between the two names): the outbox answers for it. The caller holds g_outboxMutex.
void readLeftovers(const std::string &folder) {
  if (!g_leftoversRead.insert(folder).second)
    return;
  std::error_code ec;
  std::filesystem::directory_iterator it(msg::outboxDir(folder), ec), end;
  std::vector<std::filesystem::path> paths;
  for (; !ec && it != end; it.increment(ec))
    paths.push_back(it->path());
  auto &out = g_leftovers[folder];
  const auto expired = std::filesystem::file_time_type::clock::now() - net::kMailboxLifetime;
  for (const auto &path : paths) {
    const std::string name = path.filename().string();
    const std::string id = name.substr(0, 32);
    const std::string suffix = name.size() > 32 ? name.substr(32) : std::string();
    if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos ||
        (suffix != kSealedSuffix && suffix != kSentSuffix))
      continue;
    std::error_code timeError;
    const auto written = std::filesystem::last_write_time(path, timeError);
    if ((!timeError && written < expired) ||
        (suffix == kSealedSuffix && files::exists(files::join(msg::outboxDir(folder), id)))) {
      files::removeFile(path.string());
      continue;
    }
    out.push_back(Leftover{id, suffix == kSentSuffix});
  }
}

// A confirmed item of msgSendSealed: its outbox file is kept a while under the .sent name. It
// has left, so nothing here may fail the send: a file that keeps its outbox name is put again
// by the next process, which the storing nodes answer as sent.
void keepAsSent(const std::string &folder, const std::string &itemId) {
  // No sync: a name the disk lost leaves the file in the outbox, which is put again and answered
  // as sent then.
  if (std::rename(files::join(msg::outboxDir(folder), itemId).c_str(), sentPath(folder, itemId).c_str()) != 0)
    return;
  std::lock_guard lock(g_outboxMutex);
  g_sentHere[folder].emplace_back(itemId, std::chrono::steady_clock::now());
}

// Removes this process's .sent files older than a minute. The caller holds g_outboxMutex.
void forgetSentBefore(const std::string &folder, std::chrono::steady_clock::time_point now) {
  auto &sent = g_sentHere[folder];
  while (!sent.empty() && now - sent.front().second > kSentKept) {
    files::removeFile(sentPath(folder, sent.front().first));
    sent.pop_front();
  }
}

// The sealed item of one message, not put yet.
OutboxItem sealFor(const std::string &folder, const std::string &recipientText,
                   const std::string &contentType, const std::string &body, const Bytes &primarySecret) {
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
  msg::HeldSends::instance().start();
  PublicIdentity to = recipientKeys(folder, recipient, *node);
  OutboxItem item;
  item.data = msg::sealMessage(me, primarySecret, to, contentType, body);
  if (item.data.size() > net::kMaxRecordBytes)
    throw std::runtime_error("message too large: sealed it is " + std::to_string(item.data.size()) +
                             " bytes, the limit is " + std::to_string(net::kMaxRecordBytes) + " bytes");
  item.itemId = msg::itemIdOf(item.data);
  item.recipient = recipient;
  Bytes idBytes = crypto::randomBytes(8);
  for (uint8_t b : idBytes)
    item.valueId = item.valueId << 8 | b;
  item.valueId |= 1; // never dht::Value::INVALID_ID
  item.firstTriedMs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::system_clock::now().time_since_epoch())
                                                .count());
  return item;
}

// The first put of an item. Empty when a storing node confirmed the message; the item id when
// it waits in the outbox. `inOutbox`: its outbox file is written already.
std::string sendItem(const std::string &folder, OutboxItem item, const std::string &contentType,
                     bool inOutbox) {
  std::string detail = "to " + net::shortVlad(item.recipient) + " (" + contentType + ", " +
                       std::to_string(item.data.size()) + " bytes)";
  bool refused = false;
  Attempt outcome = Attempt::pending;
  try {
    outcome = attemptSend(*net::Connection::instance().requireNode(), item);
  } catch (const std::exception &) {
    // Whatever the put reached, the item stays pending: a retry puts it again.
    if (!inOutbox)
      throw;
  }
  switch (outcome) {
  case Attempt::sent:
    if (inOutbox)
      keepAsSent(folder, item.itemId);
    net::Connection::instance().event("send", detail);
    msg::HeldSends::instance().add(folder, std::move(item), false);
    return {};
  case Attempt::refused:
    refused = true; // confirmed, or not, by the first retry
    break;
  case Attempt::pending:
    break;
  }
  // Kept before answering: a pending send survives a restart of this process.
  if (!inOutbox)
    msg::writeSendRecord(msg::outboxDir(folder), item);
  std::string id = item.itemId;
  {
    std::lock_guard lock(g_outboxMutex);
    outboxOf(folder)[id] = Waiting{std::move(item),
                                   {std::chrono::steady_clock::now() + kFirstRetry, kFirstRetry, refused,
                                    std::chrono::steady_clock::now()}};
  }
  net::Connection::instance().event("send", detail + " pending: no storing node confirmed it yet");
  return id;
}

std::string sendSealed(const std::string &folder, const std::string &recipientText,
                       const std::string &contentType, const std::string &body, const Bytes &primarySecret) {
  return sendItem(folder, sealFor(folder, recipientText, contentType, body, primarySecret), contentType,
                  false);
}

void msgSend(Call &c) {
  std::string folder = c.args.text();
  std::string recipient = c.args.text();
  std::string body = c.args.text();
  Bytes primary = c.args.bytes();
  c.args.expectEnd();
  WireWriter w;
  w.text(sendSealed(folder, recipient, msg::kDirectContentType, body, primary));
  c.reply.ok(w);
}

void sealedSend(Call &c) {
  std::string folder = c.args.text();
  std::string recipient = c.args.text();
  std::string contentType = c.args.text();
  std::string body = c.args.text();
  Bytes primary = c.args.bytes();
  c.args.expectEnd();
  WireWriter w;
  w.text(sendSealed(folder, recipient, contentType, body, primary));
  c.reply.ok(w);
}

void msgSeal(Call &c) {
  std::string folder = c.args.text();
  std::string recipient = c.args.text();
  std::string body = c.args.text();
  Bytes primary = c.args.bytes();
  c.args.expectEnd();
  OutboxItem item = sealFor(folder, recipient, msg::kDirectContentType, body, primary);
  {
    std::lock_guard lock(g_outboxMutex);
    readLeftovers(folder); // before this process's own files are there
  }
  msg::writeSendRecord(msg::outboxDir(folder), item, kSealedSuffix);
  std::string id = item.itemId;
  {
    std::lock_guard lock(g_outboxMutex);
    g_sealed[folder][id] = std::move(item);
  }
  WireWriter w;
  w.text(id);
  c.reply.ok(w);
}

std::optional<OutboxItem> takeSealed(const std::string &folder, const std::string &itemId) {
  std::lock_guard lock(g_outboxMutex);
  auto &items = g_sealed[folder];
  auto it = items.find(itemId);
  if (it == items.end())
    return std::nullopt;
  OutboxItem item = std::move(it->second);
  items.erase(it);
  return item;
}

void msgSendSealed(Call &c) {
  std::string folder = c.args.text();
  std::string itemId = c.args.text();
  c.args.expectEnd();
  identity::requireIdentity(folder);
  net::Connection::instance().requireNode();
  std::optional<OutboxItem> item = takeSealed(folder, itemId);
  if (!item)
    throw std::runtime_error("the message was not sent: no sealed message " + itemId + " waits here");
  try {
    files::renameDurably(sealedPath(folder, itemId), files::join(msg::outboxDir(folder), itemId));
  } catch (...) {
    std::lock_guard lock(g_outboxMutex);
    g_sealed[folder][itemId] = std::move(*item);
    throw;
  }
  WireWriter w;
  w.text(sendItem(folder, std::move(*item), msg::kDirectContentType, true));
  c.reply.ok(w);
}

// Puts again the outbox items that are due (all of them when everyDue is set: the network came
// back) and answers those that settled: delivered, or not with the reason. Items older than the
// mailbox lifetime are given up.
void msgRetryPending(Call &c) {
  std::string folder = c.args.text();
  bool all = c.args.flag();
  c.args.expectEnd();
  identity::requireIdentity(folder);
  auto node = net::Connection::instance().requireNode();
  msg::HeldSends::instance().start();
  if (all) {
    msg::HeldSends::instance().checkAllSoon(folder);
    msg::readWholeNext(folder); // what arrived meanwhile may sit in hours no check asked for
  }
  auto now = std::chrono::steady_clock::now();
  uint64_t nowMs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
  struct Update {
    std::string itemId;
    bool delivered;
    std::string error;
  };
  std::vector<Update> updates;
  {
    std::lock_guard lock(g_outboxMutex);
    readLeftovers(folder);
    for (const Leftover &left : std::exchange(g_leftovers[folder], {}))
      updates.push_back(left.delivered
                            ? Update{left.itemId, true, {}}
                            : Update{left.itemId, false,
                                     "the message was not sent: the program stopped before it went out"});
    forgetSentBefore(folder, now);
  }
  // After one put that stays unconfirmed the network is not taking them: the rest wait for the
  // next round, so a round keeps this module's thread for one attempt at most.
  bool stalled = false;
  std::vector<std::string> due;
  {
    std::lock_guard lock(g_outboxMutex);
    for (const auto &[id, waiting] : outboxOf(folder)) {
      // One that looked refused is tried again only once its refusal can be confirmed.
      const auto &st = waiting.state;
      if (st.refusedOnce && now - st.refusedAt < kFirstRetry)
        continue;
      if (all || st.due <= now)
        due.push_back(id);
    }
  }
  if (due.size() > kRoundItems)
    due.resize(kRoundItems);
  for (const auto &id : due) {
    if (stalled)
      break;
    OutboxItem item;
    bool refusedBefore = false;
    std::chrono::steady_clock::time_point refusedAt{};
    {
      std::lock_guard lock(g_outboxMutex);
      auto &items = outboxOf(folder);
      auto it = items.find(id);
      if (it == items.end())
        continue;
      item = it->second.item;
      refusedBefore = it->second.state.refusedOnce;
      refusedAt = it->second.state.refusedAt;
    }
    bool refusedNow = false;
    std::optional<Update> settled;
    if (nowMs - item.firstTriedMs >
        static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(net::kMailboxLifetime).count())) {
      node->withdraw(net::mailboxKey(item.recipient), item.valueId);
      settled =
          Update{item.itemId, false, "the message was not delivered: no storing node took it within 7 days"};
    } else {
      switch (attemptSend(*node, item)) {
      case Attempt::sent:
        settled = Update{item.itemId, true, {}};
        msg::HeldSends::instance().add(folder, item, true);
        break;
      case Attempt::refused:
        if (refusedBefore && std::chrono::steady_clock::now() - refusedAt >= kFirstRetry)
          settled = Update{item.itemId, false, refusedText(item.recipient)};
        else if (!refusedBefore)
          refusedAt = std::chrono::steady_clock::now();
        refusedNow = true;
        break;
      case Attempt::pending:
        stalled = true;
        break;
      }
    }
    std::lock_guard lock(g_outboxMutex);
    auto &items = outboxOf(folder);
    if (settled) {
      files::removeFile(files::join(msg::outboxDir(folder), item.itemId));
      items.erase(item.itemId);
      updates.push_back(std::move(*settled));
    } else if (auto it = items.find(item.itemId); it != items.end()) {
      auto &state = it->second.state;
      state.refusedOnce = refusedNow;
      state.refusedAt = refusedAt;
      state.due = std::chrono::steady_clock::now() + state.backOff;
      state.backOff = std::min<std::chrono::seconds>(state.backOff * 2, kLongestRetry);
    }
  }
  WireWriter w;
  w.length(updates.size());
  for (const auto &u : updates) {
    w.text(u.itemId);
    w.flag(u.delivered);
    w.text(u.error);
  }
  c.reply.ok(w);
}

} // namespace

void registerOutboxFunctions() {
  registerHandler(fn::msgSend, msgSend);
  registerHandler(fn::sealedSend, sealedSend);
  registerHandler(fn::msgRetryPending, msgRetryPending);
  registerHandler(fn::msgSeal, msgSeal);
  registerHandler(fn::msgSendSealed, msgSendSealed);
}

} // namespace core
