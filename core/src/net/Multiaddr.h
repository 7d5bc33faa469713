// Bootstrap addresses in multiaddr form: "/ip4/A/udp/P", "/ip6/A/udp/P" or "/dns4/NAME/udp/P",
// optionally followed by "/quic-v1" and "/p2p/ID". A setting may hold several, separated by
// commas, semicolons or white space.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace core::net {

class AddressError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct Multiaddr {
  enum class Kind { Ip4, Ip6, Dns4 };
  Kind kind = Kind::Ip4;
  std::string host; // the address or name as written
  uint16_t port = 0;
  bool quic = false;
  std::string peerId; // empty when no "/p2p/" part
  std::string text;   // the address as given

  // "/ip4/127.0.0.1/udp/1984" form without the optional parts.
  std::string canonical() const;
};

// Splits at every run of commas, semicolons and white space; empty parts are dropped.
std::vector<std::string> splitAddressList(const std::string &list);

// Throws AddressError naming the address and what is wrong with it.
Multiaddr parseMultiaddr(const std::string &text);

// "/ip4/1.2.3.4/udp/5" or "/ip6/::1/udp/5" for a numeric host and port.
std::string formatMultiaddr(const std::string &numericHost, uint16_t port);

} // namespace core::net
