/*
 * Passes each request straight to the core's network operations, with no state and no error
 * handling of its own.
 */
#include "PeerNetwork.h"

#include "ambrel/bindings/Operations.h"

namespace tallowmark::peernet {

QCoro::Task<QList<ambrel::PeerInfo>> peers() {
  co_return co_await ambrel::net::netPeers();
}

std::shared_ptr<NetEvents> events() {
  return ambrel::net::netEventStream();
}

QCoro::Task<void> redial() {
  co_await ambrel::net::netRedial();
}

} // namespace tallowmark::peernet
