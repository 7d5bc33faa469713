/*
 * Runs the process's single network node and everything that depends on it. Connecting parses and
 * resolves the bootstrap list, starts a node, dials each address and polls until the node has
 * peers or the time is up; then a monitor thread follows the peers, emits events and renews
 * presence. m_mutex guards the node pointer, the folder and the bookkeeping, while dialing,
 * storing and stopping work on a copied shared_ptr with the lock released. Code that returns from
 * such work therefore compares m_node with its copy before it writes results back. shutdown() is
 * final: no later connect succeeds.
 */
#include "net/Connection.h"

#include "identity/IdentityStore.h"
#include "net/Resolver.h"
#include "net/UdpSocket.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>

namespace core::net {

namespace {
using Clock = std::chrono::steady_clock;

uint64_t msSince(Clock::time_point t) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Malformed entries are skipped as long as one parses: of a bad and a good address, just the good
// one is returned. If none parses, the first error is thrown, so a returned list is never empty.
std::vector<Multiaddr> parseList(const std::string &list) {
  auto parts = splitAddressList(list);
  if (parts.empty())
    parts.push_back(kDefaultBootstrap);
  std::vector<Multiaddr> out;
  std::string firstError;
  for (const auto &p : parts) {
    try {
      out.push_back(parseMultiaddr(p));
    } catch (const AddressError &e) {
      if (firstError.empty())
        firstError = e.what();
    }
  }
  if (out.empty())
    throw std::runtime_error(firstError);
  return out;
}

// Numeric addresses for one multiaddr; a name is looked up (IPv4 only, as "dns4" says).
std::vector<dht::SockAddr> socketAddresses(const Multiaddr &m) {
  std::vector<dht::SockAddr> out;
  for (auto &a : dht::SockAddr::resolve(m.host, std::to_string(m.port))) {
    if (m.kind == Multiaddr::Kind::Dns4 && a.getFamily() != AF_INET)
      continue;
    out.push_back(a);
  }
  return out;
}
} // namespace

Connection &Connection::instance() {
  // Never deleted: destroying it with the monitor thread still joinable would terminate the
  // process, so the thread ends through shutdown() instead.
  static Connection *c = new Connection();
  return *c;
}

void Connection::event(const std::string &label, const std::string &detail) {
  WireWriter w;
  w.text(label);
  w.text(detail);
  m_sinks.emit(w.data());
}

// Null also while connect() is still waiting: m_node is set by then, but m_connected is not.
std::shared_ptr<DhtNode> Connection::node() {
  std::lock_guard lock(m_mutex);
  return m_connected ? m_node : nullptr;
}

std::shared_ptr<DhtNode> Connection::requireNode() {
  auto n = node();
  if (!n)
    throw std::runtime_error("not connected to the network: connect first");
  return n;
}

void Connection::dialAll(const std::shared_ptr<DhtNode> &node, const std::shared_ptr<DialState> &state) {
  std::vector<Dial> dials;
  {
    std::lock_guard lock(state->m);
    // Copied so that state->m is free during bootstrap(), whose callback locks the same mutex.
    dials = state->dials;
  }
  for (size_t i = 0; i < dials.size(); ++i) {
    event("dial", dials[i].addr.text);
    auto started = Clock::now();
    // Weak, so a late answer does not keep the state of a replaced connection alive. The index
    // stays valid because the list is not changed once connect() has filled it.
    std::weak_ptr<DialState> weak = state;
    node->bootstrap(dials[i].sock, [weak, i, started](bool ok) {
      if (auto s = weak.lock()) {
        std::lock_guard lock(s->m);
        // The first answer counts; a redial leaves the time as it was. A reply after 0.4 ms rounds
        // down to 0 and is stored as 1, which keeps 0 for "no answer measured".
        if (ok && i < s->dials.size() && !s->dials[i].answered) {
          s->dials[i].answered = true;
          s->dials[i].dialMs = std::max<uint64_t>(1, msSince(started));
        }
      }
    });
  }
}

std::string Connection::connect(const std::string &folder, const std::string &bootstrapList) {
  auto addrs = parseList(bootstrapList);
  auto state = std::make_shared<DialState>();
  std::string resolveError;
  std::string key;
  for (const auto &a : addrs) {
    std::vector<dht::SockAddr> socks;
    try {
      socks = socketAddresses(a);
    } catch (const std::exception &e) {
      socks.clear();
    }
    if (socks.empty()) {
      if (resolveError.empty())
        resolveError = "cannot resolve the bootstrap address \"" + a.text + "\"";
      continue;
    }
    // One address may give several dials: a name with two IPv4 addresses is dialed twice, both
    // under the same text.
    for (auto &s : socks) {
      Dial d;
      d.addr = a;
      d.sock = s;
      d.numericHost = numericHost(s);
      state->dials.push_back(std::move(d));
    }
    // The key keeps the order of the list and leaves out what did not resolve, so the same
    // addresses in another order count as a different connection.
    key += a.canonical() + " ";
  }
  if (state->dials.empty())
    throw std::runtime_error(resolveError);

  std::shared_ptr<DhtNode> node, old;
  {
    std::lock_guard lock(m_mutex);
    if (m_closed)
      throw std::runtime_error("the core is shutting down");
    // The same list on a live node is reused. For a new folder, the old one's announcements and
    // presence key must go before m_folder changes, or the node would go on announcing the
    // previous identity.
    if (m_node && m_connected && key == m_bootstrapKey && !m_node->stopped() && m_node->connected()) {
      if (m_folder != folder) {
        for (auto &[k, id] : m_published)
          m_node->cancelPut(k, id);
        m_published.clear();
        forgetPresenceLocked();
        m_folder = folder;
      }
      return "connected as " + m_node->nodeId();
    }
    old = std::move(m_node);
    m_connected = false;
    m_published.clear();
    m_firstSeen.clear();
    forgetPresenceLocked();
    try {
      node = DhtNode::start(NodeOptions{});
    } catch (const SocketError &e) {
      throw std::runtime_error(std::string("cannot open the network connection: ") + e.what());
    }
    // Installed before it is connected, so that disconnect() or shutdown() can take it away and
    // end the wait below.
    m_node = node;
    m_dials = state;
    m_bootstrapKey = key;
    m_folder = folder;
  }
  if (old) {
    old->stop();
    event("disconnect", "closed the previous connection");
  }
  // The two kinds of dial differ: OpenDHT remembers these hosts and retries them when it loses its
  // peers, while dialAll() reports who answered and how fast.
  for (const auto &d : state->dials)
    node->keepBootstrap(d.numericHost, d.sock.getPort());
  dialAll(node, state);

  auto deadline = Clock::now() + kConnectTimeout;
  while (!node->stopped() && !node->connected() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

  bool ok = node->connected();
  {
    std::lock_guard lock(m_mutex);
    // Another thread disconnected, shut down or connected anew during the wait; its state must not
    // be overwritten.
    if (m_node != node)
      throw std::runtime_error("the connection was closed while connecting");
    if (ok) {
      m_connected = true;
    } else {
      m_node.reset();
    }
  }
  if (!ok) {
    node->stop();
    std::string list;
    for (const auto &a : addrs)
      list += (list.empty() ? "" : ", ") + a.text;
    event("dial", "no answer from " + list);
    throw std::runtime_error("no bootstrap peer answered within " +
                             std::to_string(kConnectTimeout.count() / 1000) + " s (" + list + ")");
  }
  ensureMonitor();
  std::string via;
  {
    std::lock_guard lock(state->m);
    // The first answered dial in list order, not the fastest. None may be marked yet, and then the
    // text leaves the address out.
    for (const auto &d : state->dials)
      if (d.answered) {
        via = d.addr.text;
        break;
      }
  }
  event("connect", via.empty() ? "connected" : "connected through " + via);
  return "connected as " + node->nodeId() + (via.empty() ? "" : " through " + via);
}

std::pair<std::string, std::shared_ptr<DhtNode>> Connection::current() {
  std::lock_guard lock(m_mutex);
  if (!m_node || !m_connected)
    return {};
  return {m_folder, m_node};
}

// The node is stopped after the lock is released, because stop() joins the node's threads. Calling
// this without a connection clears the fields and emits nothing.
void Connection::disconnect() {
  std::shared_ptr<DhtNode> old;
  {
    std::lock_guard lock(m_mutex);
    old = std::move(m_node);
    m_connected = false;
    m_published.clear();
    m_firstSeen.clear();
    forgetPresenceLocked();
    m_folder.clear();
    m_bootstrapKey.clear();
  }
  if (old) {
    old->stop();
    event("disconnect", "disconnected from the network");
  }
}

void Connection::publishIdentity(const std::string &folder) {
  auto node = requireNode();
  auto id = identity::requireIdentity(folder);
  Bytes data = encodeIdentityRecord({id.vladHex, id.logBytes});
  if (data.size() > kMaxRecordBytes)
    throw std::runtime_error("the identity's log is too large to publish: " + std::to_string(data.size()) +
                             " bytes, the limit is " + std::to_string(kMaxRecordBytes));
  auto key = identityKey(id.vladHex);
  auto valueId = fixedValueId(key);
  // The id is fixed for the key, so an earlier permanent put of an older log must be ended before
  // the new one takes its place.
  node->cancelPut(key, valueId);
  auto value = std::make_shared<dht::Value>(kIdentityType, data, valueId);
  // A node that holds a value under this id is sent the new one only when its sequence number
  // is higher; otherwise the put merely refreshes what the node has, the log of before a
  // rotation. Its edit policy still judges the log itself.
  value->seq = static_cast<uint16_t>(std::min<uint64_t>(id.headSeq, UINT16_MAX));
  // Permanent: the node keeps announcing it while it runs.
  if (!node->put(key, value, kConnectTimeout, true))
    throw std::runtime_error("no peer stored the identity within " +
                             std::to_string(kConnectTimeout.count() / 1000) + " s");
  {
    // Recorded so that connect() can cancel it on a change of folder. If the node was replaced
    // during the put, the entry would belong to the wrong node.
    std::lock_guard lock(m_mutex);
    if (m_node == node)
      m_published[key] = valueId;
  }
  event("publish", "identity " + shortVlad(id.vladHex) + " (log entry " + std::to_string(id.headSeq) + ")");
}

// Rows come in two passes: first the node's current peers, marked as bootstrap when host and port
// equal a dialed address, then the dialed addresses that matched no peer.
std::vector<PeerRow> Connection::peers() {
  auto node = requireNode();
  std::shared_ptr<DialState> dials;
  std::map<std::string, Clock::time_point> seen;
  {
    std::lock_guard lock(m_mutex);
    dials = m_dials;
    seen = m_firstSeen;
  }
  std::vector<Dial> dialList;
  if (dials) {
    std::lock_guard lock(dials->m);
    dialList = dials->dials;
  }
  std::vector<PeerRow> rows;
  std::set<size_t> matchedDials;
  auto now = Clock::now();
  for (const auto &p : node->peers()) {
    PeerRow r;
    r.peerId = p.nodeId;
    r.address = p.address;
    r.inDht = true;
    r.connections = 1;
    auto it = seen.find(p.nodeId);
    if (it != seen.end())
      r.connectedSecs =
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now - it->second).count());
    r.health = "healthy";
    for (size_t i = 0; i < dialList.size(); ++i)
      if (dialList[i].numericHost == p.numericHost && dialList[i].sock.getPort() == p.port) {
        r.bootstrap = true;
        r.dialMs = dialList[i].dialMs;
        matchedDials.insert(i);
      }
    rows.push_back(std::move(r));
  }
  for (size_t i = 0; i < dialList.size(); ++i) {
    if (matchedDials.count(i))
      continue;
    PeerRow r;
    r.peerId = dialList[i].addr.peerId;
    r.address = dialList[i].addr.text;
    r.bootstrap = true;
    r.dialMs = dialList[i].dialMs;
    // "degraded" is a bootstrap peer that answered once but is not among the node's peers now.
    r.health = dialList[i].answered ? "degraded" : "unreachable";
    rows.push_back(std::move(r));
  }
  return rows;
}

