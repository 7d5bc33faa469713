// The datagram socket our DHT nodes run on. OpenDHT's own socket keeps the kernel's default
// receive buffer, which drops replies when a node fetches hundreds of values at once (each is
// a packet) and stalls the fetch for a retry second; this one asks for large buffers.
#pragma once

#include <opendht/network_utils.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

namespace core::net {

class SocketError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class UdpSocket : public dht::net::DatagramSocket {
public:
  // An unset address skips that family. Throws SocketError when a set address cannot be bound.
  UdpSocket(const dht::SockAddr &bind4, const dht::SockAddr &bind6);
  ~UdpSocket() override;

  int sendTo(const dht::SockAddr &dest, const uint8_t *data, size_t size, bool replied) override;
  const dht::SockAddr &getBoundRef(sa_family_t family = AF_UNSPEC) const override {
    return family == AF_INET6 ? m_bound6 : m_bound4;
  }
  bool hasIPv4() const override { return m_s4 >= 0; }
  bool hasIPv6() const override { return m_s6 >= 0; }
  void stop() override;

private:
  int openSocket(const dht::SockAddr &addr, dht::SockAddr &bound);
  void receiveLoop();

  int m_s4 = -1;
  int m_s6 = -1;
  int m_stopPipe[2] = {-1, -1};
  dht::SockAddr m_bound4, m_bound6;
  std::atomic_bool m_running{false};
  std::thread m_thread;
};

} // namespace core::net
