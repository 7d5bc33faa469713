#include "Population.h"

#include "net/Multiaddr.h"

#include <arpa/inet.h>

#include <algorithm>
#include <set>
#include <thread>

namespace simnet {

using core::net::DhtNode;

Population::~Population() {
  stopChurn();
  stopAll();
}

void Population::startChurn(double perMinute) {
  if (perMinute <= 0 || m_churn.joinable())
    return;
  m_churning = true;
  m_churn = std::thread([this, perMinute] {
    auto every = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(60.0 / perMinute));
    auto next = std::chrono::steady_clock::now() + every;
    std::unique_lock lock(m_churnMutex);
    while (!m_churnWake.wait_until(lock, next, [this] { return !m_churning; })) {
      lock.unlock();
      replaceOne();
      lock.lock();
      next += every;
    }
  });
}

void Population::stopChurn() {
  {
    std::lock_guard lock(m_churnMutex);
    m_churning = false;
  }
  m_churnWake.notify_all();
  if (m_churn.joinable())
    m_churn.join();
}

std::shared_ptr<DhtNode> Population::startNode(const std::vector<uint16_t> &bootstrapPorts) {
  core::net::NodeOptions opt;
  opt.bindHost = "127.0.0.1";
  opt.port = 0;
  opt.fullPeer = true;
  auto node = DhtNode::start(opt);
  for (uint16_t port : bootstrapPorts) {
    // Kept as well, so a node whose every peer left finds the network again.
    node->keepBootstrap("127.0.0.1", port);
    dht::SockAddr addr;
    addr.setFamily(AF_INET);
    addr.getIPv4().sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.setPort(port);
    node->bootstrap(addr, {});
  }
  return node;
}

uint16_t Population::randomPort() {
  std::uniform_int_distribution<size_t> pick(0, m_nodes.size() - 1);
  return m_nodes[pick(m_rng)]->boundPort();
}

void Population::grow(size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint16_t> boot;
    {
      std::lock_guard lock(m_mutex);
      if (!m_nodes.empty()) {
        boot.push_back(m_nodes.front()->boundPort());
        uint16_t other = randomPort();
        if (other != boot.front())
          boot.push_back(other);
      }
    }
    auto node = startNode(boot);
    std::lock_guard lock(m_mutex);
    m_nodes.push_back(std::move(node));
    // A short pause every few joins lets the newest nodes' first searches finish.
    if (i % 16 == 15)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

double Population::settle(size_t minGood, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::vector<std::shared_ptr<DhtNode>> nodes;
    {
      std::lock_guard lock(m_mutex);
      nodes = m_nodes;
    }
    size_t ready = 0;
    for (const auto &n : nodes)
      if (n->goodNodes() >= minGood)
        ++ready;
    double share = nodes.empty() ? 1.0 : static_cast<double>(ready) / static_cast<double>(nodes.size());
    // A few nodes that came last may take a while longer to meet four others; they do not
    // hold the run up.
    if (share >= 0.95 || std::chrono::steady_clock::now() >= deadline)
      return share;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void Population::replaceOne() {
  std::shared_ptr<DhtNode> gone;
  std::vector<uint16_t> boot;
  {
    std::lock_guard lock(m_mutex);
    if (m_nodes.size() < 2)
      return;
    // The first node stays: it is every node's remembered bootstrap peer, as a standing
    // bootstrap peer is in use.
    std::uniform_int_distribution<size_t> pick(1, m_nodes.size() - 1);
    size_t i = pick(m_rng);
    gone = m_nodes[i];
    m_nodes.erase(m_nodes.begin() + static_cast<std::ptrdiff_t>(i));
    boot.push_back(m_nodes.front()->boundPort());
    boot.push_back(randomPort());
  }
  gone->stop();
  auto node = startNode(boot);
  std::lock_guard lock(m_mutex);
  m_nodes.push_back(std::move(node));
  ++m_left;
  ++m_joined;
}

size_t Population::size() const {
  std::lock_guard lock(m_mutex);
  return m_nodes.size();
}

std::vector<std::string> Population::sampleAddresses(size_t count) {
  std::lock_guard lock(m_mutex);
  std::set<uint16_t> ports;
  count = std::min(count, m_nodes.size());
  while (ports.size() < count)
    ports.insert(randomPort());
  std::vector<std::string> out;
  for (uint16_t p : ports)
    out.push_back(core::net::formatMultiaddr("127.0.0.1", p));
  return out;
}

void Population::stopAll() {
  std::vector<std::shared_ptr<DhtNode>> nodes;
  {
    std::lock_guard lock(m_mutex);
    nodes.swap(m_nodes);
  }
  // Stopping joins each node's threads; a few at a time keeps it quick for a thousand nodes.
  std::vector<std::thread> stoppers;
  size_t workers = std::min<size_t>(8, nodes.size());
  for (size_t t = 0; t < workers; ++t)
    stoppers.emplace_back([&, t] {
      for (size_t i = t; i < nodes.size(); i += workers)
        nodes[i]->stop();
    });
  for (auto &s : stoppers)
    s.join();
}

} // namespace simnet
