/*
 * Wraps an OpenDHT runner in calls that block up to a deadline, and decides which values from
 * other nodes this one stores. A blocking call registers a Waiter, gives it to the runner's
 * callbacks and sleeps on it; stop() cancels the registered waiters, so callers return early.
 * m_lifeMutex is held shared while the runner is used and exclusively by stop(), which destroys
 * it; the sleeping is done outside that lock. start() registers the value types: a store policy
 * judges a value under a new id, an edit policy one that would replace a stored value.
 */
#include "net/DhtNode.h"

#include "identity/IdentityStore.h"
#include "net/Multiaddr.h"
#include "net/UdpSocket.h"

#include <arpa/inet.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>

namespace core::net {

// The meeting point of one operation and its caller. Callbacks hold it by shared_ptr, so one that
// fires after the caller has timed out still writes to live memory. The mutex guards all the
// fields.
struct DhtNode::Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  bool cancelled = false;
  std::vector<std::shared_ptr<dht::Value>> values;
  std::chrono::steady_clock::time_point firstValue{};

  void finish(bool success) {
    std::lock_guard lock(m);
    // The first result stands; a later call changes nothing.
    if (done)
      return;
    done = true;
    ok = success;
    cv.notify_all();
  }
  // False on timeout or cancellation.
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m);
    cv.wait_for(lock, timeout, [&] { return done || cancelled; });
    return done && !cancelled;
  }
  // As wait, but also ends `settle` after the first values came in: a node that vanished
  // keeps a lookup open until it times out, while the live ones answered long before.
  bool waitSettled(std::chrono::milliseconds timeout, std::chrono::milliseconds settle) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(m);
    for (;;) {
      if (done || cancelled)
        return done && !cancelled;
      // With a timeout of 5000 ms, a settle time of 400 ms and first values at 120 ms, the wait
      // ends at 520 ms. Values that arrive at 4900 ms get just the 100 ms that are left.
      auto until = deadline;
      if (!values.empty())
        until = std::min(deadline, firstValue + settle);
      // Values in hand count as success even if the lookup itself has not finished. The loop also
      // absorbs spurious wakeups, because the limit is worked out again on each turn.
      if (std::chrono::steady_clock::now() >= until)
        return !values.empty() && !cancelled;
      cv.wait_until(lock, until);
    }
  }
};

namespace {

// What this node accepted into mailboxes within the mailbox lifetime, so that it refuses past
// its quota before OpenDHT's own limits would drop older items to make room.
struct MailboxQuota {
  std::mutex m;
  std::map<dht::InfoHash, std::deque<std::chrono::steady_clock::time_point>> accepted;
  size_t total = 0;

  bool admit(const dht::InfoHash &key) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(m);
    auto &times = accepted[key];
    // Times are appended in order, so the oldest is in front and the loop can stop at the first
    // one still within the lifetime.
    while (!times.empty() && now - times.front() > kMailboxLifetime) {
      times.pop_front();
      --total;
    }
    // A refused item is not recorded, so repeated attempts do not prolong the refusal. With a
    // limit of three per key, a fourth item gets in as soon as the oldest of the three has
    // expired.
    if (times.size() >= mailboxItemsPerKey() || total >= kMailboxItemsPerNode)
      return false;
    times.push_back(now);
    ++total;
    return true;
  }
};

bool mailboxStorePolicy(const dht::InfoHash &key, std::shared_ptr<dht::Value> &v,
                        const std::function<void(const dht::InfoHash &, const Bytes &)> &hook,
                        MailboxQuota &quota) {
  if (!v || v->data.size() > kMaxRecordBytes)
    return false;
  auto env = decodeEnvelope(v->data);
  // The quota comes last because admit() counts the item: a value that cannot be decoded or lies
  // under the wrong key must not use up room.
  if (!env || mailboxKey(env->recipientVlad) != key || !quota.admit(key))
    return false;
  // Kept with our mark: a listening recipient knows this copy is no sender's own.
  auto stored = std::make_shared<dht::Value>(v->type, v->data, v->id);
  stored->user_type = storedMarkOf(v->user_type, v->id);
  // The runner stores what v points to on return. Replacing the pointer leaves the sender's object
  // unchanged, and the hook sees data that has passed the checks.
  v = std::move(stored);
  if (hook)
    hook(key, v->data);
  return true;
}