void Connection::redial() {
  auto node = requireNode();
  std::shared_ptr<DialState> dials;
  {
    std::lock_guard lock(m_mutex);
    dials = m_dials;
  }
  if (dials)
    dialAll(node, dials);
}

void Connection::ensureMonitor() {
  std::lock_guard lock(m_mutex);
  if (!m_monitor.joinable() && !m_closed)
    m_monitor = std::thread([this] { monitorLoop(); });
}

// Follows the peers of the connection for the activity feed and their connection times.
void Connection::monitorLoop() {
  std::set<std::string> known;
  // Holding the pointer keeps the old node's memory from being reused, so a new node can never
  // compare equal to it.
  std::shared_ptr<DhtNode> watched;
  for (;;) {
    std::shared_ptr<DhtNode> node;
    {
      std::unique_lock lock(m_mutex);
      m_wake.wait_for(lock, std::chrono::milliseconds(500), [&] { return m_closed; });
      if (m_closed)
        return;
      node = m_connected ? m_node : nullptr;
    }
    if (node != watched) {
      known.clear();
      watched = node;
    }
    if (!node)
      continue;
    std::set<std::string> now;
    // Compares two rounds: with A and B known and B and C present, C is reported as joined, A as
    // gone, and the counter rises by one.
    for (const auto &p : node->peers()) {
      now.insert(p.nodeId);
      if (!known.count(p.nodeId)) {
        event("connect", "peer " + p.nodeId.substr(0, 12) + " at " + p.address);
        m_peersJoined.fetch_add(1);
      }
    }
    for (const auto &id : known)
      if (!now.count(id))
        event("disconnect", "peer " + id.substr(0, 12));
    known = now;
    std::string presenceVlad;
    Bytes presenceSecret;
    {
      std::lock_guard lock(m_mutex);
      if (m_node == node && !m_presenceSecret.empty() && Clock::now() - m_presenceAt >= presenceRefresh()) {
        presenceVlad = m_presenceVlad;
        presenceSecret = m_presenceSecret;
        // Stamped before the put, so a slow or failed one is tried again after a full interval and
        // not on the next round.
        m_presenceAt = Clock::now();
      }
    }
    if (!presenceSecret.empty())
      putPresence(node, presenceVlad, presenceSecret, false);
    std::lock_guard lock(m_mutex);
    if (m_node != node)
      continue;
    auto t = Clock::now();
    // emplace keeps the time of a peer already listed. One that left is erased below, so its time
    // starts afresh if it returns.
    for (const auto &id : now)
      m_firstSeen.emplace(id, t);
    std::erase_if(m_firstSeen, [&](const auto &e) { return !now.count(e.first); });
  }
}

// The order matters: the flag ends the monitor, which is joined without m_mutex because it needs
// that lock to leave its loop. The sinks close last, since the monitor may emit until it is
// joined.
void Connection::shutdown() {
  std::shared_ptr<DhtNode> node;
  {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    node = std::move(m_node);
    m_connected = false;
    m_wake.notify_all();
  }
  if (m_monitor.joinable())
    m_monitor.join();
  if (node)
    node->stop();
  m_sinks.closeAll();
}

} // namespace core::net
