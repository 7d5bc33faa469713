#include "Anchor.h"

#include "ProcStats.h"

#include <nlohmann/json.hpp>
#include <opendht/dhtrunner.h>

#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace simnet {

int runAnchor(size_t count, int idleSeconds) {
  ProcSample before = sampleSelf();
  std::vector<std::unique_ptr<dht::DhtRunner>> nodes;
  uint16_t first = 0;
  for (size_t i = 0; i < count; ++i) {
    auto n = std::make_unique<dht::DhtRunner>();
    dht::DhtRunner::Config config;
    config.threaded = true;
    n->run(0, config);
    if (first == 0)
      first = n->getBoundPort(AF_INET);
    else
      n->bootstrap("127.0.0.1", std::to_string(first));
    nodes.push_back(std::move(n));
    if (i % 16 == 15)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  ProcSample after = sampleSelf();
  size_t good = 0;
  for (auto &n : nodes)
    good += n->getNodesStats(AF_INET).good_nodes;
  nlohmann::json line{
      {"nodes", count},
      {"rssKbPerNode", static_cast<double>(after.rssKb - before.rssKb) / static_cast<double>(count)},
      {"threadsPerNode", static_cast<double>(after.threads - before.threads) / static_cast<double>(count)},
      {"goodPerNode", static_cast<double>(good) / static_cast<double>(count)}};
  std::printf("%s\n", line.dump().c_str());
  std::fflush(stdout);
  for (auto &n : nodes)
    n->join();
  return 0;
}

} // namespace simnet
