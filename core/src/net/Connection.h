// The process's light connection: one DHT node on an ephemeral port, connected for one
// identity folder at a time through a list of bootstrap peers. It re-announces the folder's
// identity while connected, and reports its activity on the network event streams.
#pragma once

#include "net/DhtNode.h"
#include "net/EventSinks.h"
#include "net/Multiaddr.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace core::net {

inline constexpr std::chrono::milliseconds kConnectTimeout{5000};

struct PresenceAnswer {
  bool online = false;
  uint64_t lastSeenMs = 0; // when the freshest valid record was made; 0 for none
};

struct PeerRow {
  std::string peerId;
  std::string address;
  bool bootstrap = false;
  bool inDht = false;
  uint32_t connections = 0;
  uint64_t connectedSecs = 0;
  uint64_t dialMs = 0;
  std::string health;
};

class Connection {
public:
  static Connection &instance();

  // Returns a short description of the connection. Throws with a clear text when no address
  // is usable or none answers within kConnectTimeout.
  std::string connect(const std::string &folder, const std::string &bootstrapList);
  void disconnect();
  // The connected node, or null.
  std::shared_ptr<DhtNode> node();
  std::shared_ptr<DhtNode> requireNode();
  // The folder the connection is for, with its node; empty and null when not connected.
  std::pair<std::string, std::shared_ptr<DhtNode>> current();
  // How many times a peer joined the routing table (a node new to it, or one that came back
  // under a new id, as a restarted one does).
  uint64_t peersJoined() const { return m_peersJoined.load(); }
  void publishIdentity(const std::string &folder);
  std::vector<PeerRow> peers();
  void redial();

  // Signs a presence record for the folder's identity with its current primary key and keeps
  // re-signing and announcing it while this connection stays for that folder. The key is held
  // in memory only, and forgotten when the connection goes or changes folder.
  void announcePresence(const std::string &folder, const Bytes &primarySecret);
  // Whether the identity of the VLAD announced itself within the presence lifetime, checked
  // against its resolved primary key.
  PresenceAnswer presence(const std::string &folder, const std::string &vladHex);

  // NetEvent items: label and detail.
  void event(const std::string &label, const std::string &detail);
  EventSinks &sinks() { return m_sinks; }

  void shutdown();

private:
  Connection() = default;
  struct Dial {
    Multiaddr addr;
    dht::SockAddr sock;
    std::string numericHost;
    bool answered = false;
    uint64_t dialMs = 0;
  };
  struct DialState {
    std::mutex m;
    std::vector<Dial> dials;
  };
  bool putPresence(const std::shared_ptr<DhtNode> &node, const std::string &vladHex, const Bytes &secret,
                   bool wait);
  void forgetPresenceLocked();
  void dialAll(const std::shared_ptr<DhtNode> &node, const std::shared_ptr<DialState> &state);
  void monitorLoop();
  void ensureMonitor();

  std::mutex m_mutex;
  bool m_closed = false;
  std::shared_ptr<DhtNode> m_node;
  bool m_connected = false;
  std::string m_folder;
  std::string m_bootstrapKey;
  std::shared_ptr<DialState> m_dials;
  std::map<dht::InfoHash, dht::Value::Id> m_published;
  std::map<std::string, std::chrono::steady_clock::time_point> m_firstSeen;
  std::string m_presenceFolder;
  std::string m_presenceVlad;
  Bytes m_presenceSecret;
  std::chrono::steady_clock::time_point m_presenceAt{};

  std::atomic<uint64_t> m_peersJoined{0};
  std::thread m_monitor;
  std::condition_variable m_wake;

  EventSinks m_sinks;
};

} // namespace core::net
