// The run's figures as text: a block for the reader and one row of the table in README.md.
#include "Simulation.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace simnet {

namespace {

using json = nlohmann::json;

// NaN stands for "no such figure" and prints as a dash, so a gap in the table can't be taken for a
// measured 0. Sums and quotients with a missing figure become NaN too and end up as the same dash.
std::string num(double v, int decimals = 0) {
  if (std::isnan(v))
    return "–";
  char buf[64];
  std::snprintf(buf, sizeof(buf), "%.*f", decimals, v);
  return buf;
}

// Answers NaN for an absent key and for one that holds no number. The second case matters for
// figures read back from a file: the JSON library writes NaN as null, which comes out as NaN again
// here.
double d(const json &j, const char *key) {
  return j.contains(key) && j[key].is_number() ? j[key].get<double>() : NAN;
}

std::string pcts(const json &j) {
  return num(d(j, "p50")) + " / " + num(d(j, "p95")) + " / " + num(d(j, "p99"));
}

} // namespace

// The columns have to stay in step with the cells tableRow() writes: eleven of them, in this
// order.
std::string tableHeader() {
  return "| N | sent | drained exactly once | lost / doubled | send → drained, all (ms) | send → drained via "
         "the "
         "full peer (ms) | `msgSend` call (ms) | lookup requests: per `msgSend` / per delivery | traffic per "
         "delivery | memory per node (plain OpenDHT node) | CPU per node, idle / sending |\n"
         "|---|---|---|---|---|---|---|---|---|---|---|";
}

// Latencies as p50 / p95 / p99.
std::string tableRow(const json &f) {
  // Serves both a run just finished and figures parsed from a child run's file. Counts go through
  // value() with a default, but the [] used for the latency groups needs the key to exist in a
  // const object, so latencyMs, directMs and sendCallMs must be there.
  std::ostringstream row;
  const json a = f.value("anchor", json::object());
  const json perCall = f.value("perCall", json::object());
  // Failed sends are taken out of the base: 120 sent with 2 failed and 118 drained once gives "118
  // of 118 (100.0 %)", with the 2 named in the cell before.
  double sentOk = d(f, "sent") - d(f, "sendFailed");
  row << "| " << f.value("nodes", 0) << " | " << f.value("sent", 0);
  if (f.value("sendFailed", 0) > 0)
    row << " (" << f.value("sendFailed", 0) << " failed)";
  row << " | " << f.value("exactlyOnce", 0) << " of " << num(sentOk) << " ("
      << num(100 * d(f, "exactlyOnceShare"), 1) << " %) | " << f.value("never", 0) << " / "
      << f.value("twiceOrMore", 0) << " | " << pcts(f["latencyMs"]) << " | " << pcts(f["directMs"]) << " | "
      << pcts(f["sendCallMs"]) << " | "
      << num(d(perCall.value("msgSend", json::object()), "lookupRequests"), 1) << " / "
      << num(d(f, "lookupRequestsPerDelivery"), 1) << " | " << num(d(f, "bytesPerDelivery") / 1024, 1)
      << " KiB, " << num(d(f, "packetsPerDelivery")) << " datagrams | " << num(d(f, "rssKbPerNode"))
      << " KiB (" << num(d(a, "rssKbPerNode")) << " KiB) | " << num(d(f, "cpuPercentPerNodeIdle"), 3)
      << " % / " << num(d(f, "cpuPercentPerNode"), 3) << " % |";
  return row.str();
}

