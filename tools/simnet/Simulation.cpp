#include "Simulation.h"

#include "ActorProc.h"
#include "Anchor.h"
#include "Population.h"
#include "ProcStats.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace simnet {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void say(const std::string &text) {
  std::fprintf(stderr, "simnet: %s\n", text.c_str());
}

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Installation {
  std::unique_ptr<ActorProc> proc;
  std::vector<std::string> vlads;
  bool ready = false;
  json counts, stats;
  bool countsIn = false, statsIn = false;
};

// The DHT requests in a counts line: find, get, put and listen (the lookups and the stores;
// pings and refreshes are the routing table's upkeep).
std::map<std::string, double> requestsOf(const json &counts) {
  std::map<std::string, double> out;
  if (counts.contains("requests"))
    for (auto &[k, v] : counts["requests"].items())
      out[k] = v.get<double>();
  return out;
}

} // namespace

json Simulation::run() {
  const size_t inst = m_o.installations;
  if (m_o.nodes < 2 * inst + 1)
    throw std::runtime_error("--nodes must be at least " + std::to_string(2 * inst + 1) + " for " +
                             std::to_string(inst) + " installations (each is two nodes)");
  const size_t popCount = m_o.nodes - 2 * inst;
  json out;
  out["nodes"] = m_o.nodes;
  out["population"] = popCount;
  out["installations"] = inst;
  out["identities"] = inst * m_o.idsPerInstallation;
  out["durationSeconds"] = m_o.durationSeconds;
  out["churnPerMinute"] = m_o.churnPerMinute;
  out["isolated"] = m_o.isolated;
  auto started = Clock::now();

  // The yardstick first, alone on the machine, at the same size as far as it goes.
  size_t anchorCount =
      m_o.anchorNodes < 0 ? std::min<size_t>(m_o.nodes, 2000) : static_cast<size_t>(m_o.anchorNodes);
  if (anchorCount > 0) {
    say("anchor: " + std::to_string(anchorCount) + " plain OpenDHT nodes");
    out["anchor"] = measureAnchor(m_o.selfPath, m_o.workDir, anchorCount);
  }

  say("population: starting " + std::to_string(popCount) + " nodes");
  ProcSample before = sampleSelf();
  Population pop(m_o.seed);
  auto growStart = Clock::now();
  pop.grow(popCount);
  double settled = pop.settle(std::min<size_t>(4, popCount - 1), std::chrono::seconds(30 + popCount / 20));
  // Routing tables fill beyond the first peers.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000 + 5 * popCount));
  ProcSample grown = sampleSelf();
  out["startSeconds"] = secondsSince(growStart);
  out["settledShare"] = settled;
  out["rssKbPerNode"] = static_cast<double>(grown.rssKb - before.rssKb) / static_cast<double>(popCount);
  out["threadsPerNode"] = static_cast<double>(grown.threads - before.threads) / static_cast<double>(popCount);
  say("population: " + std::to_string(popCount) + " nodes up in " + std::to_string(secondsSince(growStart)) +
      " s, " + std::to_string(static_cast<int>(settled * 100)) + " % settled");

  std::vector<Installation> ins(inst);
  json notes = json::array();
  size_t noteCount = 0;
  Ledger ledger;
  auto handle = [&](size_t i, const json &line) {
    std::string ev = line.value("ev", "");
    if (ev == "ready") {
      ins[i].ready = true;
      for (const auto &v : line["vlads"])
        ins[i].vlads.push_back(v.get<std::string>());
    } else if (ev == "counts") {
      ins[i].counts = line;
      ins[i].countsIn = true;
    } else if (ev == "stats") {
      ins[i].stats = line;
      ins[i].statsIn = true;
    } else if (ev == "fatal") {
      throw std::runtime_error("installation " + std::to_string(i) + ": " + line.value("text", ""));
    } else if (ev == "note") {
      if (++noteCount <= 20)
        notes.push_back("installation " + std::to_string(i) + ": " + line.value("text", ""));
    } else {
      ledger.take(line, ins[i].vlads);
    }
  };
  // Reads every installation's lines until `done` or the time is up.
  auto pump = [&](Clock::time_point until, const std::function<bool()> &done) {
    for (;;) {
      if (done && done())
        return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0)
        return false;
      std::vector<pollfd> fds;
      for (auto &x : ins)
        fds.push_back({x.proc && x.proc->open() ? x.proc->outFd() : -1, POLLIN, 0});
      poll(fds.data(), fds.size(), static_cast<int>(std::min<long>(left, 20)));
      for (size_t i = 0; i < ins.size(); ++i) {
        if (!ins[i].proc)
          continue;
        ins[i].proc->readSome();
        for (auto &l : ins[i].proc->takeLines())
          handle(i, l);
      }
    }
  };
  auto countsOfAll = [&]() {
    for (auto &x : ins) {
      x.countsIn = false;
      x.proc->send("counts");
    }
    // A drain in progress holds the installation's answer back.
    pump(Clock::now() + 30s,
         [&] { return std::all_of(ins.begin(), ins.end(), [](auto &x) { return x.countsIn; }); });
    std::map<std::string, double> sum;
    for (auto &x : ins)
      for (auto &[k, v] : requestsOf(x.counts))
        sum[k] += v;
    return sum;
  };

  say("installations: starting " + std::to_string(inst));
  for (size_t i = 0; i < inst; ++i) {
    std::string boot;
    for (const auto &a : pop.sampleAddresses(3))
      boot += (boot.empty() ? "" : ",") + a;
    std::string dir = m_o.workDir + "/installation" + std::to_string(i);
    ins[i].proc = std::make_unique<ActorProc>(
        std::vector<std::string>{m_o.actorPath, "--dir", dir, "--index", std::to_string(i), "--ids",
                                 std::to_string(m_o.idsPerInstallation), "--bootstrap", boot, "--poll-ms",
                                 std::to_string(m_o.pollMs), "--exit-after",
                                 std::to_string(m_o.durationSeconds + m_o.graceSeconds + 600)},
        dir + ".log");
  }
  if (!pump(Clock::now() + 90s,
            [&] { return std::all_of(ins.begin(), ins.end(), [](auto &x) { return x.ready; }); }))
    throw std::runtime_error("the installations did not come on line within 90 s");
  std::string peers = "peers";
  for (auto &x : ins)
    for (auto &v : x.vlads)
      peers += " " + v;
  for (auto &x : ins)
    x.proc->send(peers);

  say("idle window: " + std::to_string(m_o.idleSeconds) + " s");
  auto idleReq0 = countsOfAll();
  auto idleT0 = Clock::now();
  LoopbackSample lo0 = sampleLoopback();
  ProcSample cpu0 = sampleSelf();
  pump(Clock::now() + std::chrono::seconds(m_o.idleSeconds), {});
  double idleSecs = secondsSince(idleT0);
  LoopbackSample lo1 = sampleLoopback();
  ProcSample cpu1 = sampleSelf();
  auto idleReq1 = countsOfAll();

  say("sending for " + std::to_string(m_o.durationSeconds) + " s");
  auto runT0 = Clock::now();
  for (size_t i = 0; i < inst; ++i)
    ins[i].proc->send("go " + std::to_string(m_o.ratePerSecond) + " " + std::to_string(m_o.seed * 1000 + i));

  std::atomic_bool churning{true};
  std::mutex churnMutex;
  std::condition_variable churnWake;
  std::thread churn;
  auto stopChurn = [&] {
    {
      std::lock_guard lock(churnMutex);
      churning = false;
    }
    churnWake.notify_all();
    if (churn.joinable())
      churn.join();
  };
  // Also when a failing installation ends the run early.
  struct OnExit {
    std::function<void()> f;
    ~OnExit() { f(); }
  } churnStopper{stopChurn};
  double perMinute = m_o.churnPerMinute * static_cast<double>(popCount);
  if (perMinute > 0 && popCount > 1)
    churn = std::thread([&] {
      auto every = std::chrono::duration<double>(60.0 / perMinute);
      auto next = Clock::now() + std::chrono::duration_cast<Clock::duration>(every);
      std::unique_lock lock(churnMutex);
      while (churning) {
        if (churnWake.wait_until(lock, next, [&] { return !churning; }))
          break;
        lock.unlock();
        pop.replaceOne();
        lock.lock();
        next += std::chrono::duration_cast<Clock::duration>(every);
      }
    });

  struct Step {
    double at;
    size_t who;
    const char *what;
  };
  std::vector<Step> steps;
  size_t awayCount = std::min(inst, m_o.away ? m_o.away : (inst + 1) / 2);
  double D = m_o.durationSeconds;
  for (size_t k = 0; k < awayCount; ++k) {
    double at = D * 0.15 + static_cast<double>(k) * D * 0.5 / static_cast<double>(awayCount);
    double back = std::min(at + m_o.awaySeconds, D - 3);
    if (back <= at)
      continue;
    steps.push_back({at, k, "away"});
    steps.push_back({back, k, "back"});
  }
  std::sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.at < b.at; });
  for (const auto &s : steps) {
    pump(runT0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.at)), {});
    say(std::string("installation ") + std::to_string(s.who) + " " +
        (s.what[0] == 'a' ? "goes away" : "comes back"));
    ins[s.who].proc->send(s.what);
  }
  pump(runT0 + std::chrono::seconds(m_o.durationSeconds), {});
  for (auto &x : ins)
    x.proc->send("stop");
  stopChurn();
  ProcSample cpu2 = sampleSelf();
  double runSecs = secondsSince(runT0);

  say("waiting up to " + std::to_string(m_o.graceSeconds) + " s for the last drains");
  auto graceStart = Clock::now();
  // Every line of a send arrives before "stop" is read, so waiting() sees all of them.
  pump(Clock::now() + 3s, {});
  pump(Clock::now() + std::chrono::seconds(m_o.graceSeconds), [&] { return ledger.waiting() == 0; });
  // A second more for doubles a late drain might still hand out.
  pump(Clock::now() + std::chrono::milliseconds(m_o.pollMs + 500), {});
  out["graceSeconds"] = secondsSince(graceStart);
  auto runReq = countsOfAll();
  double trafficSecs = secondsSince(runT0);
  LoopbackSample lo2 = sampleLoopback();

  for (auto &x : ins)
    x.proc->send("finish");
  pump(Clock::now() + 20s,
       [&] { return std::all_of(ins.begin(), ins.end(), [](auto &x) { return x.statsIn; }); });
  for (auto &x : ins)
    x.proc->finish(10s);
  out["joined"] = pop.joined();
  out["left"] = pop.left();
  say("stopping the population");
  pop.stopAll();

  DeliveryFigures f = ledger.figures();
  size_t handedOut = f.exactlyOnce + f.twiceOrMore + f.failedButDrained;
  out["sent"] = f.sent;
  out["sendFailed"] = f.sendFailed;
  out["exactlyOnce"] = f.exactlyOnce;
  out["twiceOrMore"] = f.twiceOrMore;
  out["never"] = f.never;
  out["failedButDrained"] = f.failedButDrained;
  out["wrongRecipient"] = f.wrongRecipient;
  out["unverified"] = f.unverified;
  out["drainErrors"] = f.drainErrors;
  out["unknownItems"] = f.unknownItems;
  out["afterAbsence"] = f.afterAbsence;
  size_t sentOk = f.sent - f.sendFailed;
  out["exactlyOnceShare"] = sentOk ? static_cast<double>(f.exactlyOnce) / static_cast<double>(sentOk) : 0.0;
  auto pct = [](const std::vector<double> &v) {
    return json{{"n", v.size()},
                {"p50", percentile(v, 0.5)},
                {"p95", percentile(v, 0.95)},
                {"p99", percentile(v, 0.99)}};
  };
  out["latencyMs"] = pct(f.latencyMs);
  out["repeatMs"] = pct(f.repeatMs);
  out["directMs"] = pct(f.directMs);
  out["networkMs"] = pct(f.networkMs);
  out["afterAbsenceMs"] = pct(f.afterAbsenceMs);
  out["sendCallMs"] = pct(f.sendCallMs);

  // Traffic and requests that the deliveries added to the network's own upkeep.
  double idleBytesPerSec = static_cast<double>(lo1.bytes - lo0.bytes) / idleSecs;
  double idlePacketsPerSec = static_cast<double>(lo1.packets - lo0.packets) / idleSecs;
  double runBytes = static_cast<double>(lo2.bytes - lo1.bytes) - idleBytesPerSec * trafficSecs;
  double runPackets = static_cast<double>(lo2.packets - lo1.packets) - idlePacketsPerSec * trafficSecs;
  double per = handedOut ? 1.0 / static_cast<double>(handedOut) : 0.0;
  out["idleBytesPerSecond"] = idleBytesPerSec;
  out["bytesPerDelivery"] = runBytes * per;
  out["packetsPerDelivery"] = runPackets * per;
  json req;
  double lookups = 0;
  for (const auto &[kind, n] : runReq) {
    double idle = (idleReq1[kind] - idleReq0[kind]) / idleSecs;
    double extra = n - idleReq1[kind] - idle * trafficSecs;
    req[kind] = extra * per;
    if (kind == "find" || kind == "get" || kind == "put" || kind == "listen")
      lookups += extra * per;
  }
  out["requestsPerDelivery"] = req;
  // What one call of each kind asked of the network, from the installations' own counts.
  for (const char *fn : {"msgSend", "msgCheck", "msgCheckDirect"}) {
    double calls = 0, lookupReqs = 0;
    json byKind = json::object();
    for (auto &x : ins) {
      if (!x.counts.is_object() || !x.counts.contains(fn))
        continue;
      json c = x.counts[fn];
      calls += c.value("calls", 0.0);
      json kinds = c.value("requests", json::object());
      for (auto &[kind, n] : kinds.items()) {
        byKind[kind] = byKind.value(kind, 0.0) + n.get<double>();
        if (kind == "find" || kind == "get" || kind == "put" || kind == "listen")
          lookupReqs += n.get<double>();
      }
    }
    for (auto &[kind, n] : byKind.items())
      n = calls > 0 ? n.get<double>() / calls : 0.0;
    out["perCall"][fn] = {
        {"calls", calls}, {"lookupRequests", calls > 0 ? lookupReqs / calls : 0.0}, {"requests", byKind}};
  }
  out["lookupRequestsPerDelivery"] = lookups;
  out["cpuPercentPerNodeIdle"] =
      (cpu1.cpuSeconds - cpu0.cpuSeconds) / idleSecs / static_cast<double>(popCount) * 100;
  out["cpuPercentPerNode"] =
      (cpu2.cpuSeconds - cpu1.cpuSeconds) / runSecs / static_cast<double>(popCount) * 100;
  double actorRss = 0, actorCpu = 0;
  for (auto &x : ins) {
    if (!x.stats.is_object())
      continue;
    actorRss += x.stats.value("maxRssKb", 0.0);
    actorCpu += x.stats.value("cpuSeconds", 0.0);
  }
  out["installationMaxRssKb"] = actorRss / static_cast<double>(inst);
  out["installationCpuSeconds"] = actorCpu / static_cast<double>(inst);
  out["notes"] = notes;
  out["noteCount"] = noteCount;
  out["totalSeconds"] = secondsSince(started);
  return out;
}

} // namespace simnet
