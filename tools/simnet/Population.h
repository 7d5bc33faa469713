// The bulk of the simulated network: many nodes of our own DHT in this process, each on its own
// loopback port, made by the core's node code with the network id, the value types and the
// storage policies a full peer without an identity runs. Nodes leave and join while it runs.
#pragma once

#include "net/DhtNode.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace simnet {

class Population {
public:
  explicit Population(uint32_t seed) : m_rng(seed) {}
  ~Population();
  Population(const Population &) = delete;
  Population &operator=(const Population &) = delete;

  // Starts `count` nodes one after the other, each bootstrapped off the first node and a
  // random earlier one, pacing the joins so that the network is not flooded with pings.
  void grow(size_t count);
  // Waits until 95 % of the nodes have at least `minGood` good nodes or the time is up;
  // answers the share of nodes that got there.
  double settle(size_t minGood, std::chrono::milliseconds timeout);

  // One churn step: a random node leaves and a new one joins through a random live node.
  void replaceOne();
  // Churn steps evenly spread, `perMinute` of them a minute, on a thread of their own until
  // stopChurn() (also called by the destructor).
  void startChurn(double perMinute);
  void stopChurn();

  size_t size() const;
  size_t joined() const { return m_joined; }
  size_t left() const { return m_left; }
  // Multiaddrs of `count` distinct random live nodes.
  std::vector<std::string> sampleAddresses(size_t count);
  void stopAll();

private:
  std::shared_ptr<core::net::DhtNode> startNode(const std::vector<uint16_t> &bootstrapPorts);
  uint16_t randomPort();

  mutable std::mutex m_mutex;
  std::mutex m_churnMutex;
  std::condition_variable m_churnWake;
  bool m_churning = false;
  std::thread m_churn;
  std::mt19937 m_rng;
  std::vector<std::shared_ptr<core::net::DhtNode>> m_nodes;
  size_t m_joined = 0, m_left = 0;
};

} // namespace simnet
