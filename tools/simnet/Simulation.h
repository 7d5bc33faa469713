// One run of the simulated network: the population of nodes in this process, the
// installations as child processes, deliveries between random pairs, nodes leaving and
// joining, installations going away and coming back, and the figures of it all.
#pragma once

#include "Ledger.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace simnet {

struct Options {
  size_t nodes = 100;            // every DHT node: the population and two per installation
  size_t installations = 4;      // actor processes, each a full peer and a light connection
  size_t idsPerInstallation = 2; // the first with the full peer, the others drained by polling
  double ratePerSecond = 1;      // sends per installation and second
  int durationSeconds = 60;      // sending time
  double churnPerMinute = 0.1;   // share of the population replaced per minute
  size_t away = 0;               // installations that go away once (default: half of them)
  int awaySeconds = 15;
  int pollMs = 2000;     // network drain of each identity
  int idleSeconds = 10;  // the quiet window whose traffic is subtracted
  int graceSeconds = 30; // after the last send, for the last drains
  long anchorNodes =
      -1; // plain OpenDHT nodes for the memory yardstick (-1: as many as ours, at most 2000; 0: none)
  uint32_t seed = 1;
  bool check = false;  // fail unless every message was handed out exactly once
  std::string workDir; // temporary folder of the identities and logs
  std::string actorPath, selfPath;
  bool isolated = false;
};

class Simulation {
public:
  explicit Simulation(Options options) : m_o(std::move(options)) {}
  // The run's figures; throws when the network cannot be set up.
  nlohmann::json run();

private:
  Options m_o;
};

// Prints the human-readable block and the table row of a run's figures.
void printFigures(const nlohmann::json &f);
std::string tableHeader();
std::string tableRow(const nlohmann::json &f);

} // namespace simnet
