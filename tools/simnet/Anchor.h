// The yardstick for memory: plain OpenDHT nodes with the library's defaults (its own socket,
// no value types of ours), idle in a network of their own, in a process of their own so that
// nothing else is in its figures. Prints one JSON line.
#pragma once

#include <cstddef>

namespace simnet {

int runAnchor(size_t count, int idleSeconds);

} // namespace simnet
