/*
 * Drives one run from start to figures: the population lives in this process, while the
 * installations are processes of their own that take text commands and answer with JSON lines.
 * run() takes the phases in a fixed order: anchor, population, installations, idle window,
 * sending, last drains, shutdown, figures. Waiting for installations goes through pump(), which
 * passes their lines to handle(), and that updates m_ins and the ledger. The snapshots from mark()
 * enclose the idle window and the run; addCostFigures() subtracts them and needs the handedOut
 * that addDeliveryFigures() has put into m_out.
 */
#include "Simulation.h"

#include "Anchor.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace simnet {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

void say(const std::string &text) {
  std::fprintf(stderr, "simnet: %s\n", text.c_str());
}

double secondsBetween(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return secondsBetween(t, std::chrono::steady_clock::now());
}

json percentiles(const std::vector<double> &v) {
  return {{"n", v.size()},
          {"p50", percentile(v, 0.5)},
          {"p95", percentile(v, 0.95)},
          {"p99", percentile(v, 0.99)}};
}

} // namespace

// Installations count as two nodes each and come out of the total: 100 nodes with 4 installations
// leave a population of 92. With too few nodes the unsigned subtraction wraps round, which does no
// harm because the check in the body throws before the value is used. The smallest network allowed
// has a population of one.
Simulation::Simulation(Options options)
    : m_o(std::move(options)), m_popCount(m_o.nodes - 2 * m_o.installations), m_pop(m_o.seed) {
  if (m_o.nodes < 2 * m_o.installations + 1)
    throw std::runtime_error("--nodes must be at least " + std::to_string(2 * m_o.installations + 1) +
                             " for " + std::to_string(m_o.installations) +
                             " installations (each is two nodes)");
}

json Simulation::run() {
  auto started = Clock::now();
  m_out["nodes"] = m_o.nodes;
  m_out["population"] = m_popCount;
  m_out["installations"] = m_o.installations;
  m_out["identities"] = m_o.installations * m_o.idsPerInstallation;
  m_out["durationSeconds"] = m_o.durationSeconds;
  m_out["churnPerMinute"] = m_o.churnPerMinute;
  m_out["isolated"] = m_o.isolated;

  // The yardstick first, alone on the machine, at the same size as far as it goes.
  size_t anchorCount =
      m_o.anchorNodes < 0 ? std::min<size_t>(m_o.nodes, 2000) : static_cast<size_t>(m_o.anchorNodes);
  // By default the anchor has as many nodes as the network, up to 2000; --anchor-nodes 0 skips it,
  // and the report then shows dashes. It is measured before the population exists, so the two
  // don't compete for CPU.
  if (anchorCount > 0) {
    say("anchor: " + std::to_string(anchorCount) + " plain OpenDHT nodes");
    m_out["anchor"] = measureAnchor(m_o.selfPath, m_o.workDir, anchorCount);
  }
  startPopulation();
  startInstallations();

  say("idle window: " + std::to_string(m_o.idleSeconds) + " s");
  // Nothing is sent between these two marks, so what the counters gain is upkeep alone. The second
  // mark is also the start of the sending period, which leaves no gap between the two.
  m_idleStart = mark();
  pump(Clock::now() + std::chrono::seconds(m_o.idleSeconds));
  m_idleEnd = mark();

  sendWithChurn();
  drainTheRest();
  // Has to come before the installations are told to finish, since they must still answer
  // "counts", and before the population stops, since its CPU time and traffic belong to the run.
  m_runEnd = mark();
  finishInstallations();
  m_out["joined"] = m_pop.joined();
  m_out["left"] = m_pop.left();
  say("stopping the population");
  m_pop.stopAll();

  addDeliveryFigures();
  addCostFigures();
  m_out["notes"] = m_notes;
  m_out["noteCount"] = m_noteCount;
  m_out["totalSeconds"] = secondsSince(started);
  return m_out;
}

