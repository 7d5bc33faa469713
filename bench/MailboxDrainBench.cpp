// What a drain (msgCheck) of the network mailbox costs beside what its mailbox holds, on loopback:
//  1. a drain with nothing new of a mailbox holding 10,000 values drained before (values nobody
//     can open, as a stranger's junk would be), beside a drain of an empty mailbox, in the same
//     rounds, and OpenDHT's own get of one user type of each, the floor of a check;
//  2. the first drain of 1,000 new values beside OpenDHT's own get of the same copies from
//     another node, each mailbox once, which of the two first alternated.
// The network: the headless peer as the only storing node, the light connection of this process
// and a plain OpenDHT node of this process that puts the values and makes the raw get.
#include "CoreBenchCalls.h"
#include "NetTestSupport.h"
#include "net/Protocol.h"
#include "net/UdpSocket.h"

#include <opendht/dhtrunner.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace benchcore;
using namespace nettest;
using platform::bridge::Bytes;
using platform::bridge::WireWriter;

namespace {

Frame check(const Id &id) {
  WireWriter w;
  w.text(id.folder);
  w.bytes(id.primary);
  w.bytes(id.encrypt);
  return call(27, w);
}

size_t drain(const Id &id) {
  Frame f = check(id);
  must(f, "msgCheck");
  return f.reader().count();
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A node of OpenDHT without our types or policies, on our network id, beside the storing peer.
struct PlainNode {
  dht::DhtRunner runner;
  explicit PlainNode(const std::string &peerPort) {
    dht::DhtRunner::Config cfg;
    cfg.dht_config.node_config.network = core::net::kNetworkId;
    cfg.dht_config.node_config.max_req_per_sec = -1;
    cfg.dht_config.node_config.max_peer_req_per_sec = -1;
    cfg.threaded = true;
    // The socket our nodes run on (OpenDHT's own keeps the kernel's small default buffer, which
    // drops replies of a large get and stalls it a second for a retry).
    dht::SockAddr any;
    any.setFamily(AF_INET);
    any.setAny();
    dht::DhtRunner::Context context;
    context.sock = std::make_unique<core::net::UdpSocket>(any, dht::SockAddr());
    runner.run(cfg, std::move(context));
    runner.bootstrap("127.0.0.1", peerPort);
    for (int i = 0; i < 500 && runner.getNodesStats(AF_INET).good_nodes == 0; ++i)
      std::this_thread::sleep_for(10ms);
  }
  ~PlainNode() { runner.join(); }

  // Items addressed to the recipient that open for nobody: the storing peer keeps them.
  // `userType`: none, as the oldest senders and a stranger put them, or the mark of today's.
  void fill(const std::string &vlad, size_t count, std::mt19937_64 &rng, const std::string &userType = {}) {
    const auto key = core::net::mailboxKey(vlad);
    size_t done = 0;
    std::mutex m;
    std::condition_variable cv;
    size_t inFlight = 0;
    for (size_t i = 0; i < count; ++i) {
      core::net::MailboxEnvelope env;
      env.recipientVlad = vlad;
      env.contentType = "text/plain; charset=utf-8";
      env.ephemeralPublic = Bytes(32);
      env.nonce = Bytes(12);
      env.sealed = Bytes(200);
      for (auto &b : env.sealed)
        b = static_cast<uint8_t>(rng());
      auto v =
          std::make_shared<dht::Value>(core::net::kMailboxType, core::net::encodeEnvelope(env), rng() | 1);
      v->user_type = userType;
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return inFlight < 16; });
      ++inFlight;
      lock.unlock();
      runner.put(key, v, [&](bool) {
        std::lock_guard l(m);
        --inFlight;
        ++done;
        cv.notify_all();
      });
    }
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done == count; });
  }

  // Every copy under the key: a value may come as several copies, one for each mark it is kept
  // with (a sender's and our storing nodes').
  std::vector<std::shared_ptr<dht::Value>> copies(const std::string &vlad, dht::Where where = {}) {
    auto f = runner.get(core::net::mailboxKey(vlad), dht::Value::TypeFilter(core::net::kMailboxType),
                        std::move(where));
    if (f.wait_for(30s) != std::future_status::ready)
      return {};
    return f.get();
  }
  size_t get(const std::string &vlad, dht::Where where = {}) { return copies(vlad, std::move(where)).size(); }

  // A part at a time, as our storing node marks them: one answer of thousands does not make it.
  size_t count(const std::string &vlad) {
    size_t n = 0;
    for (unsigned part = 0; part < core::net::kMailboxParts; ++part)
      n += get(vlad, dht::Where().userType(core::net::storedMark(part)));
    return n;
  }
};

} // namespace