bool identityStorePolicy(const dht::InfoHash &key, const std::shared_ptr<dht::Value> &v) {
  if (!v || v->data.size() > kMaxRecordBytes)
    return false;
  auto rec = decodeIdentityRecord(v->data);
  // Structure and key only: readers verify the log, so a tampered one is seen as such.
  return rec && identityKey(rec->vladHex) == key;
}

// A record under a fixed id is replaced only by one that verifies and is not older.
uint64_t identityRank(const dht::InfoHash &key, const std::shared_ptr<dht::Value> &v) {
  auto rec = v ? decodeIdentityRecord(v->data) : std::nullopt;
  if (!rec || identityKey(rec->vladHex) != key)
    return 0;
  // One is added so that 0 can mean "not valid". A log with head 0 ranks 1, and a stored record
  // that does not verify ranks 0 and gives way to any that does.
  auto id = identity::verifyLog(rec->vladHex, rec->logBytes);
  return id ? id->headSeq + 1 : 0;
}

bool fullPeerStorePolicy(const dht::InfoHash &key, const std::shared_ptr<dht::Value> &v) {
  if (!v || v->data.size() > kMaxRecordBytes)
    return false;
  auto rec = decodeFullPeerRecord(v->data);
  return rec && fullPeerKey(rec->vladHex) == key;
}

// Ranks by time of issue, again shifted by one to keep 0 for a record that does not decode, lies
// under the wrong key or has a log that fails to verify.
uint64_t fullPeerRank(const dht::InfoHash &key, const std::shared_ptr<dht::Value> &v) {
  auto rec = v ? decodeFullPeerRecord(v->data) : std::nullopt;
  if (!rec || fullPeerKey(rec->vladHex) != key || !identity::verifyLog(rec->vladHex, rec->logBytes))
    return 0;
  return rec->issuedAtMs + 1;
}

// Storing nodes cannot check the signature without a lookup of their own; they keep well-formed
// small records under the right key and the newest one per VLAD. Readers verify.
bool presenceStorePolicy(const dht::InfoHash &key, const std::shared_ptr<dht::Value> &v) {
  if (!v || v->data.size() > 1024)
    return false;
  auto rec = decodePresenceRecord(v->data);
  return rec && rec->signature.size() == 64 && presenceKey(rec->vladHex) == key;
}

// No signature is checked here, so the rank says which record claims to be newer, not which is
// genuine. An equal rank passes the edit policy, so the same record can be announced again.
uint64_t presenceRank(const dht::InfoHash &key, const std::shared_ptr<dht::Value> &v) {
  auto rec = v ? decodePresenceRecord(v->data) : std::nullopt;
  if (!rec || presenceKey(rec->vladHex) != key)
    return 0;
  return rec->issuedAtMs + 1;
}

} // namespace

// Text of the address without its port. The buffer starts zeroed, so a family other than IPv4 or
// IPv6 gives an empty string. Dials and peers are compared by this text, so both must come from
// here.
std::string numericHost(const dht::SockAddr &addr) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (addr.getFamily() == AF_INET)
    inet_ntop(AF_INET, &addr.getIPv4().sin_addr, buf, sizeof(buf));
  else if (addr.getFamily() == AF_INET6)
    inet_ntop(AF_INET6, &addr.getIPv6().sin6_addr, buf, sizeof(buf));
  return buf;
}

