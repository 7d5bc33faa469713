/*
 * Turns address text into a checked, normalised Url and back. Url::parse walks the text left to
 * right with one moving position, taking scheme, authority, path, query and fragment, so the
 * pieces must be cut in that order. Most pieces go through normaliseComponent, which rejects
 * characters not allowed there and settles the escapes before dot segments are removed.
 * Url::toString joins the stored pieces again, and equality compares that text, so what parse
 * normalises decides which addresses count as the same. A violation found on the way throws
 * FormatError quoting the full text.
 */
#include "Url.h"

#include "Errors.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace tessary {

namespace {

[[noreturn]] void invalidUrl(const QString &text) {
  throw FormatError(QStringLiteral("Invalid URL: %1").arg(text));
}

bool isUnreserved(QChar c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool isSubDelim(QChar c) {
  return QStringView(u"!$&'()*+,;=").contains(c);
}

int hexValue(QChar c) {
  if (c >= '0' && c <= '9')
    return c.unicode() - '0';
  if (c >= 'a' && c <= 'f')
    return c.unicode() - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c.unicode() - 'A' + 10;
  return -1;
}

// Checks one component against its allowed characters and normalises its escapes: hex digits
// in upper case, escapes of unreserved characters decoded.
QString normaliseComponent(const QString &text, QStringView extra, const QString &whole) {
  // Text made only of allowed characters is returned as it came. A percent sign is not among them,
  // so text with escapes takes the slower pass below.
  bool plain = true;
  for (QChar c : text) {
    if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(c)) {
      plain = false;
      break;
    }
  }
  if (plain)
    return text;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c == '%') {
      if (i + 2 >= text.size())
        invalidUrl(whole);
      const int hi = hexValue(text.at(i + 1));
      const int lo = hexValue(text.at(i + 2));
      if (hi < 0 || lo < 0)
        invalidUrl(whole);
      // Only unreserved characters are decoded: %7E becomes ~, while %2f becomes %2F and stays an
      // escape, so it does not act as a separator when the path is processed further.
      const QChar decoded(char16_t(hi * 16 + lo));
      if (isUnreserved(decoded))
        out.append(decoded);
      else
        out.append(QStringLiteral("%%1").arg(hi * 16 + lo, 2, 16, QLatin1Char('0')).toUpper());
      i += 2;
      continue;
    }
    if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(c))
      invalidUrl(whole);
    out.append(c);
  }
  return out;
}

// Moves one segment at a time from input to output; a ".." drops the last output segment. For
// "/a/b/../c" the output grows to "/a/b", is cut back to "/a", then takes "/c" and ends as "/a/c".
// Surplus ".." segments at the root just vanish.
QString removeDotSegments(QString input) {
  QString output;
  while (!input.isEmpty()) {
    if (input.startsWith(QLatin1String("../"))) {
      input.remove(0, 3);
    } else if (input.startsWith(QLatin1String("./"))) {
      input.remove(0, 2);
    } else if (input.startsWith(QLatin1String("/./"))) {
      input.remove(0, 2);
    } else if (input == QLatin1String("/.")) {
      input = QStringLiteral("/");
    } else if (input.startsWith(QLatin1String("/../")) || input == QLatin1String("/..")) {
      input = input.size() == 3 ? QStringLiteral("/") : input.mid(3);
      const qsizetype slash = output.lastIndexOf(QLatin1Char('/'));
      output.truncate(slash < 0 ? 0 : slash);
    } else if (input == QLatin1String(".") || input == QLatin1String("..")) {
      input.clear();
    } else {
      qsizetype next = input.indexOf(QLatin1Char('/'), input.startsWith(QLatin1Char('/')) ? 1 : 0);
      if (next < 0)
        next = input.size();
      output.append(input.left(next));
      input.remove(0, next);
    }
  }
  return output;
}

} // namespace

