// The yardstick for memory: plain OpenDHT nodes with the library's defaults (its own socket,
// no value types of ours), idle in a network of their own, in processes of their own so that
// nothing else is in their figures.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace simnet {

// OpenDHT's own socket waits with select(), which takes no descriptor above 1023: one process
// holds about 250 plain nodes (two sockets and a pipe each).
inline constexpr size_t kAnchorNodesPerProcess = 200;

// The role of one anchor process: `count` nodes joining through the given port (0: the first
// of them starts the network, and its port is printed first), idle for a while, then one JSON
// line with the memory they added.
int runAnchor(size_t count, uint16_t bootstrapPort, int idleSeconds);

// Runs `count` plain nodes over as many anchor processes as they need and answers the memory
// per node.
nlohmann::json measureAnchor(const std::string &selfPath, const std::string &workDir, size_t count);

} // namespace simnet