// Builds the socket, runs the node on it and registers the value types before handing it out.
// Throws SocketError when the bind host is not a numeric address; names are not looked up.
std::shared_ptr<DhtNode> DhtNode::start(const NodeOptions &options) {
  dht::SockAddr bind4, bind6;
  if (options.bindHost.empty() || options.bindHost == "0.0.0.0") {
    bind4.setFamily(AF_INET);
    bind4.setAny();
    bind4.setPort(options.port);
    bind6.setFamily(AF_INET6);
    bind6.setAny();
    bind6.setPort(options.port);
  } else if (options.bindHost == "::") {
    bind6.setFamily(AF_INET6);
    bind6.setAny();
    bind6.setPort(options.port);
  } else {
    in_addr a4{};
    in6_addr a6{};
    if (inet_pton(AF_INET, options.bindHost.c_str(), &a4) == 1) {
      bind4.setFamily(AF_INET);
      bind4.getIPv4().sin_addr = a4;
      bind4.setPort(options.port);
    } else if (inet_pton(AF_INET6, options.bindHost.c_str(), &a6) == 1) {
      bind6.setFamily(AF_INET6);
      bind6.getIPv6().sin6_addr = a6;
      bind6.setPort(options.port);
    } else {
      throw SocketError("\"" + options.bindHost + "\" is not an IP address to listen on");
    }
  }
  // Made before the runner, so an exception from it leaves no running node behind.
  auto sock = std::make_unique<UdpSocket>(bind4, bind6);

  std::shared_ptr<DhtNode> node(new DhtNode());
  dht::DhtRunner::Config config;
  config.dht_config.node_config.network = kNetworkId;
  // Many of our nodes may share one address (several on loopback, or behind one NAT).
  config.dht_config.node_config.max_req_per_sec = -1;
  config.dht_config.node_config.max_peer_req_per_sec = -1;
  config.dht_config.node_config.public_stable = options.fullPeer;
  config.dht_config.node_config.maintain_storage = options.fullPeer;
  // Room for every mailbox at its quota; our policy refuses before OpenDHT would drop items.
  config.dht_config.node_config.max_store_size = static_cast<ssize_t>(kNodeStoreBytes);
  // The runner drives itself on its own thread; otherwise the caller would have to call its loop
  // regularly.
  config.threaded = true;
  dht::DhtRunner::Context context;
  context.sock = std::move(sock);
  node->m_runner = std::make_unique<dht::DhtRunner>();

  node->m_runner->run(config, std::move(context));
  // Types need the running node; nobody knows this node before it bootstraps, so nothing
  // arrives in between.
  auto hook = options.onMailboxStored;
  // Shared with the mailbox policy's closure, so the quota belongs to this one node and lives as
  // long as the registered type.
  auto quota = std::make_shared<MailboxQuota>();
  node->m_runner->registerType(dht::ValueType(
      kIdentityType, "tallowmark.identity", kIdentityLifetime,
      [](dht::InfoHash key, std::shared_ptr<dht::Value> &v, const dht::InfoHash &, const dht::SockAddr &) {
        return identityStorePolicy(key, v);
      },
      [](dht::InfoHash key, const std::shared_ptr<dht::Value> &old, std::shared_ptr<dht::Value> &v,
         const dht::InfoHash &, const dht::SockAddr &) {
        uint64_t rank = identityRank(key, v);
        // The rank does not look at size, so the store policy is asked as well. With a stored head
        // of 3, a new head of 3 or 4 is accepted and a head of 2 is refused.
        return identityStorePolicy(key, v) && rank > 0 && rank >= identityRank(key, old);
      }));
  node->m_runner->registerType(dht::ValueType(
      kMailboxType, "tallowmark.mailbox", kMailboxLifetime,
      [hook, quota](dht::InfoHash key, std::shared_ptr<dht::Value> &v, const dht::InfoHash &,
                    const dht::SockAddr &) { return mailboxStorePolicy(key, v, hook, *quota); }));
  node->m_runner->registerType(dht::ValueType(
      kFullPeerType, "tallowmark.fullpeer", kFullPeerLifetime,
      [](dht::InfoHash key, std::shared_ptr<dht::Value> &v, const dht::InfoHash &, const dht::SockAddr &) {
        return fullPeerStorePolicy(key, v);
      },
      [](dht::InfoHash key, const std::shared_ptr<dht::Value> &old, std::shared_ptr<dht::Value> &v,
         const dht::InfoHash &, const dht::SockAddr &) {
        uint64_t rank = fullPeerRank(key, v);
        return fullPeerStorePolicy(key, v) && rank > 0 && rank >= fullPeerRank(key, old);
      }));
  node->m_runner->registerType(dht::ValueType(
      kPresenceType, "tallowmark.presence", presenceLifetime(),
      [](dht::InfoHash key, std::shared_ptr<dht::Value> &v, const dht::InfoHash &, const dht::SockAddr &) {
        return presenceStorePolicy(key, v);
      },
      [](dht::InfoHash key, const std::shared_ptr<dht::Value> &old, std::shared_ptr<dht::Value> &v,
         const dht::InfoHash &, const dht::SockAddr &) {
        uint64_t rank = presenceRank(key, v);
        return presenceStorePolicy(key, v) && rank > 0 && rank >= presenceRank(key, old);
      }));
  // Refuses every store: this type serves withdraw(), whose marker other nodes running this code
  // should not keep.
  node->m_runner->registerType(
      dht::ValueType(kWithdrawnType, "tallowmark.withdrawn", kWithdrawnLifetime,
                     [](dht::InfoHash, std::shared_ptr<dht::Value> &, const dht::InfoHash &,
                        const dht::SockAddr &) { return false; }));
  // Id and port are copied here so that they can still be read after stop() has destroyed the
  // runner. The port is asked for because a requested port of 0 lets the system choose one; IPv6
  // is used when no IPv4 port is bound.
  node->m_nodeId = node->m_runner->getNodeId().toString();
  node->m_port = node->m_runner->getBoundPort(AF_INET);
  if (node->m_port == 0)
    node->m_port = node->m_runner->getBoundPort(AF_INET6);
  return node;
}

