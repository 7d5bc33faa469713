// A backlog for an offline recipient on loopback, with the settings our peers ship with: the
// sender sends 10,000 texts of 1 KB through the headless peer while the recipient is away, then
// the recipient connects and drains until everything waiting has been handed out.
//  1. each send as the user waits for it (sealing, the put and its confirming lookup), median
//     and p95 of the first and of the last 1,000, and how each send ended;
//  2. the recipient's drains, from its first msgCheck to the last waiting message handed out,
//     beside the anchor of one msgCheck of a mailbox of 1,000 in the same run.
// The sender's and the recipient's light connections run in this process, one after the other.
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

void connect(const Id &id, const std::string &boot) {
  WireWriter w;
  w.text(id.folder);
  w.text(boot);
  must(call(31, w), "netConnect");
}

enum class Ended { sent, pending, refused };

Ended send(const Id &from, const Id &to, const std::string &body) {
  WireWriter w;
  w.text(from.folder);
  w.text(to.vlad);
  w.text(body);
  w.bytes(from.primary);
  Frame f = call(29, w);
  if (!f.ok())
    return Ended::refused;
  return f.reader().text().empty() ? Ended::sent : Ended::pending;
}

size_t drain(const Id &id) {
  WireWriter w;
  w.text(id.folder);
  w.bytes(id.primary);
  w.bytes(id.encrypt);
  Frame f = call(27, w);
  if (!f.ok()) {
    std::fprintf(stderr, "msgCheck failed: %s\n", f.text().c_str());
    return 0;
  }
  return f.reader().count();
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

double msSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A 1 KB text that differs per message.
std::string body(int i) {
  std::string b = "backlog message " + std::to_string(i) + " ";
  b.resize(1024, 'x');
  return b;
}

} // namespace

int main() {
  constexpr int kBacklog = 10000, kAnchor = 1000;
  std::string dir = tempDir("backlog-bench");
  HeadlessPeer peer(dir, 600);
  std::string boot = peer.address();
  CoreHarness::instance().call(26);
  Id a = generate(dir + "/a"), c = generate(dir + "/c"), d = generate(dir + "/d");
  for (const Id *id : {&c, &d, &a}) {
    connect(*id, boot);
    WireWriter p;
    p.text(id->folder);
    must(call(35, p), "netPublishIdentity");
  }
  // The sender is connected last; the recipients are away.
  std::vector<double> ms;
  int ended[3] = {0, 0, 0};
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kBacklog; ++i) {
    auto s0 = std::chrono::steady_clock::now();
    ++ended[static_cast<int>(send(a, c, body(i)))];
    ms.push_back(msSince(s0));
  }
  double sendAll = msSince(t0);
  for (int i = 0; i < kAnchor; ++i)
    send(a, d, body(i));
  std::vector<double> first(ms.begin(), ms.begin() + 1000), last(ms.end() - 1000, ms.end());
  std::printf("%d sends of 1 KB to an offline recipient in %.1f s: %d sent, %d pending, %d not sent\n", kBacklog,
              sendAll / 1000, ended[0], ended[1], ended[2]);
  std::printf("  one send, first 1,000: median %.2f ms, p95 %.2f ms; last 1,000: median %.2f ms, p95 %.2f ms\n",
              percentile(first, 0.5), percentile(first, 0.95), percentile(last, 0.5), percentile(last, 0.95));

  // The anchor: a recipient with 1,000 waiting drains them.
  connect(d, boot);
  t0 = std::chrono::steady_clock::now();
  size_t anchor = 0;
  int anchorDrains = 0;
  while (anchor < kAnchor && anchorDrains < 20) {
    anchor += drain(d);
    ++anchorDrains;
  }
  double anchorMs = msSince(t0);
  std::printf("anchor: %zu of %d drained in %.1f ms, %d msgCheck\n", anchor, kAnchor, anchorMs, anchorDrains);

  connect(c, boot);
  t0 = std::chrono::steady_clock::now();
  size_t got = 0;
  int drains = 0;
  std::vector<size_t> perDrain;
  while (got < static_cast<size_t>(ended[0]) && drains < 20) {
    size_t n = drain(c);
    perDrain.push_back(n);
    got += n;
    ++drains;
  }
  double drainMs = msSince(t0);
  size_t again = drain(c);
  std::string parts;
  for (size_t n : perDrain)
    parts += (parts.empty() ? "" : " + ") + std::to_string(n);
  std::printf("backlog: %zu of %d sent drained in %.1f ms, %d msgCheck (%s), then %zu more\n", got, ended[0],
              drainMs, drains, parts.c_str(), again);
  ambrel_shutdown();
  std::filesystem::remove_all(dir);
  return got == static_cast<size_t>(ended[0]) && again == 0 && ended[0] == kBacklog ? 0 : 1;
}
