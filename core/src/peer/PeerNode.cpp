/*
 * Runs the full peer: it starts and stops a DHT node, holds the mailbox items the node stores, and
 * reports changes as events. Node callbacks only append to m_intake; the worker thread, or
 * storedFor() when it gets there first, moves those items through takeIn() into m_stored. Events
 * wait in m_events until the worker sends them to the sinks. m_intakeMutex guards the intake, the
 * wake flag and the early-copy handler, m_mutex the rest of the shared state. m_intakeMutex may be
 * taken while m_mutex is held, never the other way round, or the two can deadlock.
 */
#include "peer/PeerNode.h"

#include "crypto/Crypto.h"
#include "msg/Mailbox.h"
#include "msg/SeenSet.h"
#include "net/Connection.h"
#include "net/Multiaddr.h"
#include "net/Resolver.h"
#include "net/UdpSocket.h"

#include <stdexcept>

namespace core::peer {

namespace {
using Clock = std::chrono::steady_clock;
namespace crypto = core::crypto;

// The refresh must stay well below the maximum age: a record issued at minute 0 gets new puts at
// about 4, 8 and 12, so two of them may fail before readers reject it at 15.
constexpr auto kRecordRefresh = std::chrono::minutes(4);
constexpr auto kRecordMaxAge = std::chrono::minutes(15);
constexpr auto kStartWait = std::chrono::milliseconds(1500);

uint64_t nowMs() {
  // Other machines compare this time with their own, so it comes from the system clock; a steady
  // clock has no common starting point.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}
} // namespace

PeerNode &PeerNode::instance() {
  // Never deleted: at process exit a destructor would find the worker thread perhaps still
  // running, and destroying a joinable std::thread terminates the program.
  static PeerNode *p = new PeerNode();
  return *p;
}

// Callers hold m_mutex, which guards m_events. The wake at the end takes m_intakeMutex inside it.
void PeerNode::queueEvent(EventKind kind, std::string logId, std::string text1, std::string text2) {
  // A burst of stored items for one identity is one event: its receiver drains everything the
  // peer holds for it anyway, so a waiting event for the same log id already covers this one.
  if (kind == EventKind::MessageStored) {
    for (auto &e : m_events)
      if (e.kind == EventKind::MessageStored && e.logId == logId) {
        // The waiting event keeps its place and now names the latest item. No wake is needed, as
        // queueing it already asked for one.
        e.text1 = std::move(text1);
        return;
      }
  }
  // A full queue with three MessageStored events shrinks to five entries: Lagged, those three in
  // their old order, and the new one. Waiting events of other kinds are lost.
  if (m_events.size() >= kMaxQueuedEvents) {
    // Dropped, but never a stored message silently: one event per identity survives the lag.
    std::deque<Event> stored;
    for (auto &e : m_events)
      if (e.kind == EventKind::MessageStored)
        stored.push_back(std::move(e));
    m_events.clear();
    m_events.push_back({EventKind::Lagged, {}, "events were dropped", {}});
    for (auto &e : stored)
      m_events.push_back(std::move(e));
  }
  m_events.push_back({kind, std::move(logId), std::move(text1), std::move(text2)});
  wakeWorker();
}

void PeerNode::wakeWorker() {
  {
    // The flag is set under the mutex the worker waits with. A bare notify sent while the worker
    // is busy would be lost; the flag is still there when it next checks.
    std::lock_guard lock(m_intakeMutex);
    m_wakeAsked = true;
  }
  m_wake.notify_all();
}

void PeerNode::ensureWorker() {
  std::lock_guard lock(m_mutex);
  // After shutdown() has moved the thread out, m_worker is no longer joinable, so m_closed is what
  // prevents a second worker.
  if (!m_worker.joinable() && !m_closed)
    m_worker = std::thread([this] { workerLoop(); });
}

std::shared_ptr<net::DhtNode> PeerNode::node() {
  std::lock_guard lock(m_mutex);
  return m_node;
}

// Reads m_hasBootstrap, so callers hold m_mutex.
std::string PeerNode::modeOf(const std::shared_ptr<net::DhtNode> &node) {
  if (node->connected())
    return "Connected";
  return m_hasBootstrap ? "Bootstrapping" : "LocalOnly";
}

NodeInfo PeerNode::info() {
  std::lock_guard lock(m_mutex);
  NodeInfo i;
  i.lastError = m_lastError;
  if (!m_node)
    return i;
  i.running = true;
  i.peerId = m_node->nodeId();
  i.mode = m_mode;
  i.listenHost = m_listenHost;
  i.listenPort = m_node->boundPort();
  i.connectedPeers = static_cast<uint32_t>(m_node->goodNodes());
  i.externalAddrs = m_node->publicAddresses();
  return i;
}

void PeerNode::takeIn(const dht::InfoHash &key, const Bytes &data) {
  auto env = net::decodeEnvelope(data);
  // An item counts only under the mailbox key of the recipient it names; one put under another key
  // is dropped.
  if (!env || net::mailboxKey(env->recipientVlad) != key)
    return;
  std::string id = msg::itemIdOf(data);
  std::string folder;
  bool own = false;
  {
    // A quick look before the SeenSet is asked, which happens without the lock.
    std::lock_guard lock(m_mutex);
    if (m_stored[key].count(id))
      return;
    own = m_identity && m_identity->vladHex == env->recipientVlad;
    folder = m_folder;
  }
  if (own) {
    try {
      if (msg::SeenSet::forFolder(folder)->contains(id))
        return; // drained before; nothing new to report
    } catch (const std::exception &) {
    }
  }
  // The lock was released in between, so another thread may have stored the same item; emplace
  // then reports false and no second event is queued.
  std::lock_guard lock(m_mutex);
  auto &items = m_stored[key];
  if (!items.emplace(id, data).second)
    return;
  m_storedOrder.emplace_back(key, id);
  // The oldest arrivals go first, whichever mailbox they belong to. The front pair is copied
  // before the pop because its key and id are still needed.
  while (m_storedOrder.size() > kMaxStoredItems) {
    auto [k, old] = m_storedOrder.front();
    m_storedOrder.pop_front();
    auto it = m_stored.find(k);
    if (it != m_stored.end()) {
      it->second.erase(old);
      if (it->second.empty())
        m_stored.erase(it);
    }
  }
  queueEvent(EventKind::MessageStored, identity::logIdForVlad(env->recipientVlad), id);
}

std::vector<Bytes> PeerNode::storedFor(const dht::InfoHash &mailbox) {
  std::vector<std::pair<dht::InfoHash, Bytes>> in;
  {
    // Takes in what the worker has not reached yet, so the caller also sees items that arrived a
    // moment ago. The swap keeps m_intakeMutex free while they are decoded.
    std::lock_guard lock(m_intakeMutex);
    in.swap(m_intake);
  }
  for (auto &[k, d] : in)
    takeIn(k, d);
  std::lock_guard lock(m_mutex);
  std::vector<Bytes> out;
  auto it = m_stored.find(mailbox);
  if (it != m_stored.end())
    for (const auto &[id, data] : it->second)
      out.push_back(data);
  return out;
}

// Unknown ids are ignored. A forgotten item counts as new if another copy arrives, unless it is
// for our own identity and its SeenSet holds it.
void PeerNode::forget(const dht::InfoHash &mailbox, const std::vector<std::string> &itemIds) {
  std::lock_guard lock(m_mutex);
  auto it = m_stored.find(mailbox);
  if (it == m_stored.end())
    return;
  for (const auto &id : itemIds)
    it->second.erase(id);
}

NodeInfo PeerNode::start(const std::string &folder, const std::string &listenHost, uint16_t port,
                         const std::vector<std::string> &bootstrap) {
  {
    std::lock_guard lock(m_mutex);
    // Starting again with the same folder is no error: it returns the running node's state and
    // ignores the other arguments.
    if (m_closed)
      throw std::runtime_error("the core is shutting down");
    if (m_node) {
      if (folder != m_folder)
        throw std::runtime_error("the full peer already runs for another identity; stop it first");
    }
  }
  if (node())
    return info();
  // A folder that holds no identity yet (a fresh installation's) serves like no folder: it
  // relays and stores for others, and keeps no mailbox of its own.
  std::optional<identity::PublicIdentity> id;
  if (!folder.empty())
    id = identity::loadIdentity(folder);

  std::vector<dht::SockAddr> socks;
  std::string addrError;
  size_t given = 0;
  for (const auto &entry : bootstrap)
    for (const auto &text : net::splitAddressList(entry)) {
      ++given;
      try {
        auto m = net::parseMultiaddr(text);
        auto found = dht::SockAddr::resolve(m.host, std::to_string(m.port));
        if (found.empty())
          throw std::runtime_error("cannot resolve the bootstrap address \"" + text + "\"");
        socks.insert(socks.end(), found.begin(), found.end());
      } catch (const std::exception &e) {
        if (addrError.empty())
          addrError = e.what();
      }
    }
  // One usable address is enough. If two of three entries fail, the node starts and the first
  // failure shows up as lastError; if all fail, start throws it. An empty list is valid and gives
  // a node without bootstrap.
  if (given > 0 && socks.empty())
    throw std::runtime_error(addrError);

  std::string host = listenHost.empty() ? "0.0.0.0" : listenHost;
  net::NodeOptions opt;
  opt.bindHost = host;
  opt.port = port;
  opt.fullPeer = true;
  // Touches only the intake and leaves the decoding to takeIn(). It stays clear of m_mutex, which
  // info() holds while it calls into the node.
  opt.onMailboxStored = [this](const dht::InfoHash &key, const Bytes &data) {
    {
      std::lock_guard lock(m_intakeMutex);
      m_intake.emplace_back(key, data);
    }
    m_wake.notify_all();
  };
  std::shared_ptr<net::DhtNode> node;
  try {
    node = net::DhtNode::start(opt);
  } catch (const std::exception &e) {
    std::lock_guard lock(m_mutex);
    m_lastError = e.what();
    throw std::runtime_error(std::string("could not start the full peer: ") + e.what());
  }
  {
    // The node was started without the lock, so m_closed is checked a second time before the node
    // is published to the other methods.
    std::lock_guard lock(m_mutex);
    if (m_closed) {
      // Shutdown began meanwhile: this node must not outlive it.
      node->stop();
      throw std::runtime_error("the core is shutting down");
    }
    m_node = node;
    m_folder = folder;
    m_identity = id;
    m_listenHost = host;
    m_hasBootstrap = !socks.empty();
    m_lastError = addrError;
    m_knownPeers.clear();
    m_knownAddrs.clear();
    m_lastRecord = {};
  }
  // The application's own default bootstrap peer is this very node (127.0.0.1:1984): a node
  // never hears itself, so such an entry would leave it "Bootstrapping" for ever.
  uint16_t bound = node->boundPort();
  std::erase_if(socks, [&](const dht::SockAddr &s) {
    std::string h = net::numericHost(s);
    return s.getPort() == bound && (s.isLoopback() || s.isUnspecified() || h == host);
  });
  {
    // Corrects the value set above, now that our own address is out of the list. The comparison
    // leaves the state alone if stop() took the node away meanwhile.
    std::lock_guard lock(m_mutex);
    if (m_node == node)
      m_hasBootstrap = !socks.empty();
  }
  ensureWorker();
  for (const auto &s : socks) {
    node->keepBootstrap(net::numericHost(s), s.getPort());
    node->bootstrap(s, {});
  }
  if (id) {
    auto key = net::mailboxKey(id->vladHex);
    node->listen(key, net::kMailboxType,
                 [this, key, folder](const std::vector<std::shared_ptr<dht::Value>> &values) {
                   // The handler is copied under the lock but called after it is released, so a
                   // slow handler does not hold up the intake. The pointers lead into values and
                   // hold only during this callback.
                   std::function<void(const std::string &, const Bytes &)> early;
                   std::vector<const Bytes *> unconfirmed;
                   {
                     // Only what a storing node of ours accepted: a sender's node tells a
                     // listener of its own copy the moment its put begins, also of a put that
                     // will end refused. Copies as the sender put them are only opened ahead;
                     // those a node of OpenDHT as shipped keeps reach the owner by its drain.
                     std::lock_guard lock(m_intakeMutex);
                     for (const auto &v : values)
                       if (!net::isSendersCopy(v->user_type))
                         m_intake.emplace_back(key, v->data);
                       else
                         unconfirmed.push_back(&v->data);
                     early = m_onEarlyCopy;
                   }
                   m_wake.notify_all();
                   if (early)
                     for (const Bytes *data : unconfirmed)
                       early(folder, *data);
                 });
  }
  // Waits up to 1.5 seconds without a lock, so that the first reported mode can already be
  // "Connected".
  if (!socks.empty()) {
    auto deadline = Clock::now() + kStartWait;
    while (!node->connected() && !node->stopped() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    std::lock_guard lock(m_mutex);
    if (m_node == node) {
      m_mode = modeOf(node);
      queueEvent(EventKind::ModeChanged, {}, m_mode);
    }
  }
  publishRecord(node);
  return info();
}

void PeerNode::stop() {
  std::shared_ptr<net::DhtNode> node;
  {
    std::lock_guard lock(m_mutex);
    // Moving the node out under the lock makes a second stop() return early and makes watch() drop
    // a round that still holds this node. The node itself is stopped without the lock.
    node = std::move(m_node);
  }
  if (!node)
    return;
  node->stop();
  std::lock_guard lock(m_mutex);
  m_mode = "Stopped";
  queueEvent(EventKind::ModeChanged, {}, m_mode);
  queueEvent(EventKind::Stopped);
}

void PeerNode::setEarlyCopyHandler(
    std::function<void(const std::string &folder, const Bytes &data)> handler) {
  std::lock_guard lock(m_intakeMutex);
  m_onEarlyCopy = std::move(handler);
}

void PeerNode::setRecordKey(const std::string &folder, const Bytes &recordKey) {
  // Both checks throw before anything is stored, so a refused key leaves the earlier one in place.
  auto id = identity::requireIdentity(folder);
  identity::requireCurrentPrimary(id, recordKey);
  std::shared_ptr<net::DhtNode> node;
  {
    std::lock_guard lock(m_mutex);
    m_recordKeys[folder] = recordKey;
    if (m_node && m_folder == folder)
      node = m_node;
  }
  if (node)
    publishRecord(node);
}

void PeerNode::publishRecord(const std::shared_ptr<net::DhtNode> &node) {
  Bytes key;
  std::optional<identity::PublicIdentity> id;
  {
    // Without a record key for the folder, or for a node that has been replaced, nothing is
    // published. Key and identity are copied so that signing runs without the lock.
    std::lock_guard lock(m_mutex);
    auto it = m_recordKeys.find(m_folder);
    if (m_node != node || !m_identity || it == m_recordKeys.end())
      return;
    key = it->second;
    id = m_identity;
    // Set before the put, so that watch() does not start another one meanwhile.
    m_lastRecord = Clock::now();
  }
  net::FullPeerRecord rec;
  rec.vladHex = id->vladHex;
  rec.logBytes = id->logBytes;
  rec.nodeId = node->nodeId();
  rec.issuedAtMs = nowMs();
  try {
    rec.signature = crypto::ed25519Sign(key, net::fullPeerSigningInput(rec));
  } catch (const std::exception &e) {
    std::lock_guard lock(m_mutex);
    m_lastError = std::string("cannot sign the full-peer record: ") + e.what();
    return;
  }
  // The value id is derived from the DHT key, so a refresh reuses the previous record's id instead
  // of adding one more value.
  auto dhtKey = net::fullPeerKey(id->vladHex);
  node->putAsync(dhtKey, std::make_shared<dht::Value>(net::kFullPeerType, net::encodeFullPeerRecord(rec),
                                                      net::fixedValueId(dhtKey)));
}

std::vector<std::string> PeerNode::fullPeers(const std::vector<std::string> &vlads) {
  auto n = node();
  if (!n)
    n = net::Connection::instance().node();
  if (!n || vlads.empty())
    return {};
  std::vector<std::string> out;
  // Four seconds for the whole list and at most two for each VLAD, so two lookups that time out
  // use it up. VLADs not reached by then are missing from the result.
  auto deadline = Clock::now() + std::chrono::seconds(4);
  uint64_t now = nowMs();
  uint64_t maxAge =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(kRecordMaxAge).count());
  for (const auto &text : vlads) {
    std::string vlad;
    try {
      vlad = net::normalizeVlad(text);
    } catch (const std::exception &) {
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0)
      break;
    auto got =
        n->get(net::fullPeerKey(vlad), net::kFullPeerType, std::min(left, std::chrono::milliseconds(2000)));
    for (const auto &v : got.values) {
      auto rec = net::decodeFullPeerRecord(v->data);
      // Records more than 15 minutes old are refused, and so are those dated more than 15 minutes
      // ahead, which leaves room for clocks that differ.
      if (!rec || rec->vladHex != vlad || rec->issuedAtMs + maxAge < now || rec->issuedAtMs > now + maxAge)
        continue;
      auto id = identity::verifyLog(vlad, rec->logBytes);
      // The log proves which primary key belongs to the VLAD, and the signature proves that its
      // holder issued this record. One good record is enough; the result holds the text as the
      // caller wrote it.
      if (id && crypto::ed25519Verify(id->primaryPublic, net::fullPeerSigningInput(*rec), rec->signature)) {
        out.push_back(text);
        break;
      }
    }
  }
  return out;
}

bool PeerNode::addSink(int64_t port) {
  // A sink can be added before start(), so the worker must run by then to serve it.
  ensureWorker();
  return m_sinks.add(port);
}

void PeerNode::watch(const std::shared_ptr<net::DhtNode> &node) {
  // Asked before the lock is taken, so a slow answer from the node does not block other callers.
  // The node may have changed by then, hence the check below.
  auto peers = node->peers();
  auto addrs = node->publicAddresses();
  bool refresh = false;
  std::lock_guard lock(m_mutex);
  if (m_node != node)
    return;
  std::string mode = modeOf(node);
  bool cameOnline = false;
  if (mode != m_mode) {
    // A record put while the node had no peer reached nobody; announce it again.
    cameOnline = mode == "Connected";
    m_mode = mode;
    queueEvent(EventKind::ModeChanged, {}, mode);
  }
  // Compares this round with the last one: known {A, B} and now {B, C} reports C as established
  // and A as closed. Addresses are treated the same way below.
  std::set<std::string> ids;
  for (const auto &p : peers) {
    ids.insert(p.nodeId);
    if (!m_knownPeers.count(p.nodeId))
      queueEvent(EventKind::ConnectionEstablished, {}, p.nodeId, p.address);
  }
  for (const auto &id : m_knownPeers)
    if (!ids.count(id))
      queueEvent(EventKind::ConnectionClosed, {}, id);
  m_knownPeers = std::move(ids);
  std::set<std::string> a(addrs.begin(), addrs.end());
  for (const auto &x : a)
    if (!m_knownAddrs.count(x))
      queueEvent(EventKind::ExternalAddrConfirmed, {}, x);
  for (const auto &x : m_knownAddrs)
    if (!a.count(x))
      queueEvent(EventKind::ExternalAddrExpired, {}, x);
  m_knownAddrs = std::move(a);
  // Due on coming online or more than 4 minutes after the last put, and only if the folder has a
  // record key. Setting m_lastRecord at once stops the next round from seeing it as due.
  refresh = m_recordKeys.count(m_folder) && (cameOnline || Clock::now() - m_lastRecord > kRecordRefresh);
  if (refresh)
    m_lastRecord = Clock::now();
  // publishRecord takes the lock itself; the flag above keeps it from running twice.
  if (refresh) {
    m_mutex.unlock();
    publishRecord(node);
    m_mutex.lock();
  }
}

void PeerNode::workerLoop() {
  // One second back, so the first round already looks at the node.
  auto lastWatch = Clock::now() - std::chrono::seconds(1);
  bool closed = false;
  for (;;) {
    // Under the intake's mutex only, which whoever fills the intake or asks for a wake holds
    // while doing so: no wake falls between the check and the sleep. Once closed, the events
    // left are sent without sleeping.
    std::vector<std::pair<dht::InfoHash, Bytes>> in;
    {
      std::unique_lock lock(m_intakeMutex);
      if (!closed)
        m_wake.wait_for(lock, std::chrono::milliseconds(250),
                        [&] { return m_wakeAsked || !m_intake.empty(); });
      m_wakeAsked = false;
      in.swap(m_intake);
    }
    for (auto &[k, d] : in)
      takeIn(k, d);
    // Wakes can come much faster than this, so the node is inspected at most four times a second.
    if (Clock::now() - lastWatch >= std::chrono::milliseconds(250)) {
      lastWatch = Clock::now();
      if (auto n = node())
        watch(n);
    }
    std::deque<Event> events;
    {
      // The queue is swapped out so that sinks are served without m_mutex, and new events can be
      // queued meanwhile.
      std::lock_guard lock(m_mutex);
      events.swap(m_events);
      closed = m_closed;
    }
    for (const auto &e : events) {
      // The receiver must read the fields in this same order: kind, log id, then both texts.
      WireWriter w;
      w.i32(static_cast<int32_t>(e.kind));
      w.text(e.logId);
      w.text(e.text1);
      w.text(e.text2);
      m_sinks.emit(w.data());
    }
    // A round that sent events goes round once more, for those queued in the meantime.
    if (closed && events.empty())
      return;
  }
}

void PeerNode::shutdown() {
  std::shared_ptr<net::DhtNode> node;
  {
    std::lock_guard lock(m_mutex);
    // Set first: from here on start() throws and ensureWorker() creates no thread.
    m_closed = true;
    node = std::move(m_node);
  }
  if (node) {
    node->stop();
    std::lock_guard lock(m_mutex);
    m_mode = "Stopped";
    queueEvent(EventKind::ModeChanged, {}, m_mode);
    queueEvent(EventKind::Stopped);
  }
  wakeWorker();
  std::thread worker;
  {
    // The thread is moved out under the lock but joined after it is released, because the worker
    // needs m_mutex to finish its round.
    std::lock_guard lock(m_mutex);
    worker = std::move(m_worker);
  }
  if (worker.joinable())
    worker.join();
  // Comes after the join, when the worker can no longer emit to a sink.
  m_sinks.closeAll();
}

} // namespace core::peer
