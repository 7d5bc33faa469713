/*
 * Splits a list of peer addresses and checks each part against a small multiaddr grammar,
 * answering with the first reason for refusal or with nothing. The list check hands every part to
 * the address check, which reads the slash-separated pieces by position: protocol, host,
 * transport, port, then the optional tail. No state is kept between calls, and hosts and peer ids
 * are judged by their form alone, without a lookup.
 */
#include "BootstrapAddress.h"

#include <arpa/inet.h>

namespace tallowmark {

namespace {

bool isAsciiAlnum(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
         (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// label counts the characters since the last dot, so "a..b" and ".a" fail at the dot that closes
// an empty label. One dot at the very end, as in "example.org.", is accepted.
bool validDnsName(const QString &name) {
  if (name.isEmpty() || name.size() > 253)
    return false;
  int label = 0;
  for (QChar c : name) {
    if (c == QLatin1Char('.')) {
      if (label == 0)
        return false;
      label = 0;
      continue;
    }
    if (!(isAsciiAlnum(c) || c == QLatin1Char('-')))
      return false;
    if (++label > 63)
      return false;
  }
  return label > 0 || name.endsWith(QLatin1Char('.'));
}

bool validPeerId(const QString &id) {
  if (id.isEmpty() || id.size() > 128)
    return false;
  for (QChar c : id)
    if (!isAsciiAlnum(c))
      return false;
  return true;
}

bool isSeparator(QChar c) {
  // The core splits at ASCII white space only.
  return c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char(' ') || c == QLatin1Char('\t') ||
         c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\v') || c == QLatin1Char('\f');
}

} // namespace

QStringList splitBootstrapList(const QString &list) {
  QStringList out;
  QString cur;
  for (QChar c : list) {
    if (isSeparator(c)) {
      // Neighbouring separators yield no empty parts: in "a, b" the space after the comma finds
      // cur empty.
      if (!cur.isEmpty())
        out.append(cur);
      cur.clear();
    } else {
      cur.append(c);
    }
  }
  if (!cur.isEmpty())
    out.append(cur);
  return out;
}

std::optional<QString> bootstrapAddressError(const QString &text) {
  auto bad = [&](const QString &why) {
    return QStringLiteral("malformed bootstrap address \"") + text + QStringLiteral("\": ") + why;
  };
  if (text.isEmpty() || text[0] != QLatin1Char('/'))
    return bad(QStringLiteral("expected a multiaddr such as /ip4/127.0.0.1/udp/1984"));
  const QStringList parts = text.mid(1).split(QLatin1Char('/'));
  // Four pieces are the least a full address has; this check also makes the reads of parts[0] to
  // parts[3] below valid.
  if (parts.size() < 4)
    return bad(QStringLiteral("expected /ip4|/ip6|/dns4, a host, then /udp/PORT"));
  const QString &proto = parts[0], &host = parts[1];
  if (proto == QLatin1String("ip4")) {
    in_addr a{};
    if (inet_pton(AF_INET, host.toLatin1().constData(), &a) != 1)
      return bad(QStringLiteral("\"") + host + QStringLiteral("\" is not an IPv4 address"));
  } else if (proto == QLatin1String("ip6")) {
    in6_addr a{};
    if (inet_pton(AF_INET6, host.toLatin1().constData(), &a) != 1)
      return bad(QStringLiteral("\"") + host + QStringLiteral("\" is not an IPv6 address"));
  } else if (proto == QLatin1String("dns4")) {
    if (!validDnsName(host))
      return bad(QStringLiteral("\"") + host + QStringLiteral("\" is not a host name"));
  } else {
    return bad(QStringLiteral("unsupported protocol \"") + proto +
               QStringLiteral("\" (use ip4, ip6 or dns4)"));
  }
  if (parts[2] != QLatin1String("udp"))
    return bad(QStringLiteral("the transport must be udp"));
  const QString &port = parts[3];
  // At most five digits keeps toInt far from overflow. Anything that is not a plain number becomes
  // 0 and is refused by the same range test that refuses 70000.
  bool digits = !port.isEmpty() && port.size() <= 5;
  for (QChar c : port)
    digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  const int p = digits ? port.toInt() : 0;
  if (p < 1 || p > 65535)
    return bad(QStringLiteral("the port must be a number from 1 to 65535"));
  qsizetype i = 4;
  if (i < parts.size() && parts[i] == QLatin1String("quic-v1"))
    ++i;
  if (i < parts.size() && parts[i] == QLatin1String("p2p")) {
    if (i + 1 >= parts.size() || !validPeerId(parts[i + 1]))
      return bad(QStringLiteral("/p2p/ must be followed by a peer id"));
    i += 2;
  }
  if (i != parts.size())
    return bad(QStringLiteral("unexpected \"/") + parts[i] + QStringLiteral("\""));
  return std::nullopt;
}

std::optional<QString> bootstrapListError(const QString &list) {
  for (const QString &part : splitBootstrapList(list))
    if (std::optional<QString> error = bootstrapAddressError(part))
      return error;
  return std::nullopt;
}

} // namespace tallowmark
