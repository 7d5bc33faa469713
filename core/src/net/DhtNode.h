// One OpenDHT node of our network: the process's light connection or the full peer. It runs
// on its own UDP socket with our network id, rate limits opened up for many nodes on one
// address, and our value types registered with their lifetimes and policies.
//
// Blocking helpers (get, put) wait on state of their own that the OpenDHT callbacks only fill
// in; the callbacks never hold the node, so no callback can block it or destroy it. stop()
// ends every wait at once and joins the node's threads.
#pragma once

#include "net/Protocol.h"

#include <opendht/dhtrunner.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace core::net {

struct NodeOptions {
  // Empty: every address of both families. Otherwise an IPv4 or IPv6 address to bind.
  std::string bindHost;
  uint16_t port = 0;
  bool fullPeer = false;
  // Called from an OpenDHT thread for every mailbox item this node accepts into its store.
  // Must not block.
  std::function<void(const dht::InfoHash &key, const Bytes &data)> onMailboxStored;
};

struct PeerEntry {
  std::string nodeId;
  std::string address; // multiaddr form
  std::string numericHost;
  uint16_t port = 0;
};

struct GetResult {
  bool complete = false; // the lookup finished (rather than timing out or being cancelled)
  std::vector<std::shared_ptr<dht::Value>> values;
};

class DhtNode {
public:
  // Throws SocketError when the address cannot be bound.
  static std::shared_ptr<DhtNode> start(const NodeOptions &options);
  ~DhtNode();
  DhtNode(const DhtNode &) = delete;
  DhtNode &operator=(const DhtNode &) = delete;

  // Pings the address; the callback (on an OpenDHT thread) says whether it answered.
  void bootstrap(const dht::SockAddr &addr, std::function<void(bool)> answered);
  // Keeps the address as a bootstrap peer that OpenDHT tries again whenever the node has lost
  // every peer (a restarted bootstrap peer is found again without a redial).
  void keepBootstrap(const std::string &host, uint16_t port);
  size_t goodNodes() const;
  bool connected() const { return goodNodes() > 0; }

  // The values of the type under the key (those the query matches, when it names fields).
  GetResult get(const dht::InfoHash &key, dht::ValueType::Id type, std::chrono::milliseconds timeout,
                dht::Where where = {});
  // One get for each query, all asked for at once; the answers in the order of the queries. Each
  // ends as get's does; the whole waits no longer than the timeout.
  std::vector<GetResult> getAll(const dht::InfoHash &key, dht::ValueType::Id type,
                                const std::vector<dht::Where> &wheres, std::chrono::milliseconds timeout);
  // The values of the type with these ids under the key, all asked for at once. (OpenDHT 2.4's
  // query of the id field alone would be cheaper, but it merges the answers of several nodes
  // wrongly: FieldValueIndex::containedIn compares the fields' names, not their values, so only
  // the ids of the first answer survive.)
  GetResult getEach(const dht::InfoHash &key, dht::ValueType::Id type, const std::vector<dht::Value::Id> &ids,
                    std::chrono::milliseconds timeout);
  // True once the storing nodes answered the put. An answer is no acceptance: a node whose
  // policy or limits refused the value answers all the same (see findStored).
  bool put(const dht::InfoHash &key, std::shared_ptr<dht::Value> value, std::chrono::milliseconds timeout,
           bool permanent = false);
  // Whether another node holds the mailbox item with this id: stored once a copy comes back,
  // absent when two lookups in a row ended without one, unknown when they did not end in time.
  // Asked once this node's own copy is withdrawn, so a copy that comes back is another node's:
  // one of ours that accepted it, or any node that keeps what it is given.
  enum class Held { stored, absent, unknown };
  Held findStored(const dht::InfoHash &key, dht::Value::Id id, std::chrono::milliseconds timeout);
  // Fire and forget: nobody waits for the storing nodes.
  void putAsync(const dht::InfoHash &key, std::shared_ptr<dht::Value> value);
  void cancelPut(const dht::InfoHash &key, dht::Value::Id id);
  // Takes this node's own copy of a value it put back out of its store. OpenDHT keeps a node's
  // own puts in its store for their lifetime, hands them to every lookup and listener that asks
  // this node, and cancelPut drops that copy only while the put is still unanswered. A local put
  // replaces the value of the same id whatever its type, so a withdrawal marker (kWithdrawnType)
  // takes the copy's place and is cancelled at once, which drops it too. Elsewhere the marker
  // changes nothing: a node holding the value refuses to replace it (no edit policy), and one
  // without it refuses to store the marker.
  void withdraw(const dht::InfoHash &key, dht::Value::Id id);
  // The callback runs on an OpenDHT thread and must not block.
  void listen(const dht::InfoHash &key, dht::ValueType::Id type,
              std::function<void(const std::vector<std::shared_ptr<dht::Value>> &)> onValues);

  std::string nodeId() const;
  uint16_t boundPort() const;
  std::vector<PeerEntry> peers() const;
  std::vector<std::string> publicAddresses() const;
  bool stopped() const;

  // Idempotent. Ends every pending wait and joins the node's threads.
  void stop();

private:
  DhtNode() = default;
  struct Waiter;
  std::shared_ptr<Waiter> newWaiter();
  Held lookUpStored(const dht::InfoHash &key, dht::Value::Id id,
                    std::chrono::steady_clock::time_point deadline);

  mutable std::shared_mutex m_lifeMutex; // shared by operations, exclusive for stop()
  bool m_stopped = false;
  std::unique_ptr<dht::DhtRunner> m_runner;
  std::mutex m_waitersMutex;
  std::vector<std::weak_ptr<Waiter>> m_waiters;
  std::string m_nodeId;
  uint16_t m_port = 0;
};

// "127.0.0.1" / "::1" for an address.
std::string numericHost(const dht::SockAddr &addr);

} // namespace core::net