int main(int argc, char **argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const size_t held = argc > 1 ? std::stoul(argv[1]) : 10000;
  const size_t fresh = argc > 2 ? std::stoul(argv[2]) : 1000;
  constexpr int kRounds = 9, kFirstDrains = 7;
  std::string dir = tempDir("drain-bench");
  HeadlessPeer peer(dir, 900);
  std::string boot = peer.address();
  CoreHarness::instance().call(26);
  Id full = generate(dir + "/full"), empty = generate(dir + "/empty");
  std::vector<Id> firsts;
  for (int i = 0; i < kFirstDrains; ++i)
    firsts.push_back(generate(dir + "/first" + std::to_string(i)));
  WireWriter conn;
  conn.text(full.folder);
  conn.text(boot);
  must(call(31, conn), "netConnect");

  PlainNode plain(std::to_string(peer.waitPort()));
  // The raw gets from a node of their own: the one that put the values keeps its own puts.
  PlainNode reader(std::to_string(peer.waitPort()));
  std::mt19937_64 rng(7);
  auto t0 = std::chrono::steady_clock::now();
  plain.fill(full.vlad, held, rng);
  for (const Id &id : firsts)
    plain.fill(id.vlad, fresh, rng);
  // Until the storing peer holds them all, as another node sees it.
  auto holds = [&](const Id &id, size_t n) {
    for (int i = 0; i < 60; ++i) {
      if (reader.count(id.vlad) >= n)
        return true;
      std::this_thread::sleep_for(500ms);
    }
    return false;
  };
  bool filled = holds(full, held);
  for (const Id &id : firsts)
    filled = filled && holds(id, fresh);
  if (!filled) {
    std::fprintf(stderr, "the storing peer did not take every value\n");
    return 1;
  }
  std::printf("filled %zu + %d x %zu values in %.0f ms\n", held, kFirstDrains, fresh, msSince(t0));

  // The first drains read everything; what the full one hands out is its values, once. A first
  // read of a mailbox this large can end without an answer, or with an answer that lost its
  // values; the drains after it read it a part at a time once they know it is large.
  size_t first = 0;
  for (int attempt = 1; attempt <= 3 && first < held; ++attempt) {
    t0 = std::chrono::steady_clock::now();
    Frame f = check(full);
    const size_t n = f.ok() ? f.reader().count() : 0;
    first += n;
    std::printf("first drain of the %zu values, attempt %d: %s, %zu handed out in %.0f ms\n", held, attempt,
                f.ok() ? "answered" : f.text().c_str(), n, msSince(t0));
  }
  drain(empty);

  std::vector<double> fullMs, emptyMs;
  size_t again = 0;
  for (int r = 0; r < kRounds; ++r) {
    t0 = std::chrono::steady_clock::now();
    drain(empty);
    emptyMs.push_back(msSince(t0));
    t0 = std::chrono::steady_clock::now();
    again += drain(full);
    fullMs.push_back(msSince(t0));
  }
  // The drains above asked the network: one value more, put as senders of today put it, is
  // handed out by the next.
  plain.fill(full.vlad, 1, rng, core::net::sendersMarkNow());
  size_t reached = 0;
  for (int i = 0; i < 20 && reached == 0; ++i) {
    reached = drain(full);
    if (reached == 0)
      std::this_thread::sleep_for(250ms);
  }
  if (reached != 1)
    std::printf("the drains reach no storing node: a value put after them did not come (%zu)\n", reached);
  // The floor of a check: OpenDHT's own get of one user type walks every value under the key on
  // each node that holds it.
  std::vector<double> rawEmptyMs, rawFullMs;
  const std::string mark = core::net::storedSlotMark(core::net::slotOf(core::net::unixSecondsNow()));
  for (int r = 0; r < kRounds; ++r) {
    t0 = std::chrono::steady_clock::now();
    reader.get(empty.vlad, dht::Where().userType(mark));
    rawEmptyMs.push_back(msSince(t0));
    t0 = std::chrono::steady_clock::now();
    reader.get(full.vlad, dht::Where().userType(mark));
    rawFullMs.push_back(msSince(t0));
  }
  const double e = median(emptyMs), f = median(fullMs);
  std::printf("drain with nothing new, median of %d: empty mailbox %.3f ms, %zu values seen before %.3f ms "
              "(%.2fx; goal <= 2x), %zu handed out again\n",
              kRounds, e, held, f, f / e, again);
  std::printf(
      "OpenDHT's own get of this hour's mark from the reading node, median of %d: empty mailbox %.3f ms, "
      "%zu values %.3f ms (%.2fx)\n",
      kRounds, median(rawEmptyMs), held, median(rawFullMs), median(rawFullMs) / median(rawEmptyMs));

  // The raw get fetches what the drain's whole read fetches: every copy of each value (the
  // drain hands each value out once). Which of the two asks first alternates.
  std::vector<double> rawMs, drainMs;
  std::vector<size_t> rawCopies;
  for (size_t i = 0; i < firsts.size(); ++i) {
    const Id &id = firsts[i];
    size_t values = 0, n = 0;
    auto raw = [&] {
      t0 = std::chrono::steady_clock::now();
      auto got = reader.copies(id.vlad);
      rawMs.push_back(msSince(t0));
      std::set<dht::Value::Id> ids;
      for (const auto &v : got)
        ids.insert(v->id);
      values = ids.size();
      rawCopies.push_back(got.size());
    };
    if (i % 2 == 0)
      raw();
    t0 = std::chrono::steady_clock::now();
    n = drain(id);
    drainMs.push_back(msSince(t0));
    if (i % 2 == 1)
      raw();
    if (values != fresh || n != fresh)
      std::fprintf(stderr, "expected %zu values: the raw get found %zu, the drain %zu\n", fresh, values, n);
  }
  const double raw = median(rawMs), d = median(drainMs);
  std::printf("first drain of %zu new values, median of %d: raw OpenDHT get %.1f ms (%zu to %zu copies), "
              "drain %.1f ms (%.2fx; goal <= 1.2x)\n",
              fresh, kFirstDrains, raw, *std::min_element(rawCopies.begin(), rawCopies.end()),
              *std::max_element(rawCopies.begin(), rawCopies.end()), d, d / raw);
  ambrel_shutdown();
  std::filesystem::remove_all(dir);
  return first == held && again == 0 && reached == 1 ? 0 : 1;
}
