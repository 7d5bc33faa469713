/*
 * Defines a sendto of its own that forwards each call to the next definition the dynamic linker
 * finds, then tallies the sends that succeeded. Each sent datagram is parsed as MessagePack to
 * find a request name, and the totals sit behind one mutex because sends may come from several
 * threads. wireCounts() copies the totals under the same lock, so its figures belong to one
 * moment.
 */
#include "WireCount.h"

#include <msgpack.hpp>

#include <dlfcn.h>
#include <sys/socket.h>

#include <mutex>

namespace simnet {

namespace {

std::mutex g_mutex;
WireCounts g_counts;

// A request is a map with "y" = "q" and its name under "q"; replies and errors are not counted
// by kind.
std::string requestKind(const void *data, size_t size) {
  try {
    auto handle = msgpack::unpack(static_cast<const char *>(data), size);
    const msgpack::object &o = handle.get();
    if (o.type != msgpack::type::MAP)
      return {};
    std::string y, q;
    // Pairs that are not string to string are skipped, such as a nested map of arguments. {"y":
    // "q", "q": "get"} yields "get"; {"y": "r"} yields an empty name.
    for (uint32_t i = 0; i < o.via.map.size; ++i) {
      const auto &kv = o.via.map.ptr[i];
      if (kv.key.type != msgpack::type::STR || kv.val.type != msgpack::type::STR)
        continue;
      std::string key(kv.key.via.str.ptr, kv.key.via.str.size);
      if (key == "y")
        y.assign(kv.val.via.str.ptr, kv.val.via.str.size);
      else if (key == "q")
        q.assign(kv.val.via.str.ptr, kv.val.via.str.size);
    }
    return y == "q" ? q : std::string();
  } catch (const std::exception &) {
    return {};
  }
}

} // namespace

WireCounts wireCounts() {
  std::lock_guard lock(g_mutex);
  return g_counts;
}

} // namespace simnet

extern "C" ssize_t sendto(int fd, const void *buf, size_t len, int flags, const struct sockaddr *addr,
                          socklen_t addrLen) {
  using Real = ssize_t (*)(int, const void *, size_t, int, const struct sockaddr *, socklen_t);
  // Looked up once, on the first call. RTLD_NEXT skips this definition; a plain lookup could find
  // it again and recurse forever.
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sendto"));
  ssize_t n = real(fd, buf, len, flags, addr, addrLen);
  if (n >= 0) {
    // Parsed before the lock is taken, so other senders wait only for the counter updates.
    std::string kind = simnet::requestKind(buf, len);
    std::lock_guard lock(simnet::g_mutex);
    ++simnet::g_counts.datagrams;
    simnet::g_counts.bytes += static_cast<uint64_t>(n);
    if (!kind.empty())
      ++simnet::g_counts.requests[kind];
  }
  return n;
}
