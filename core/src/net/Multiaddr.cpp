/*
 * Turns bootstrap settings into checked Multiaddr values and addresses back into text, with no
 * shared state and no network access. splitAddressList cuts a setting into pieces of the kind
 * parseMultiaddr takes one at a time. The parser splits its text at the slashes, checks the parts
 * from left to right and throws at the first bad one, so a returned Multiaddr has passed every
 * check. Host names are checked by shape alone and not looked up.
 */
#include "net/Multiaddr.h"

#include <arpa/inet.h>

#include <cctype>

namespace core::net {

namespace {

// Starts after the leading slash, which the caller has checked. Empty parts are kept: "/a/" gives
// "a" and "", so a trailing slash ends up as an unexpected part in the parser.
std::vector<std::string> components(const std::string &text) {
  std::vector<std::string> parts;
  size_t i = 1;
  while (i <= text.size()) {
    size_t next = text.find('/', i);
    if (next == std::string::npos)
      next = text.size();
    parts.push_back(text.substr(i, next - i));
    i = next + 1;
  }
  return parts;
}

bool validDnsName(const std::string &name) {
  if (name.empty() || name.size() > 253)
    return false;
  size_t label = 0;
  for (char c : name) {
    if (c == '.') {
      if (label == 0)
        return false;
      // Each dot closes a label and restarts its count, so "a..b" fails at the second dot.
      label = 0;
      continue;
    }
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-'))
      return false;
    if (++label > 63)
      return false;
  }
  // A count of zero here means the name ended in a dot; "example.com." is accepted.
  return label > 0 || name.back() == '.';
}

// Checks length and characters only; the id is not decoded.
bool validPeerId(const std::string &id) {
  if (id.empty() || id.size() > 128)
    return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      return false;
  return true;
}

} // namespace

// Keeps the host as written, so two spellings of one IPv6 address give different texts.
std::string Multiaddr::canonical() const {
  const char *proto = kind == Kind::Ip4 ? "ip4" : kind == Kind::Ip6 ? "ip6" : "dns4";
  return "/" + std::string(proto) + "/" + host + "/udp/" + std::to_string(port);
}

std::vector<std::string> splitAddressList(const std::string &list) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : list) {
    if (c == ',' || c == ';' || std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty())
        out.push_back(std::move(cur));
      // The move leaves cur in an unspecified state; clear() makes it empty for the next piece.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty())
    out.push_back(std::move(cur));
  return out;
}

Multiaddr parseMultiaddr(const std::string &text) {
  auto bad = [&](const std::string &why) {
    return AddressError("malformed bootstrap address \"" + text + "\": " + why);
  };
  if (text.empty() || text[0] != '/')
    throw bad("expected a multiaddr such as /ip4/127.0.0.1/udp/1984");
  auto parts = components(text);
  // Guards the fixed indexes 0 to 3 used below.
  if (parts.size() < 4)
    throw bad("expected /ip4|/ip6|/dns4, a host, then /udp/PORT");
  Multiaddr m;
  m.text = text;
  const std::string &proto = parts[0];
  m.host = parts[1];
  if (proto == "ip4") {
    // Filled only to test the syntax; the host is kept as text.
    in_addr a{};
    if (inet_pton(AF_INET, m.host.c_str(), &a) != 1)
      throw bad("\"" + m.host + "\" is not an IPv4 address");
    m.kind = Multiaddr::Kind::Ip4;
  } else if (proto == "ip6") {
    in6_addr a{};
    if (inet_pton(AF_INET6, m.host.c_str(), &a) != 1)
      throw bad("\"" + m.host + "\" is not an IPv6 address");
    m.kind = Multiaddr::Kind::Ip6;
  } else if (proto == "dns4") {
    if (!validDnsName(m.host))
      throw bad("\"" + m.host + "\" is not a host name");
    m.kind = Multiaddr::Kind::Dns4;
  } else {
    throw bad("unsupported protocol \"" + proto + "\" (use ip4, ip6 or dns4)");
  }
  if (parts[2] != "udp")
    throw bad("the transport must be udp");
  const std::string &port = parts[3];
  // Five digits at most keep the sum within 99999, so it cannot overflow before the range check.
  // Leading zeros pass: "00080" is port 80.
  if (port.empty() || port.size() > 5)
    throw bad("the port must be a number from 1 to 65535");
  unsigned long p = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c)))
      throw bad("the port must be a number from 1 to 65535");
    p = p * 10 + static_cast<unsigned long>(c - '0');
  }
  if (p == 0 || p > 65535)
    throw bad("the port must be a number from 1 to 65535");
  m.port = static_cast<uint16_t>(p);
  // The optional parts have a fixed order: "/p2p/ID/quic-v1" stops after the id and is refused as
  // unexpected.
  size_t i = 4;
  if (i < parts.size() && parts[i] == "quic-v1") {
    m.quic = true;
    ++i;
  }
  if (i < parts.size() && parts[i] == "p2p") {
    if (i + 1 >= parts.size() || !validPeerId(parts[i + 1]))
      throw bad("/p2p/ must be followed by a peer id");
    m.peerId = parts[i + 1];
    i += 2;
  }
  if (i != parts.size())
    throw bad("unexpected \"/" + parts[i] + "\"");
  return m;
}

std::string formatMultiaddr(const std::string &numericHost, uint16_t port) {
  // A colon occurs in every numeric IPv6 address and in no IPv4 one.
  bool v6 = numericHost.find(':') != std::string::npos;
  return std::string(v6 ? "/ip6/" : "/ip4/") + numericHost + "/udp/" + std::to_string(port);
}

} // namespace core::net