void Simulation::startPopulation() {
  say("population: starting " + std::to_string(m_popCount) + " nodes");
  // Taken before the first node starts, so that the simulator's own memory and threads drop out of
  // the per-node figures.
  ProcSample before = sampleSelf();
  auto growStart = Clock::now();
  m_pop.grow(m_popCount);
  // A node can't know more peers than there are others, so a population of 3 is asked for 2 and a
  // single node for 0. The time limit grows with the size: 1000 nodes get 30 + 50 = 80 seconds.
  // Missing the goal is no error; the share reached is reported.
  double settled =
      m_pop.settle(std::min<size_t>(4, m_popCount - 1), std::chrono::seconds(30 + m_popCount / 20));
  // Routing tables fill beyond the first peers.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000 + 5 * m_popCount));
  ProcSample grown = sampleSelf();
  auto n = static_cast<double>(m_popCount);
  // Includes the settling and the pause above, not just the starting of the nodes.
  m_out["startSeconds"] = secondsSince(growStart);
  m_out["settledShare"] = settled;
  m_out["rssKbPerNode"] = static_cast<double>(grown.rssKb - before.rssKb) / n;
  m_out["threadsPerNode"] = static_cast<double>(grown.threads - before.threads) / n;
  say("population: " + std::to_string(m_popCount) + " nodes up in " +
      std::to_string(secondsSince(growStart)) + " s, " + std::to_string(static_cast<int>(settled * 100)) +
      " % settled");
}

void Simulation::startInstallations() {
  say("installations: starting " + std::to_string(m_o.installations));
  m_ins.resize(m_o.installations);
  for (size_t i = 0; i < m_ins.size(); ++i) {
    // Sampled anew for each installation, so they don't all enter the network through the same
    // three nodes.
    std::string boot;
    for (const auto &a : m_pop.sampleAddresses(3))
      boot += (boot.empty() ? "" : ",") + a;
    std::string dir = m_o.workDir + "/installation" + std::to_string(i);
    m_ins[i].proc = std::make_unique<ActorProc>(
        std::vector<std::string>{m_o.actorPath, "--dir", dir, "--index", std::to_string(i), "--ids",
                                 std::to_string(m_o.idsPerInstallation), "--bootstrap", boot, "--poll-ms",
                                 std::to_string(m_o.pollMs), "--exit-after",
                                 std::to_string(m_o.durationSeconds + m_o.graceSeconds + 600)},
        dir + ".log");
  }
  if (!pump(Clock::now() + 90s,
            [&] { return std::all_of(m_ins.begin(), m_ins.end(), [](auto &x) { return x.ready; }); }))
    throw std::runtime_error("the installations did not come on line within 90 s");
  // Can be built only now, because the vlads arrive with each installation's "ready" line. Every
  // installation gets the same list, its own vlads included.
  std::string peers = "peers";
  for (auto &x : m_ins)
    for (auto &v : x.vlads)
      peers += " " + v;
  sendAll(peers);
}

