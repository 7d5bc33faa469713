/*
 * Runs one IPv4 and one IPv6 datagram socket behind a single receiving thread. The constructor
 * opens the sockets and a pipe before it starts the thread, which sleeps in poll on all of them
 * and passes what arrives to onReceived in batches. stop() writes one byte to the pipe to end that
 * sleep. The destructor then joins the thread before it closes any descriptor, because the loop
 * uses them without a lock.
 */
#include "net/UdpSocket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace core::net {

namespace {
constexpr int kBufferBytes = 4 * 1024 * 1024;
// A UDP length field has 16 bits, so an ordinary datagram fits whole.
constexpr size_t kMaxDatagram = 65536;
constexpr int kBatch = 64;
} // namespace

UdpSocket::UdpSocket(const dht::SockAddr &bind4, const dht::SockAddr &bind6) {
  try {
    if (bind4)
      m_s4 = openSocket(bind4, m_bound4);
    if (bind6) {
      // With port 0 for both, IPv4 may be given 40123, and IPv6 then asks for 40123 too. If that
      // is taken, the node runs on IPv4 alone.
      dht::SockAddr want6 = bind6;
      // Both families on one port number, as peers expect.
      if (want6.getPort() == 0 && m_s4 >= 0)
        want6.setPort(m_bound4.getPort());
      try {
        m_s6 = openSocket(want6, m_bound6);
      } catch (const SocketError &) {
        if (m_s4 < 0)
          throw;
        m_bound6 = {}; // IPv6 is optional next to a working IPv4 socket
      }
    }
    if (m_s4 < 0 && m_s6 < 0)
      throw SocketError("no address to listen on");
    if (pipe(m_stopPipe) != 0)
      throw SocketError(std::string("cannot create the socket's stop pipe: ") + std::strerror(errno));
  } catch (...) {
    // The destructor does not run when a constructor throws, so what was opened is closed here.
    if (m_s4 >= 0)
      close(m_s4);
    if (m_s6 >= 0)
      close(m_s6);
    throw;
  }
  m_running = true;
  m_thread = std::thread([this] { receiveLoop(); });
}

UdpSocket::~UdpSocket() {
  stop();
  if (m_thread.joinable())
    m_thread.join();
  if (m_s4 >= 0)
    close(m_s4);
  if (m_s6 >= 0)
    close(m_s6);
  if (m_stopPipe[0] >= 0)
    close(m_stopPipe[0]);
  if (m_stopPipe[1] >= 0)
    close(m_stopPipe[1]);
}

int UdpSocket::openSocket(const dht::SockAddr &addr, dht::SockAddr &bound) {
  int family = addr.getFamily();
  int s = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0)
    throw SocketError(std::string("cannot open a socket: ") + std::strerror(errno));
  int one = 1;
  // Without this the IPv6 socket could also claim IPv4 traffic, and its bind would clash with the
  // IPv4 socket on the same port.
  if (family == AF_INET6)
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
  int size = kBufferBytes;
  // The kernel caps these at its maximum; a smaller buffer only costs speed.
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  if (bind(s, addr.get(), addr.getLength()) != 0) {
    // Saved first, since close() may overwrite errno.
    int err = errno;
    close(s);
    throw SocketError("cannot listen on " + addr.toString() + ": " + std::strerror(err));
  }
  // The receive loop reads until nothing is left; a blocking socket would hang it there, deaf to
  // the stop pipe.
  int flags = fcntl(s, F_GETFL, 0);
  fcntl(s, F_SETFL, flags | O_NONBLOCK);
  sockaddr_storage ss{};
  // Asks for the real address, since port 0 lets the kernel choose one.
  socklen_t len = sizeof(ss);
  getsockname(s, reinterpret_cast<sockaddr *>(&ss), &len);
  bound = dht::SockAddr(ss, len);
  return s;
}

int UdpSocket::sendTo(const dht::SockAddr &dest, const uint8_t *data, size_t size, bool replied) {
  if (!dest)
    return EFAULT;
  int s = dest.getFamily() == AF_INET ? m_s4 : dest.getFamily() == AF_INET6 ? m_s6 : -1;
  if (s < 0)
    return EAFNOSUPPORT;
  int flags = MSG_NOSIGNAL;
  // Tells the kernel that the peer has answered, so it need not probe the link-layer neighbour
  // again.
  if (replied)
    flags |= MSG_CONFIRM;
  if (sendto(s, data, size, flags, dest.get(), dest.getLength()) < 0)
    return errno;
  return 0;
}

void UdpSocket::stop() {
  // The exchange lets just the first call write, so stop() may be repeated. The byte is not read
  // back.
  if (m_running.exchange(false) && m_stopPipe[1] >= 0) {
    char c = 0;
    [[maybe_unused]] ssize_t n = write(m_stopPipe[1], &c, 1);
  }
}

void UdpSocket::receiveLoop() {
  // Not zero-filled: the kernel writes only what a datagram holds, so a node whose datagrams
  // are small keeps one resident page of it instead of sixteen.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[kMaxDatagram]);
  while (m_running) {
    pollfd fds[3];
    int n = 0;
    fds[n++] = {m_stopPipe[0], POLLIN, 0};
    if (m_s4 >= 0)
      fds[n++] = {m_s4, POLLIN, 0};
    if (m_s6 >= 0)
      fds[n++] = {m_s6, POLLIN, 0};
    int rc = poll(fds, static_cast<nfds_t>(n), -1);
    if (rc < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (fds[0].revents)
      break;
    dht::net::PacketList packets;
    for (int i = 1; i < n; ++i) {
      if (!(fds[i].revents & POLLIN))
        continue;
      // At most 64 datagrams per socket and round, so a flood on one socket can't starve the other
      // or delay a stop. The rest wait in the kernel, and the next poll returns at once.
      for (int k = 0; k < kBatch; ++k) {
        sockaddr_storage from{};
        socklen_t fromLen = sizeof(from);
        ssize_t got =
            recvfrom(fds[i].fd, buf.get(), kMaxDatagram, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (got < 0)
          break;
        // The packet comes in a list of its own, so splice moves it over without copying its data.
        auto one = getNewPacket();
        auto &pkt = one.front();
        pkt.data.assign(buf.get(), buf.get() + got);
        pkt.from = dht::SockAddr(from, fromLen);
        pkt.received = dht::clock::now();
        packets.splice(packets.end(), one);
      }
    }
    if (!packets.empty())
      onReceived(std::move(packets));
  }
}

} // namespace core::net