DhtNode::~DhtNode() {
  stop();
}

// The list holds weak pointers, so it does not prolong a finished call. Expired entries are
// dropped on each call, which keeps it from growing with the number of operations.
std::shared_ptr<DhtNode::Waiter> DhtNode::newWaiter() {
  auto w = std::make_shared<Waiter>();
  std::lock_guard lock(m_waitersMutex);
  std::erase_if(m_waiters, [](const std::weak_ptr<Waiter> &p) { return p.expired(); });
  m_waiters.push_back(w);
  return w;
}

// On a stopped node the callback is never called, so a caller must not wait for it without a limit
// of its own.
void DhtNode::bootstrap(const dht::SockAddr &addr, std::function<void(bool)> answered) {
  std::shared_lock life(m_lifeMutex);
  if (m_stopped)
    return;
  m_runner->bootstrap(addr, [answered = std::move(answered)](bool ok) {
    if (answered)
      answered(ok);
  });
}

// OpenDHT keeps a host given in this form and tries it again when the node is disconnected; the
// overload above for a socket address reports the answer instead.
void DhtNode::keepBootstrap(const std::string &host, uint16_t port) {
  std::shared_lock life(m_lifeMutex);
  if (!m_stopped)
    m_runner->bootstrap(host, std::to_string(port));
}

size_t DhtNode::goodNodes() const {
  std::shared_lock life(m_lifeMutex);
  if (m_stopped)
    return 0;
  return m_runner->getNodesStats(AF_INET).good_nodes + m_runner->getNodesStats(AF_INET6).good_nodes;
}

GetResult DhtNode::get(const dht::InfoHash &key, dht::ValueType::Id type, std::chrono::milliseconds timeout,
                       dht::Where where) {
  // One filter gives exactly one result, also on a stopped node, so front() is valid.
  return getAll(key, type, {std::move(where)}, timeout).front();
}

// Starts one lookup per filter at once and returns the results in the order of the filters. On a
// stopped node it returns as many empty results, so callers can index them either way.
std::vector<GetResult> DhtNode::getAll(const dht::InfoHash &key, dht::ValueType::Id type,
                                       const std::vector<dht::Where> &wheres,
                                       std::chrono::milliseconds timeout) {
  std::vector<std::shared_ptr<Waiter>> waiters;
  waiters.reserve(wheres.size());
  {
    // Released before the waiting starts. Held any longer, it would make stop() wait for the
    // lookups it is meant to cancel.
    std::shared_lock life(m_lifeMutex);
    if (m_stopped)
      return std::vector<GetResult>(wheres.size());
    for (const auto &where : wheres) {
      auto w = newWaiter();
      waiters.push_back(w);
      m_runner->get(
          key,
          [w](const std::vector<std::shared_ptr<dht::Value>> &values) {
            std::lock_guard lock(w->m);
            // Marks the start of the settle time, so it must be set before the values are added
            // and by the first batch that is not empty.
            if (w->values.empty() && !values.empty())
              w->firstValue = std::chrono::steady_clock::now();
            w->values.insert(w->values.end(), values.begin(), values.end());
            w->cv.notify_all();
            return true;
          },
          [w](bool ok) { w->finish(ok); }, [type](const dht::Value &v) { return v.type == type; }, where);
    }
  }
  // One deadline for all: each wait takes what is left of it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<GetResult> results(wheres.size());
  for (size_t i = 0; i < waiters.size(); ++i) {
    // If the first wait used 3000 of 5000 ms, the second gets 2000. Once the time is used up, a
    // zero wait still picks up values that have already arrived.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    results[i].complete =
        waiters[i]->waitSettled(std::max(left, std::chrono::milliseconds(0)), std::chrono::milliseconds(400));
    std::lock_guard lock(waiters[i]->m);
    // Copied under the lock, because a lookup that was left to settle may still be adding values.
    results[i].values = waiters[i]->values;
  }
  return results;
}