void printFigures(const json &f) {
  // The reference is bound to a temporary that value() returns, which keeps it alive to the end of
  // the function; without an anchor it is an empty object and its figures print as dashes.
  const json &a = f.value("anchor", json::object());
  std::printf("network: %d nodes (%d in the population, %d installations of %d identities), %s loopback\n",
              f.value("nodes", 0), f.value("population", 0), f.value("installations", 0),
              f.value("identities", 0), f.value("isolated", false) ? "a private" : "the shared");
  std::printf(
      "  started in %s s, %s %% of the nodes with 4 good peers; %d left and %d joined while sending\n",
      num(d(f, "startSeconds"), 1).c_str(), num(100 * d(f, "settledShare")).c_str(), f.value("left", 0),
      f.value("joined", 0));
  std::printf(
      "messages: %d sent (%d sends failed), %d drained exactly once (%s %%), %d never, %d more than once\n",
      f.value("sent", 0), f.value("sendFailed", 0), f.value("exactlyOnce", 0),
      num(100 * d(f, "exactlyOnceShare"), 1).c_str(), f.value("never", 0), f.value("twiceOrMore", 0));
  std::printf("  failed sends that arrived anyway %d, wrong recipient %d, unverified %d, drain errors %d, "
              "unknown %d\n",
              f.value("failedButDrained", 0), f.value("wrongRecipient", 0), f.value("unverified", 0),
              f.value("drainErrors", 0), f.value("unknownItems", 0));
  // The groups below are read with [], so each must be present even when it has no samples; the n
  // behind it tells how much its percentiles rest on.
  std::printf("latency, ms p50 / p95 / p99:\n");
  std::printf("  send -> first drain, recipient on line   %s  (n = %d)\n", pcts(f["latencyMs"]).c_str(),
              f["latencyMs"].value("n", 0));
  std::printf("    of which between pairs met before     %s  (n = %d)\n", pcts(f["repeatMs"]).c_str(),
              f["repeatMs"].value("n", 0));
  std::printf("    of which via the full peer            %s  (n = %d)\n", pcts(f["directMs"]).c_str(),
              f["directMs"].value("n", 0));
  std::printf("    of which via the network drain        %s  (n = %d)\n", pcts(f["networkMs"]).c_str(),
              f["networkMs"].value("n", 0));
  std::printf("  recipient away in between               %s  (n = %d)\n", pcts(f["afterAbsenceMs"]).c_str(),
              f["afterAbsenceMs"].value("n", 0));
  std::printf("  msgSend call                            %s\n", pcts(f["sendCallMs"]).c_str());
  std::printf("per delivery (beyond the idle network's upkeep): %s lookup requests (",
              num(d(f, "lookupRequestsPerDelivery"), 1).c_str());
  // Tracks what has been printed, not the position in the object: the first kinds may be skipped,
  // and no comma may lead the list.
  bool first = true;
  json perDelivery = f.value("requestsPerDelivery", json::object());
  for (auto &[k, v] : perDelivery.items()) {
    // The same test picks the kinds summed into lookupRequestsPerDelivery, so the listed parts add
    // up to the total printed before them, rounding aside.
    if (!isLookup(k))
      continue;
    std::printf("%s%s %s", first ? "" : ", ", k.c_str(), num(v.get<double>(), 1).c_str());
    first = false;
  }
  std::printf("), %s KiB in %s datagrams on loopback\n", num(d(f, "bytesPerDelivery") / 1024, 1).c_str(),
              num(d(f, "packetsPerDelivery")).c_str());
  json perCall = f.value("perCall", json::object());
  // The figures here are already divided by the number of calls, so a kind with 3.5 means three
  // and a half requests for one call.
  for (auto &[fn, c] : perCall.items()) {
    std::printf("  one %s: %s lookup requests (", fn.c_str(), num(d(c, "lookupRequests"), 1).c_str());
    bool firstKind = true;
    for (auto &[k, v] : c["requests"].items()) {
      if (!isLookup(k))
        continue;
      std::printf("%s%s %s", firstKind ? "" : ", ", k.c_str(), num(v.get<double>(), 1).c_str());
      firstKind = false;
    }
    std::printf("), %s calls\n", num(d(c, "calls")).c_str());
  }
  std::printf(
      "memory per node: %s KiB, %s threads (plain OpenDHT node, idle: %s KiB, %s threads, %d nodes)\n",
      num(d(f, "rssKbPerNode")).c_str(), num(d(f, "threadsPerNode"), 1).c_str(),
      num(d(a, "rssKbPerNode")).c_str(), num(d(a, "threadsPerNode"), 1).c_str(), a.value("nodes", 0));
  std::printf(
      "CPU per node: %s %% of a core idle, %s %% while sending; an installation: %s s CPU, %s MiB peak\n",
      num(d(f, "cpuPercentPerNodeIdle"), 3).c_str(), num(d(f, "cpuPercentPerNode"), 3).c_str(),
      num(d(f, "installationCpuSeconds"), 1).c_str(), num(d(f, "installationMaxRssKb") / 1024, 1).c_str());
  // The count goes on after the list of notes is full, so it can be larger than the number of
  // lines that follow.
  if (f.value("noteCount", 0) > 0) {
    std::printf("notes (%d, the first shown):\n", f.value("noteCount", 0));
    for (const auto &n : f["notes"])
      std::printf("  %s\n", n.get<std::string>().c_str());
  }
  std::printf("run took %s s\n", num(d(f, "totalSeconds")).c_str());
  // The deadline handler leaves through _exit(), which drops buffered output; from here on the
  // block is out even if the alarm strikes.
  std::fflush(stdout);
}

} // namespace simnet
