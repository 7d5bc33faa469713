// One run of the simulated network: the population of nodes in this process, the
// installations as child processes, deliveries between random pairs, nodes leaving and
// joining, installations going away and coming back, and the figures of it all.
#pragma once

#include "ActorProc.h"
#include "Ledger.h"
#include "Population.h"
#include "ProcStats.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
  explicit Simulation(Options options);
  // The run's figures; throws when the network cannot be set up.
  nlohmann::json run();

private:
  using Clock = std::chrono::steady_clock;
  struct Installation {
    std::unique_ptr<ActorProc> proc;
    std::vector<std::string> vlads;
    bool ready = false;
    nlohmann::json counts, stats;
    bool countsIn = false, statsIn = false;
  };
  // What the installations sent and the machine counted at one moment.
  struct Mark {
    Clock::time_point at;
    LoopbackSample loopback;
    ProcSample self;
    std::map<std::string, double> requests;
  };

  void startPopulation();
  void startInstallations();
  void sendWithChurn();
  void drainTheRest();
  void finishInstallations();
  void addDeliveryFigures();
  void addCostFigures();

  void handle(size_t installation, const nlohmann::json &line);
  // Reads every installation's lines until `done` or the time is up; false on the time.
  bool pump(Clock::time_point until, const std::function<bool()> &done = {});
  void sendAll(const std::string &command);
  Mark mark();

  Options m_o;
  size_t m_popCount;
  nlohmann::json m_out;
  Population m_pop;
  std::vector<Installation> m_ins;
  Ledger m_ledger;
  nlohmann::json m_notes = nlohmann::json::array();
  size_t m_noteCount = 0;
  Mark m_idleStart, m_idleEnd, m_runEnd;
  Clock::time_point m_sendEnd;
  ProcSample m_sendEndSelf;
};

// Prints the human-readable block and the table row of a run's figures.
void printFigures(const nlohmann::json &f);
// Find, get, put and listen: the lookups and the stores. Pings and refreshes are the routing
// table's upkeep.
bool isLookup(const std::string &kind);

std::string tableHeader();
std::string tableRow(const nlohmann::json &f);

} // namespace simnet