// Sending, while the population churns and some installations go away once and come back.
void Simulation::sendWithChurn() {
  say("sending for " + std::to_string(m_o.durationSeconds) + " s");
  auto t0 = Clock::now();
  // The second number differs between installations but follows from --seed: seed 7 gives 7000,
  // 7001 and so on, the same in each run with that seed.
  for (size_t i = 0; i < m_ins.size(); ++i)
    m_ins[i].proc->send("go " + std::to_string(m_o.ratePerSecond) + " " +
                        std::to_string(m_o.seed * 1000 + i));
  // The churn option is a share, startChurn() wants steps: 0.1 of 92 nodes is 9.2 a minute. A
  // population of one is left alone, as no other live node would be there to join through.
  if (m_popCount > 1)
    m_pop.startChurn(m_o.churnPerMinute * static_cast<double>(m_popCount));

  struct Step {
    double at;
    size_t who;
    std::string what;
  };
  std::vector<Step> steps;
  // An away of 0 means half the installations, rounded up; a larger number than there are is cut
  // to all.
  size_t awayCount = std::min(m_ins.size(), m_o.away ? m_o.away : (m_ins.size() + 1) / 2);
  double d = m_o.durationSeconds;
  for (size_t k = 0; k < awayCount; ++k) {
    // Departures begin at 15 % of the time and are spread over the next half. For 60 seconds, 2
    // installations and 20 seconds away they leave at 9 and 24 and return at 29 and 44.
    double at = d * 0.15 + static_cast<double>(k) * d * 0.5 / static_cast<double>(awayCount);
    // Back at least 3 seconds before the end, so that each one is on line again when sending
    // stops. Where that leaves no time away, the installation stays.
    double back = std::min(at + m_o.awaySeconds, d - 3);
    if (back <= at)
      continue;
    steps.push_back({at, k, "away"});
    steps.push_back({back, k, "back"});
  }
  // Absences can overlap, so the steps of different installations interleave. An installation's
  // "away" stays ahead of its "back", whose time is strictly later.
  std::sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.at < b.at; });
  for (const auto &s : steps) {
    // Times count from t0, not from the step before, so delays don't add up. Pumping instead of
    // sleeping keeps the installations' lines flowing in meanwhile.
    pump(t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.at)));
    say("installation " + std::to_string(s.who) + (s.what == "away" ? " goes away" : " comes back"));
    m_ins[s.who].proc->send(s.what);
  }
  pump(t0 + std::chrono::seconds(m_o.durationSeconds));
  sendAll("stop");
  m_pop.stopChurn();
  // CPU while sending is measured up to here; the quiet wait for the last drains would dilute it.
  m_sendEnd = Clock::now();
  m_sendEndSelf = sampleSelf();
}

void Simulation::drainTheRest() {
  say("waiting up to " + std::to_string(m_o.graceSeconds) + " s for the last drains");
  auto start = Clock::now();
  // A send still running at "stop" reports a little later; a few seconds make sure waiting()
  // knows every message.
  pump(Clock::now() + 3s);
  // Ends as soon as nothing is outstanding; a message that never arrives costs the full grace
  // time.
  pump(Clock::now() + std::chrono::seconds(m_o.graceSeconds), [&] { return m_ledger.waiting() == 0; });
  // One more polling round for doubles a late drain might still hand out.
  pump(Clock::now() + std::chrono::milliseconds(m_o.pollMs + 500));
  m_out["graceSeconds"] = secondsSince(start);
}

void Simulation::finishInstallations() {
  sendAll("finish");
  // The wait for statistics is bounded, so an installation that hangs delays the end but doesn't
  // prevent the figures.
  pump(Clock::now() + 20s,
       [&] { return std::all_of(m_ins.begin(), m_ins.end(), [](auto &x) { return x.statsIn; }); });
  for (auto &x : m_ins)
    x.proc->finish(10s);
}

void Simulation::addDeliveryFigures() {
  DeliveryFigures f = m_ledger.figures();
  m_out["sent"] = f.sent;
  m_out["sendFailed"] = f.sendFailed;
  m_out["exactlyOnce"] = f.exactlyOnce;
  m_out["twiceOrMore"] = f.twiceOrMore;
  m_out["never"] = f.never;
  m_out["failedButDrained"] = f.failedButDrained;
  m_out["wrongRecipient"] = f.wrongRecipient;
  m_out["unverified"] = f.unverified;
  m_out["drainErrors"] = f.drainErrors;
  m_out["unknownItems"] = f.unknownItems;
  m_out["afterAbsence"] = f.afterAbsence;
  // The divisor for the costs per delivery. A message drained twice counts once, and a send
  // reported as failed counts if it arrived, because its traffic was spent too.
  m_out["handedOut"] = f.exactlyOnce + f.twiceOrMore + f.failedButDrained;
  size_t sentOk = f.sent - f.sendFailed;
  m_out["exactlyOnceShare"] = sentOk ? static_cast<double>(f.exactlyOnce) / static_cast<double>(sentOk) : 0.0;
  m_out["latencyMs"] = percentiles(f.latencyMs);
  m_out["repeatMs"] = percentiles(f.repeatMs);
  m_out["directMs"] = percentiles(f.directMs);
  m_out["networkMs"] = percentiles(f.networkMs);
  m_out["afterAbsenceMs"] = percentiles(f.afterAbsenceMs);
  m_out["sendCallMs"] = percentiles(f.sendCallMs);
}

