// The full peer: a DHT node bound to a given address and port that stores values for the
// network, keeps the mailbox items it stores for the messaging drain of this process, tells
// the network (when it has the identity's record key) that the identity runs a full peer, and
// reports its events on the peer-node event streams.
//
// OpenDHT's callbacks only queue what they saw; one worker thread of ours turns that into
// stored items and events, watches the node's mode and connections and posts the events.
#pragma once

#include "identity/IdentityStore.h"
#include "net/DhtNode.h"
#include "net/EventSinks.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace core::peer {

// PeerNodeEventKind indices.
enum class EventKind : int32_t {
  MessageStored = 0,
  ModeChanged = 1,
  ConnectionEstablished = 2,
  ConnectionClosed = 3,
  PeerIdentified = 4,
  PeerDisconnected = 5,
  ExternalAddrConfirmed = 6,
  ExternalAddrExpired = 7,
  PlogUpdated = 13,
  Lagged = 14,
  Stopped = 15,
};

struct NodeInfo {
  bool running = false;
  std::string peerId;
  std::string mode = "Stopped";
  std::string listenHost;
  uint16_t listenPort = 0;
  uint32_t connectedPeers = 0;
  std::vector<std::string> externalAddrs;
  std::string lastError;
};

class PeerNode {
public:
  static PeerNode &instance();

  NodeInfo info();
  NodeInfo start(const std::string &folder, const std::string &listenHost, uint16_t port,
                 const std::vector<std::string> &bootstrap);
  void stop();
  void setRecordKey(const std::string &folder, const Bytes &recordKey);
  // Set once, before a node starts: the messaging module opens the sender's own copies of the
  // node's own items ahead of the drain that takes the storing node's copies.
  void setEarlyCopyHandler(std::function<void(const std::string &folder, const Bytes &data)> handler);
  std::vector<std::string> fullPeers(const std::vector<std::string> &vlads);
  bool addSink(int64_t port);

  std::shared_ptr<net::DhtNode> node();
  // Mailbox items stored under the key, oldest first, and forgetting those already drained.
  std::vector<Bytes> storedFor(const dht::InfoHash &mailbox);
  void forget(const dht::InfoHash &mailbox, const std::vector<std::string> &itemIds);

  void shutdown();

  // Bounded so a stalled reader cannot grow memory without end; overflowing sends `lagged`.
  static constexpr size_t kMaxQueuedEvents = 1024;
  static constexpr size_t kMaxStoredItems = 20000;

private:
  PeerNode() = default;
  struct Event {
    EventKind kind;
    std::string logId, text1, text2;
  };
  void queueEvent(EventKind kind, std::string logId = {}, std::string text1 = {}, std::string text2 = {});
  void wakeWorker();
  void ensureWorker();
  void workerLoop();
  void takeIn(const dht::InfoHash &key, const Bytes &data);
  void watch(const std::shared_ptr<net::DhtNode> &node);
  void publishRecord(const std::shared_ptr<net::DhtNode> &node);
  std::string modeOf(const std::shared_ptr<net::DhtNode> &node);

  std::mutex m_mutex;
  bool m_closed = false;
  std::shared_ptr<net::DhtNode> m_node;
  std::string m_folder;
  std::optional<identity::PublicIdentity> m_identity;
  std::string m_listenHost;
  bool m_hasBootstrap = false;
  std::string m_mode = "Stopped";
  std::string m_lastError;
  std::map<std::string, Bytes> m_recordKeys; // folder -> primary secret
  std::chrono::steady_clock::time_point m_lastRecord{};

  // Filled from OpenDHT threads. The worker sleeps on m_wake under this mutex alone (OpenDHT's
  // threads call in holding OpenDHT's own lock, so they must never wait for m_mutex), until the
  // intake has items or m_wakeAsked is set (by a queued event or the shutdown).
  std::mutex m_intakeMutex;
  std::vector<std::pair<dht::InfoHash, Bytes>> m_intake;
  bool m_wakeAsked = false;
  // Called on OpenDHT's thread with each unconfirmed copy the listen of the node's own mailbox
  // hears (a sender's own copy); it must not block.
  std::function<void(const std::string &folder, const Bytes &data)> m_onEarlyCopy;

  // Stored mailbox items: key -> item id -> data, and the order they came in.
  std::map<dht::InfoHash, std::map<std::string, Bytes>> m_stored;
  std::deque<std::pair<dht::InfoHash, std::string>> m_storedOrder;

  std::deque<Event> m_events;
  std::set<std::string> m_knownPeers;
  std::set<std::string> m_knownAddrs;

  std::condition_variable m_wake; // with m_intakeMutex
  std::thread m_worker;
  net::EventSinks m_sinks;
};

} // namespace core::peer
