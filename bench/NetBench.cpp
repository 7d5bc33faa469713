// Loopback figures of the native core's messaging:
//  1. from msgSend returning at the sender to the message being available to msgCheckDirect
//     at the recipient's full peer (median and p95 over 200 messages);
//  2. one msgCheck draining 1,000 waiting messages, and one more of the same mailbox.
// The network: the headless peer as bootstrap, a full peer for the recipient and the light
// connection of the sender, in this process.
#include "CoreBenchCalls.h"
#include "NetTestSupport.h"

#include <algorithm>
#include <cstdio>

using namespace benchcore;
using namespace nettest;
using coretest::CoreHarness;
using coretest::Frame;
using platform::bridge::Bytes;
using platform::bridge::WireWriter;

namespace {

void send(const Id &from, const Id &to, const std::string &body) {
  WireWriter w;
  w.text(from.folder);
  w.text(to.vlad);
  w.text(body);
  w.bytes(from.primary);
  must(call(29, w), "msgSend");
}

size_t drain(const Id &id, int32_t fn) {
  WireWriter w;
  w.text(id.folder);
  w.bytes(id.primary);
  w.bytes(id.encrypt);
  Frame f = call(fn, w);
  must(f, fn == 27 ? "msgCheck" : "msgCheckDirect");
  return f.reader().count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

} // namespace

int main() {
  std::string dir = tempDir("net-bench");
  HeadlessPeer peer(dir, 300);
  std::string boot = peer.address();
  CoreHarness::instance().call(26);
  Id a = generate(dir + "/a"), b = generate(dir + "/b"), c = generate(dir + "/c");

  WireWriter start;
  start.text(b.folder);
  start.text("127.0.0.1");
  start.u16(0);
  start.length(1);
  start.text(boot);
  start.flag(false);
  must(call(42, start), "peerNodeStart");
  WireWriter conn;
  conn.text(a.folder);
  conn.text(boot);
  must(call(31, conn), "netConnect");
  for (const Id *id : {&a, &b, &c}) {
    WireWriter p;
    p.text(id->folder);
    must(call(35, p), "netPublishIdentity");
  }

  send(a, b, "warm-up");
  while (drain(b, 28) == 0)
    ;
  std::vector<double> ms;
  for (int i = 0; i < 200; ++i) {
    send(a, b, "message " + std::to_string(i));
    auto t0 = std::chrono::steady_clock::now();
    size_t got = 0;
    while ((got = drain(b, 28)) == 0) {
      if (std::chrono::steady_clock::now() - t0 > 10s) {
        std::fprintf(stderr, "message %d never reached the full peer\n", i);
        return 1;
      }
    }
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("send to full peer, 200 messages: median %.2f ms, p95 %.2f ms (goal: median < 50 ms)\n",
              percentile(ms, 0.5), percentile(ms, 0.95));

  for (int i = 0; i < 1000; ++i)
    send(a, c, "waiting message " + std::to_string(i));
  auto t0 = std::chrono::steady_clock::now();
  size_t n = drain(c, 27);
  double took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("msgCheck with 1000 waiting: %zu drained in %.1f ms (goal: < 500 ms)\n", n, took);
  // The same mailbox again: everything in it has been handed out.
  t0 = std::chrono::steady_clock::now();
  size_t again = drain(c, 27);
  took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  std::printf("msgCheck again, the 1000 already drained: %zu drained in %.1f ms\n", again, took);
  ambrel_shutdown();
  std::filesystem::remove_all(dir);
  return n == 1000 && again == 0 ? 0 : 1;
}
