/*
 * Measures what idle OpenDHT nodes cost in memory and threads. measureAnchor starts this same
 * program several times in the runAnchor role; the first process opens a network and prints its
 * port, and the rest join through that port. Each process prints its growth after idling, and the
 * parent adds these up and divides by the nodes. The port must be known before the other processes
 * can start.
 */
#include "Anchor.h"

#include "ActorProc.h"
#include "ProcStats.h"

#include <opendht/dhtrunner.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace simnet {

namespace {

void print(const nlohmann::json &line) {
  std::printf("%s\n", line.dump().c_str());
  // Stdout is a pipe here and would be buffered in blocks; without the flush the port line could
  // sit unseen while the parent waits for it.
  std::fflush(stdout);
}

// Reads lines of the processes until `done` or the time is up.
void readUntil(std::vector<std::unique_ptr<ActorProc>> &procs, std::chrono::steady_clock::time_point until,
               const std::function<bool(size_t, const nlohmann::json &)> &take) {
  while (std::chrono::steady_clock::now() < until) {
    std::vector<pollfd> fds;
    for (auto &p : procs)
      fds.push_back({p->open() ? p->outFd() : -1, POLLIN, 0});
    // poll skips entries with a negative descriptor, so closed processes keep their index. The 200
    // ms limit lets the loop look at the clock even when nothing arrives.
    poll(fds.data(), fds.size(), 200);
    bool anyOpen = false;
    for (size_t i = 0; i < procs.size(); ++i) {
      // readSome stands first because || would otherwise skip reading the remaining processes once
      // one was open.
      anyOpen = procs[i]->readSome() || anyOpen;
      for (auto &l : procs[i]->takeLines())
        if (take(i, l))
          return;
    }
    if (!anyOpen)
      return;
  }
}

} // namespace

int runAnchor(size_t count, uint16_t bootstrapPort, int idleSeconds) {
  ProcSample before = sampleSelf();
  std::vector<std::unique_ptr<dht::DhtRunner>> nodes;
  uint16_t boot = bootstrapPort;
  for (size_t i = 0; i < count; ++i) {
    auto n = std::make_unique<dht::DhtRunner>();
    dht::DhtRunner::Config config;
    config.threaded = true;
    n->run(0, config);
    if (boot == 0) {
      boot = n->getBoundPort(AF_INET);
      print({{"port", boot}});
    } else {
      n->bootstrap("127.0.0.1", std::to_string(boot));
    }
    nodes.push_back(std::move(n));
    if (i % 16 == 15)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  // Sampled before the joins below, while the nodes still hold their threads and memory;
  // subtracting the first sample leaves out what the process used before it had nodes.
  ProcSample after = sampleSelf();
  size_t good = 0;
  for (auto &n : nodes)
    good += n->getNodesStats(AF_INET).good_nodes;
  print({{"nodes", count},
         {"rssKb", after.rssKb - before.rssKb},
         {"threads", after.threads - before.threads},
         {"good", good}});
  for (auto &n : nodes)
    n->join();
  return 0;
}

nlohmann::json measureAnchor(const std::string &selfPath, const std::string &workDir, size_t count) {
  using namespace std::chrono_literals;
  // Rounds up: 450 nodes at 200 a process give 649 / 200 = 3 processes, holding 200, 200 and 50.
  size_t processes = (count + kAnchorNodesPerProcess - 1) / kAnchorNodesPerProcess;
  std::vector<std::unique_ptr<ActorProc>> procs;
  auto start = [&](size_t n, uint16_t port) {
    procs.push_back(
        std::make_unique<ActorProc>(std::vector<std::string>{selfPath, "--anchor", std::to_string(n),
                                                             "--anchor-bootstrap", std::to_string(port)},
                                    workDir + "/anchor" + std::to_string(procs.size()) + ".log"));
  };
  size_t first = std::min(count, kAnchorNodesPerProcess);
  start(first, 0);
  uint16_t port = 0;
  std::vector<nlohmann::json> results;
  auto take = [&](size_t, const nlohmann::json &l) {
    if (l.contains("port"))
      port = l["port"].get<uint16_t>();
    else if (l.contains("nodes"))
      results.push_back(l);
    return port != 0 && results.size() == procs.size();
  };
  // This first wait ends at the port alone, so the result of take is ignored; the second wait uses
  // it to stop once there is a result from each process.
  readUntil(procs, std::chrono::steady_clock::now() + 30s, [&](size_t i, const nlohmann::json &l) {
    take(i, l);
    return port != 0;
  });
  if (port == 0)
    return nullptr;
  // The others join all at once, so that every process idles in the whole network.
  for (size_t left = count - first; left > 0;) {
    size_t n = std::min(left, kAnchorNodesPerProcess);
    start(n, port);
    left -= n;
  }
  readUntil(procs, std::chrono::steady_clock::now() + 180s, take);
  for (auto &p : procs)
    p->finish(60s);
  // A process that died or ran out of time would leave the network smaller than asked for, so
  // partial results give a null JSON value.
  if (results.size() != processes)
    return nullptr;
  // Totals are divided by all nodes, so a small last process weighs less: 100000 kB for 200 nodes
  // and 30000 kB for 50 give 520 kB a node, not the 550 that averaging the two process averages
  // would give.
  double rss = 0, threads = 0, good = 0, nodes = 0;
  for (const auto &r : results) {
    rss += r.value("rssKb", 0.0);
    threads += r.value("threads", 0.0);
    good += r.value("good", 0.0);
    nodes += r.value("nodes", 0.0);
  }
  return {{"nodes", nodes},
          {"processes", processes},
          {"rssKbPerNode", rss / nodes},
          {"threadsPerNode", threads / nodes},
          {"goodPerNode", good / nodes}};
}

} // namespace simnet
