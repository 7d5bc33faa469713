// What this process sends on its UDP sockets: datagrams, bytes, and the DHT requests among them
// by kind. The counts come from a wrapper around the C library's sendto, which the core's
// socket calls; the process's own code does not change.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace simnet {

struct WireCounts {
  uint64_t datagrams = 0;
  uint64_t bytes = 0;
  std::map<std::string, uint64_t> requests; // "find", "get", "put", "listen", "ping", ...
};

WireCounts wireCounts();

} // namespace simnet
