/*
 * Splits the text of an address into scheme, host, port, path and query, or gives nothing when a
 * part breaks the syntax. parseUri() first rejects forbidden characters, then cuts off scheme,
 * fragment and query before it takes the authority apart into user info, host and port. User info
 * and fragment are checked but not kept. No state is held between calls.
 */
#include "fill/UriParser.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QUrl>

#include <arpa/inet.h>

namespace tallowmark::fill {

namespace {

bool isAlpha(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}
bool isHex(char16_t c) {
  return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
bool isUnreservedOrSubDelim(char16_t c) {
  return isAlpha(c) || isDigit(c) || QStringView(u"-._~!$&'()*+,;=").contains(QChar(c));
}

// Every "%" starts an escape of two hex digits.
bool escapesWellFormed(QStringView s) {
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != u'%')
      continue;
    // Both digits must lie inside the text: in "a%4" i is 1 and the size 3, so 3 >= 3 rejects it.
    if (i + 2 >= s.size())
      return false;
    if (!isHex(s[i + 1].unicode()) || !isHex(s[i + 2].unicode()))
      return false;
    i += 2;
  }
  return true;
}

bool hasNonAscii(QStringView s) {
  for (QChar c : s)
    if (c.unicode() >= 0x80)
      return true;
  return false;
}

bool regNameValid(QStringView host) {
  for (QChar ch : host) {
    const char16_t c = ch.unicode();
    if (c >= 0x80)
      continue; // an internationalised name as typed
    if (!isUnreservedOrSubDelim(c) && c != u'%')
      return false;
  }
  return escapesWellFormed(host);
}

bool userInfoValid(QStringView s) {
  for (QChar ch : s) {
    const char16_t c = ch.unicode();
    if (c < 0x80 && !isUnreservedOrSubDelim(c) && c != u'%' && c != u':')
      return false;
  }
  return escapesWellFormed(s);
}

bool ipv6Valid(const QString &inside) {
  const QByteArray latin = inside.toLatin1();
  // Characters that Latin-1 lacks may be dropped or replaced in the conversion; the size check
  // catches a drop, and inet_pton() refuses a replacement "?".
  if (latin.isEmpty() || inside.size() != latin.size())
    return false;
  in6_addr addr{};
  return inet_pton(AF_INET6, latin.constData(), &addr) == 1;
}

} // namespace

std::optional<ParsedUri> parseUri(const QString &text) {
  for (QChar ch : text) {
    const char16_t c = ch.unicode();
    if (c <= 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
      return std::nullopt;
    if (QStringView(u"\"<>\\^`{|}").contains(ch))
      return std::nullopt;
  }
  ParsedUri uri;
  qsizetype pos = 0;
  // A scheme is letters first, then letters, digits, "+", "-" and "."; without a ":" after it
  // the text is a reference without a scheme.
  {
    qsizetype i = 0;
    while (i < text.size() && (isAlpha(text[i].unicode()) || (i > 0 && (isDigit(text[i].unicode()) ||
                                                                        text[i] == u'+' || text[i] == u'-' ||
                                                                        text[i] == u'.'))))
      ++i;
    // "localhost:8080" is read as scheme "localhost" and path "8080", with no host, because a ":"
    // after the name is enough.
    if (i > 0 && i < text.size() && text[i] == u':') {
      uri.scheme = text.left(i).toLower();
      pos = i + 1;
    } else if (!text.isEmpty() && text[0] == u':') {
      return std::nullopt;
    }
  }
  // The fragment is cut off before the query is looked for, so a "?" behind "#" stays part of the
  // fragment.
  const qsizetype fragmentAt = text.indexOf(u'#', pos);
  const QString beforeFragment = fragmentAt < 0 ? text.mid(pos) : text.mid(pos, fragmentAt - pos);
  const qsizetype queryAt = beforeFragment.indexOf(u'?');
  QString hierarchy = queryAt < 0 ? beforeFragment : beforeFragment.left(queryAt);
  if (queryAt >= 0)
    uri.query = beforeFragment.mid(queryAt + 1);
  if (fragmentAt >= 0 && text.indexOf(u'#', fragmentAt + 1) >= 0)
    return std::nullopt;
  if (!escapesWellFormed(uri.query) || (fragmentAt >= 0 && !escapesWellFormed(QStringView(text).mid(fragmentAt + 1))))
    return std::nullopt;

  if (hierarchy.startsWith(QLatin1String("//"))) {
    const qsizetype slash = hierarchy.indexOf(u'/', 2);
    QString authority = slash < 0 ? hierarchy.mid(2) : hierarchy.mid(2, slash - 2);
    uri.path = slash < 0 ? QString() : hierarchy.mid(slash);
    // The last "@" ends the user info; an earlier one lands inside it and fails userInfoValid(),
    // so "a@b@host" is rejected.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
      if (!userInfoValid(QStringView(authority).left(at)))
        return std::nullopt;
      authority = authority.mid(at + 1);
    }
    QString portText;
    bool hasPort = false;
    if (authority.startsWith(u'[')) {
      const qsizetype close = authority.indexOf(u']');
      if (close < 0)
        return std::nullopt;
      const QString inside = authority.mid(1, close - 1);
      if (!ipv6Valid(inside))
        return std::nullopt;
      uri.host = inside.toLower();
      const QString after = authority.mid(close + 1);
      if (!after.isEmpty()) {
        if (!after.startsWith(u':'))
          return std::nullopt;
        hasPort = true;
        portText = after.mid(1);
      }
    } else {
      // The first ":" splits host and port, so a bare "::1" becomes host "" and port ":1" and
      // fails at the digit check; an IPv6 address needs its brackets.
      const qsizetype colon = authority.indexOf(u':');
      const QString host = colon < 0 ? authority : authority.left(colon);
      if (colon >= 0) {
        hasPort = true;
        portText = authority.mid(colon + 1);
      }
      if (!regNameValid(host))
        return std::nullopt;
      uri.host = host.toLower();
      if (hasNonAscii(host)) {
        // A name typed in Unicode is read in its ACE form, so that it never passes for the
        // ASCII name it resembles; one that does not convert is no host.
        const QByteArray ace = QUrl::toAce(host);
        if (ace.isEmpty())
          return std::nullopt;
        uri.host = QString::fromLatin1(ace);
      }
    }
    // A ":" with nothing after it is accepted and leaves the port unset. At most five digits reach
    // the sum, so it stays within 99999 and cannot overflow an int; "70000" then fails the range
    // check.
    if (hasPort && !portText.isEmpty()) {
      if (portText.size() > 5)
        return std::nullopt;
      int port = 0;
      for (QChar ch : portText) {
        if (!isDigit(ch.unicode()))
          return std::nullopt;
        port = port * 10 + (ch.unicode() - u'0');
      }
      if (port > 65535)
        return std::nullopt;
      uri.port = port;
    }
  } else {
    uri.path = hierarchy;
  }
  if (!escapesWellFormed(uri.path))
    return std::nullopt;
  return uri;
}

QString decodedHost(const QString &host) {
  if (!host.contains(u'%'))
    return host;
  const QByteArray decoded = QByteArray::fromPercentEncoding(host.toUtf8());
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // The conversion happens as the result becomes a QString, so hasError() must be asked after this
  // line. Stateless makes a sequence cut short at the end count as an error too.
  QString out = utf8.decode(decoded);
  if (utf8.hasError())
    return host;
  return out;
}

// The comparison is case-sensitive and relies on the lower-case scheme that parseUri() gives.
int defaultPort(const QString &scheme) {
  return scheme == QLatin1String("http") ? 80 : 443;
}

} // namespace tallowmark::fill