// Traffic, requests and CPU that the deliveries added to the network's own upkeep, which the
// idle window measured.
void Simulation::addCostFigures() {
  double idleSecs = secondsBetween(m_idleStart.at, m_idleEnd.at);
  double runSecs = secondsBetween(m_idleEnd.at, m_runEnd.at);
  double handedOut = m_out.value("handedOut", 0.0);
  // With nothing handed out the costs per delivery become 0 instead of a division by zero.
  double per = handedOut > 0 ? 1.0 / handedOut : 0.0;
  // Takes the upkeep, at the rate of the idle window, off what the counter gained during the run.
  // With 1000 and 3000 around a 10 second window and 18000 after 60 seconds more, it is 18000 -
  // 3000 - 200 * 60 = 3000. The result can be negative when the network was busier while idle.
  auto extra = [&](double idle0, double idle1, double run1) {
    return run1 - idle1 - (idle1 - idle0) / idleSecs * runSecs;
  };
  m_out["idleBytesPerSecond"] =
      static_cast<double>(m_idleEnd.loopback.bytes - m_idleStart.loopback.bytes) / idleSecs;
  m_out["bytesPerDelivery"] = per * extra(static_cast<double>(m_idleStart.loopback.bytes),
                                          static_cast<double>(m_idleEnd.loopback.bytes),
                                          static_cast<double>(m_runEnd.loopback.bytes));
  m_out["packetsPerDelivery"] = per * extra(static_cast<double>(m_idleStart.loopback.packets),
                                            static_cast<double>(m_idleEnd.loopback.packets),
                                            static_cast<double>(m_runEnd.loopback.packets));
  json req = json::object();
  double lookups = 0;
  for (const auto &[kind, n] : m_runEnd.requests) {
    // A kind that was first asked for during the run has no entry in the earlier marks; [] makes
    // it 0 there.
    double e = per * extra(m_idleStart.requests[kind], m_idleEnd.requests[kind], n);
    req[kind] = e;
    if (isLookup(kind))
      lookups += e;
  }
  m_out["requestsPerDelivery"] = req;
  m_out["lookupRequestsPerDelivery"] = lookups;

  // What one call of each kind asked of the network, from the installations' own counts.
  for (const char *fn : {"msgSend", "msgCheck", "msgCheckDirect"}) {
    // Requests and calls are summed over the installations before dividing, so each call weighs
    // the same: 50 requests in 10 calls and 90 in 30 give 140 / 40 = 3.5, not the mean of 5 and 3.
    double calls = 0, lookupReqs = 0;
    json byKind = json::object();
    for (auto &x : m_ins) {
      if (!x.counts.is_object() || !x.counts.contains(fn))
        continue;
      json c = x.counts[fn];
      calls += c.value("calls", 0.0);
      json kinds = c.value("requests", json::object());
      for (auto &[kind, n] : kinds.items()) {
        byKind[kind] = byKind.value(kind, 0.0) + n.get<double>();
        if (isLookup(kind))
          lookupReqs += n.get<double>();
      }
    }
    // Turns the sums into averages in place, through the reference to each value.
    for (auto &[kind, n] : byKind.items())
      n = calls > 0 ? n.get<double>() / calls : 0.0;
    m_out["perCall"][fn] = {
        {"calls", calls}, {"lookupRequests", calls > 0 ? lookupReqs / calls : 0.0}, {"requests", byKind}};
  }

  auto nodes = static_cast<double>(m_popCount);
  // The samples cover this process alone, so the installations' CPU time is not in them, but the
  // simulator's own work is. 100 % is one core: 4.6 CPU seconds in 10 seconds over 92 nodes make
  // 0.5 % per node.
  m_out["cpuPercentPerNodeIdle"] =
      (m_idleEnd.self.cpuSeconds - m_idleStart.self.cpuSeconds) / idleSecs / nodes * 100;
  m_out["cpuPercentPerNode"] = (m_sendEndSelf.cpuSeconds - m_idleEnd.self.cpuSeconds) /
                               secondsBetween(m_idleEnd.at, m_sendEnd) / nodes * 100;
  double rss = 0, cpu = 0;
  for (auto &x : m_ins) {
    if (!x.stats.is_object())
      continue;
    rss += x.stats.value("maxRssKb", 0.0);
    cpu += x.stats.value("cpuSeconds", 0.0);
  }
  m_out["installationMaxRssKb"] = rss / static_cast<double>(m_ins.size());
  m_out["installationCpuSeconds"] = cpu / static_cast<double>(m_ins.size());
}

