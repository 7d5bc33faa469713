// The argument buffers of the C interface, as every library that exports it implements them
// (the core and the test cores). Plain C allocation: the bindings may free a buffer the
// library made, and the library one the bindings grew.
#pragma once

#include "BridgeAbi.h"

#include <cstdint>
#include <cstdlib>

namespace platform::bridge {

inline AmbrelBuffer *bufferNew(size_t capacity) {
  auto *b = static_cast<AmbrelBuffer *>(std::malloc(sizeof(AmbrelBuffer)));
  if (!b)
    return nullptr;
  b->len = 0;
  b->cap = capacity;
  b->data = capacity ? static_cast<uint8_t *>(std::malloc(capacity)) : nullptr;
  if (capacity && !b->data) {
    std::free(b);
    return nullptr;
  }
  return b;
}

// Doubles the capacity until min fits, so a writer appending byte by byte grows it rarely.
inline int bufferReserve(AmbrelBuffer *b, size_t minCapacity) {
  if (!b)
    return -1;
  if (b->cap >= minCapacity)
    return 0;
  size_t cap = b->cap ? b->cap : 64;
  while (cap < minCapacity) {
    if (cap > SIZE_MAX / 2) {
      cap = minCapacity;
      break;
    }
    cap *= 2;
  }
  auto *p = static_cast<uint8_t *>(std::realloc(b->data, cap));
  if (!p)
    return -1;
  b->data = p;
  b->cap = cap;
  return 0;
}

inline void bufferFree(AmbrelBuffer *b) {
  if (!b)
    return;
  std::free(b->data);
  std::free(b);
}

} // namespace platform::bridge