// A letter first, then letters, digits, "-", "." or "+"; the unreserved "_" and "~" are excluded.
static bool isScheme(QStringView scheme) {
  if (scheme.isEmpty() || !((scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z')))
    return false;
  for (QChar c : scheme)
    if (!(isUnreserved(c) && c != '_' && c != '~') && c != '+')
      return false;
  return true;
}

Url Url::parse(const QString &text) {
  static const QRegularExpression ipLiteral(
      QStringLiteral(R"(^\[([0-9A-Fa-f:.]+|[vV][0-9A-Fa-f]+\.[A-Za-z0-9._~!$&'()*+,;=:-]+)\]$)"));
  // The split of RFC 3986 appendix B.
  const QStringView all(text);
  qsizetype pos = 0;
  Url url;
  qsizetype delimiter = 0;
  while (delimiter < all.size() && !QStringView(u":/?#").contains(all[delimiter]))
    ++delimiter;
  if (delimiter > 0 && delimiter < all.size() && all[delimiter] == ':') {
    if (!isScheme(all.left(delimiter)))
      invalidUrl(text);
    url.m_scheme = all.left(delimiter).toString().toLower();
    pos = delimiter + 1;
  }
  // Returns the text up to the first stop character, or to the end, and leaves pos on that stop
  // for the next step to test.
  auto until = [&](QStringView stops) {
    qsizetype end = pos;
    while (end < all.size() && !stops.contains(all[end]))
      ++end;
    const QString part = all.mid(pos, end - pos).toString();
    pos = end;
    return part;
  };
  if (all.mid(pos).startsWith(u"//")) {
    pos += 2;
    url.m_hasAuthority = true;
    QString authority = until(u"/?#");
    // Splits at the last "@"; an earlier one lands in the user info, where it is not allowed and
    // makes the text invalid.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
      url.m_userInfo = normaliseComponent(authority.left(at), u":", text);
      authority.remove(0, at + 1);
    }
    QString hostText = authority;
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    // A colon inside brackets belongs to the IP literal: "[::1]" has no port, "[::1]:8080" has
    // one.
    if (colon >= 0 && !authority.mid(colon).contains(QLatin1Char(']'))) {
      hostText = authority.left(colon);
      const QString portText = authority.mid(colon + 1);
      if (!portText.isEmpty()) {
        bool ok = false;
        // Digits are checked one by one because toInt would also accept a sign or surrounding
        // spaces. An overflowing number then fails through ok.
        for (QChar c : portText)
          if (c < '0' || c > '9')
            invalidUrl(text);
        const int port = portText.toInt(&ok);
        if (!ok || port > 65535)
          invalidUrl(text);
        const bool isDefault = (url.m_scheme == QLatin1String("http") && port == 80) ||
                               (url.m_scheme == QLatin1String("https") && port == 443);
        if (!isDefault)
          url.m_port = port;
      }
    }
    if (hostText.startsWith(QLatin1Char('['))) {
      if (!ipLiteral.match(hostText).hasMatch())
        invalidUrl(text);
      url.m_host = hostText.toLower();
    } else {
      // Lower case outside the escapes, whose hex digits stay upper case.
      QString host = normaliseComponent(hostText, u"", text);
      bool lower = true;
      for (QChar c : host)
        lower = lower && !(c >= 'A' && c <= 'Z');
      // Runs after the escapes are settled, so a decoded letter is lowered too: "EX%41%c3" becomes
      // "exa%C3".
      for (qsizetype i = 0; !lower && i < host.size(); ++i) {
        if (host.at(i) == '%')
          i += 2;
        else
          host[i] = host.at(i).toLower();
      }
      url.m_host = host;
    }
  }
  url.m_path = normaliseComponent(until(u"?#"), u":@/", text);
  // Without a scheme, only a text that begins with a colon, such as ":80", can have one in its
  // first segment.
  if (!url.m_hasAuthority && url.m_scheme.isEmpty()) {
    const QString first = url.m_path.section(QLatin1Char('/'), 0, 0);
    if (first.contains(QLatin1Char(':')))
      invalidUrl(text);
  }
  if (url.m_hasAuthority && !url.m_path.isEmpty() && !url.m_path.startsWith(QLatin1Char('/')))
    invalidUrl(text);
  // Comes after normalisation so that "/a/%2E%2E/b" is seen as "/a/../b" and becomes "/b". A
  // reference without a scheme keeps its dots.
  if (!url.m_scheme.isEmpty())
    url.m_path = removeDotSegments(url.m_path);
  // A bare "?" stores an empty query, which differs from no query and is written back by toString.
  if (pos < all.size() && all[pos] == '?') {
    ++pos;
    url.m_query = normaliseComponent(until(u"#"), u":@/?", text);
  }
  // The rest of the text is the fragment; a second "#" in it is rejected.
  if (pos < all.size() && all[pos] == '#')
    url.m_fragment = normaliseComponent(all.mid(pos + 1).toString(), u":@/?", text);
  return url;
}

// Here %2F does become a slash, so the result is a file path and must not be parsed as an address
// again.
QString Url::localFilePath() const {
  return QUrl::fromPercentEncoding(m_path.toUtf8());
}

QString Url::toString() const {
  QString out;
  if (!m_scheme.isEmpty())
    out += m_scheme + QLatin1Char(':');
  if (m_hasAuthority) {
    out += QLatin1String("//");
    if (m_userInfo)
      out += *m_userInfo + QLatin1Char('@');
    out += m_host;
    if (m_port)
      out += QLatin1Char(':') + QString::number(*m_port);
  }
  out += m_path;
  if (m_query)
    out += QLatin1Char('?') + *m_query;
  if (m_fragment)
    out += QLatin1Char('#') + *m_fragment;
  return out;
}

} // namespace tessary