// Installations report in their own time, so these lines can come in during any phase. A kind not
// named here is the ledger's, which also gets the vlads of the installation it came from; those
// are known once its "ready" is in.
void Simulation::handle(size_t i, const json &line) {
  std::string ev = line.value("ev", "");
  auto &x = m_ins[i];
  if (ev == "ready") {
    x.ready = true;
    for (const auto &v : line["vlads"])
      x.vlads.push_back(v.get<std::string>());
  } else if (ev == "counts") {
    // Replaces the earlier answer, so after the run the latest counts are the ones the per-call
    // figures use.
    x.counts = line;
    x.countsIn = true;
  } else if (ev == "stats") {
    x.stats = line;
    x.statsIn = true;
  } else if (ev == "fatal") {
    // Leaves through pump() and run() up to main, which ends the run: without one of its
    // installations the figures would mean little.
    throw std::runtime_error("installation " + std::to_string(i) + ": " + line.value("text", ""));
  } else if (ev == "note") {
    // Keeps the first 20 and goes on counting, so a flood of notes can't swell the report.
    if (++m_noteCount <= 20)
      m_notes.push_back("installation " + std::to_string(i) + ": " + line.value("text", ""));
  } else {
    m_ledger.take(line, x.vlads);
  }
}

// Returns true once done() holds and false when the time is up; without done it just works until
// then. The condition is tested before the clock, so one that already holds succeeds even with no
// time left.
bool Simulation::pump(Clock::time_point until, const std::function<bool()> &done) {
  for (;;) {
    if (done && done())
      return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0)
      return false;
    std::vector<pollfd> fds;
    // poll() skips a negative descriptor, which is how an installation that is closed or not yet
    // started is passed over.
    for (auto &x : m_ins)
      fds.push_back({x.proc && x.proc->open() ? x.proc->outFd() : -1, POLLIN, 0});
    // Waits 20 ms at most, so the condition is looked at again even when no line arrives.
    poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left, 20)));
    for (size_t i = 0; i < m_ins.size(); ++i) {
      if (!m_ins[i].proc)
        continue;
      // Called for each process whatever poll() answered, so it must return when there is nothing
      // to read.
      m_ins[i].proc->readSome();
      for (auto &l : m_ins[i].proc->takeLines())
        handle(i, l);
    }
  }
}

void Simulation::sendAll(const std::string &command) {
  for (auto &x : m_ins)
    x.proc->send(command);
}

Simulation::Mark Simulation::mark() {
  // Cleared before asking, or an answer to the previous mark would end the wait at once.
  for (auto &x : m_ins)
    x.countsIn = false;
  sendAll("counts");
  // A drain in progress holds an installation's answer back.
  pump(Clock::now() + 30s,
       [&] { return std::all_of(m_ins.begin(), m_ins.end(), [](auto &x) { return x.countsIn; }); });
  // Time and counters are read together after the answers are in, so that rates computed from two
  // marks match their span. An installation that didn't answer in time enters with its previous
  // counts.
  Mark m;
  m.at = Clock::now();
  m.loopback = sampleLoopback();
  m.self = sampleSelf();
  for (auto &x : m_ins)
    if (x.counts.is_object() && x.counts.contains("requests"))
      for (auto &[k, v] : x.counts["requests"].items())
        m.requests[k] += v.get<double>();
  return m;
}

// Decides what the report calls a lookup, for the totals here as well as for the printed lists;
// the two agree because they share this test.
bool isLookup(const std::string &kind) {
  return kind == "find" || kind == "get" || kind == "put" || kind == "listen";
}

} // namespace simnet
