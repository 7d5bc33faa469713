// Figures of this process and of the loopback interface, read from /proc.
#pragma once

#include <cstdint>

namespace simnet {

struct ProcSample {
  uint64_t rssKb = 0;
  uint64_t threads = 0;
  double cpuSeconds = 0; // user and system, all threads
};
ProcSample sampleSelf();

struct LoopbackSample {
  uint64_t bytes = 0, packets = 0; // as received on "lo", which is every datagram sent on it
};
LoopbackSample sampleLoopback();

// A network namespace of our own with only a loopback interface, when the system lets an
// unprivileged process make one: our traffic is then all the loopback counters see, and no
// port we take can meet another program's. Must run before any thread starts.
bool isolateNetwork();

} // namespace simnet