// Runs one lookup per id and gathers the values into one result. After a timeout it still returns
// those found so far, with complete left false.
GetResult DhtNode::getEach(const dht::InfoHash &key, dht::ValueType::Id type,
                           const std::vector<dht::Value::Id> &ids, std::chrono::milliseconds timeout) {
  struct Each {
    std::mutex m;
    std::condition_variable cv;
    size_t left = 0;
    bool allOk = true;
    std::vector<std::shared_ptr<dht::Value>> values;
  };
  auto each = std::make_shared<Each>();
  each->left = ids.size();
  // A waiter of its own, so that stop() ends the wait too.
  auto w = newWaiter();
  {
    std::shared_lock life(m_lifeMutex);
    if (m_stopped)
      return {};
    for (dht::Value::Id id : ids)
      m_runner->get(
          key,
          [each](const std::vector<std::shared_ptr<dht::Value>> &values) {
            std::lock_guard lock(each->m);
            each->values.insert(each->values.end(), values.begin(), values.end());
            return true;
          },
          [each, w](bool ok) {
            // Each lookup counts down once, and the last one wakes the caller. For three ids of
            // which one fails, left goes 2, 1, 0 and finish(false) is called. An id listed twice
            // has two lookups, so the count still works out.
            std::lock_guard lock(each->m);
            each->allOk = each->allOk && ok;
            if (--each->left == 0)
              w->finish(each->allOk);
          },
          [type, id](const dht::Value &v) { return v.type == type && v.id == id; }, dht::Where().id(id));
  }
  GetResult result;
  // With no ids there is no callback to call finish(), so the wait must be skipped.
  result.complete = ids.empty() || (w->wait(timeout) && w->ok);
  std::lock_guard lock(each->m);
  result.values = each->values;
  return result;
}

// True only when the runner reports success in time. A timeout does not take the put back: it may
// still succeed later, and a permanent one goes on being announced until cancelPut().
bool DhtNode::put(const dht::InfoHash &key, std::shared_ptr<dht::Value> value,
                  std::chrono::milliseconds timeout, bool permanent) {
  auto w = newWaiter();
  {
    std::shared_lock life(m_lifeMutex);
    if (m_stopped)
      return false;
    m_runner->put(
        key, std::move(value), [w](bool ok) { w->finish(ok); }, dht::time_point::max(), permanent);
  }
  if (!w->wait(timeout))
    return false;
  std::lock_guard lock(w->m);
  return w->ok;
}

DhtNode::Held DhtNode::findStored(const dht::InfoHash &key, dht::Value::Id id,
                                  std::chrono::milliseconds timeout) {
  // A lookup made just after a put can end, answered, without a request to the node that has
  // just taken the put: on a loaded machine OpenDHT's log showed none sent to it in about one
  // lookup of sixty. That node's copy then looks absent, and a message it hands out would
  // end "not sent". A second lookup asks it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both lookups share the deadline: if the first takes 200 of 3000 ms, the second has 2800. Only
  // "absent" is asked again; a found copy is proof, and "unknown" is returned as it is.
  const Held first = lookUpStored(key, id, deadline);
  return first == Held::absent ? lookUpStored(key, id, deadline) : first;
}

DhtNode::Held DhtNode::lookUpStored(const dht::InfoHash &key, dht::Value::Id id,
                                    std::chrono::steady_clock::time_point deadline) {
  auto w = newWaiter();
  {
    std::shared_lock life(m_lifeMutex);
    if (m_stopped)
      return Held::unknown;
    m_runner->get(
        key,
        [w](const std::vector<std::shared_ptr<dht::Value>> &values) {
          std::lock_guard lock(w->m);
          for (const auto &v : values) {
            w->values.push_back(v);
            w->cv.notify_all();
          }
          // Returning false ends the lookup, since one copy is enough.
          return w->values.empty();
        },
        [w](bool ok) { w->finish(ok); },
        [id](const dht::Value &v) { return v.type == kMailboxType && v.id == id; }, dht::Where().id(id));
  }
  std::unique_lock lock(w->m);
  w->cv.wait_until(lock, deadline, [&] { return w->done || w->cancelled || !w->values.empty(); });
  // A copy that was found counts even if the node is being stopped. Absence needs a lookup that
  // finished successfully; a timeout, a cancellation or a failure proves nothing and gives
  // "unknown".
  if (!w->values.empty())
    return Held::stored;
  return w->done && !w->cancelled && w->ok ? Held::absent : Held::unknown;
}

// The outcome is not reported, and on a stopped node the value is dropped silently.
void DhtNode::putAsync(const dht::InfoHash &key, std::shared_ptr<dht::Value> value) {
  std::shared_lock life(m_lifeMutex);
  if (!m_stopped)
    m_runner->put(key, std::move(value), dht::DoneCallbackSimple{});
}

// Ends this node's own announcing. Copies that other nodes already hold stay there until they
// expire.
void DhtNode::cancelPut(const dht::InfoHash &key, dht::Value::Id id) {
  std::shared_lock life(m_lifeMutex);
  if (!m_stopped)
    m_runner->cancelPut(key, id);
}

void DhtNode::withdraw(const dht::InfoHash &key, dht::Value::Id id) {
  std::shared_lock life(m_lifeMutex);
  if (m_stopped)
    return;
  // Both go to the node's queue of operations in this order, so the marker's announce is
  // normally cancelled before it is sent.
  m_runner->put(key, std::make_shared<dht::Value>(kWithdrawnType, Bytes{}, id), dht::DoneCallbackSimple{});
  m_runner->cancelPut(key, id);
}

// No token is kept, so a listener cannot be cancelled singly and lasts until the node stops. The
// callback must therefore own, or keep alive, all it uses.
void DhtNode::listen(const dht::InfoHash &key, dht::ValueType::Id type,
                     std::function<void(const std::vector<std::shared_ptr<dht::Value>> &)> onValues) {
  std::shared_lock life(m_lifeMutex);
  if (m_stopped)
    return;
  m_runner->listen(
      key,
      [onValues = std::move(onValues)](const std::vector<std::shared_ptr<dht::Value>> &values, bool expired) {
        // Expiry notices carry values that are going away; passed on, they would look like new
        // arrivals. Returning true keeps the listener active.
        if (!expired)
          onValues(values);
        return true;
      },
      [type](const dht::Value &v) { return v.type == type; });
}

std::string DhtNode::nodeId() const {
  return m_nodeId;
}
uint16_t DhtNode::boundPort() const {
  return m_port;
}

std::vector<PeerEntry> DhtNode::peers() const {
  std::vector<dht::NodeExport> nodes;
  {
    std::shared_lock life(m_lifeMutex);
    if (m_stopped)
      return {};
    // Only the export needs the runner; the texts are built after the lock is released.
    nodes = m_runner->exportNodes();
  }
  std::vector<PeerEntry> out;
  for (const auto &n : nodes) {
    dht::SockAddr addr(n.ss, n.sslen);
    PeerEntry e;
    e.nodeId = n.id.toString();
    e.numericHost = numericHost(addr);
    e.port = addr.getPort();
    e.address = formatMultiaddr(e.numericHost, e.port);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<std::string> DhtNode::publicAddresses() const {
  std::shared_lock life(m_lifeMutex);
  if (m_stopped)
    return {};
  std::vector<std::string> out;
  // An address reported without a port gets the bound one: with port 0 and a bound port of 4222,
  // the result names 4222.
  for (const auto &a : m_runner->getPublicAddress())
    out.push_back(formatMultiaddr(numericHost(a), a.getPort() ? a.getPort() : m_port));
  return out;
}

bool DhtNode::stopped() const {
  std::shared_lock life(m_lifeMutex);
  return m_stopped;
}

// May be called repeatedly, as the destructor does after an explicit stop; later calls return at
// once. The exclusive lock waits for calls that are using the runner, and the flag turns away
// those that follow.
void DhtNode::stop() {
  std::unique_lock life(m_lifeMutex);
  if (m_stopped)
    return;
  m_stopped = true;
  {
    std::lock_guard lock(m_waitersMutex);
    // Waiters are cancelled before the join, so blocked callers return without waiting for the
    // runner to wind down.
    for (auto &p : m_waiters)
      if (auto w = p.lock()) {
        std::lock_guard wl(w->m);
        w->cancelled = true;
        w->cv.notify_all();
      }
    m_waiters.clear();
  }
  if (m_runner) {
    // The threads must have ended before the runner is destroyed, because they use it.
    m_runner->join();
    m_runner.reset();
  }
}

} // namespace core::net
