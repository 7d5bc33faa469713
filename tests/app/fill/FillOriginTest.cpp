/*
 * Checks how a URL or host name is reduced to one comparable form and how two hosts are compared,
 * which decides what counts as the same site. The table tests pair an input with its expected
 * result, nullptr standing for input that must be refused, and two of them go through one shared
 * helper. The randomized test puts URLs together from known parts, compares these with what the
 * parser returns, and then feeds it random characters. Nothing is shared between tests, so they
 * can run in any order.
 */
#include "fill/FillOrigin.h"
#include "fill/UriParser.h"

#include <gtest/gtest.h>

#include <random>

using namespace tallowmark::fill;

namespace {

// expected nullptr: none.
void expectText(const std::optional<QString> &got, const char *expected, const char *input) {
  // All rows of a table fail at the same source line, so the trace is what tells which input it
  // was.
  SCOPED_TRACE(input);
  if (expected) {
    // Leaves the helper when there is no value, before the next line dereferences it.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, QString::fromUtf8(expected));
  } else {
    // The streamed part is evaluated only when the expectation fails, which is just when got holds
    // a value to print.
    EXPECT_FALSE(got.has_value()) << got->toStdString();
  }
}

// Both texts are UTF-8 and are converted with fromUtf8, so rows may hold names in any script.
struct OriginCase {
  const char *text;
  const char *origin; // nullptr: none
};

TEST(FillOrigin, NormalizeOriginTable) {
  const OriginCase cases[] = {
      {"  Example.COM  ", "https://example.com"},
      {"http://Example.com:80/path?q=1#f", "http://example.com"},
      {"https://example.com:8443/x", "https://example.com:8443"},
      {"http://example.com:443", "http://example.com:443"},
      {"https://example.com:443/", "https://example.com"},
      {"HTTPS://EXAMPLE.com", "https://example.com"},
      {"https://user:pw@example.com/", "https://example.com"},
      {"https://ex%41mple.com", "https://example.com"},
      {"https://b%C3%BCcher.de", "https://xn--bcher-kva.de"},
      {"Bücher.DE/x", "https://xn--bcher-kva.de"},
      {"https://%ff.example", nullptr}, // not UTF-8: no name
      {"https://0x7f.1:8443", "https://127.0.0.1:8443"},
      {"https://[::FFFF:10.1.1.1]", "https://[::ffff:10.1.1.1]"},
      {"https://example.1", nullptr},
      {"https://[2001:DB8::1]:8443/", "https://[2001:db8::1]:8443"},
      {"example.com:0", "https://example.com:0"},
      {"https://example.com:", "https://example.com"},
      {"ftp://example.com", nullptr},
      {"javascript://example.com", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"https://", nullptr},
      {"https:///path", nullptr},
      {"https://example.com:65536", nullptr},
      {"https://example.com:-1", nullptr},
      {"https://example.com:8a", nullptr},
      {"https://exa mple.com", nullptr},
      {"https://[::1", nullptr},
      {"https://[nothex]/", nullptr},
      {"https://ex%4.com", nullptr},
      {"https://a<b.com", nullptr},
  };
  for (const OriginCase &c : cases)
    expectText(normalizeOrigin(QString::fromUtf8(c.text)), c.origin, c.text);
}

// These two return an empty string, not an empty optional, when there is nothing to return. Unlike
// normalizeOrigin, originHost does not assume a scheme, so a bare "example.com" has no host. It
// also gives an IPv6 address without its brackets.
TEST(FillOrigin, HostAndScheme) {
  EXPECT_EQ(originHost(QStringLiteral("https://Sub.Example.com:8443/p")), QStringLiteral("sub.example.com"));
  EXPECT_EQ(originHost(QStringLiteral("https://ex%41mple.com")), QStringLiteral("example.com"));
  EXPECT_EQ(originHost(QStringLiteral("https://[::1]/")), QStringLiteral("::1"));
  EXPECT_EQ(originHost(QStringLiteral("https://exa mple.com")), QString());
  // The first letter is a Cyrillic one, so the result must differ from the host of the Latin
  // "example.com".
  EXPECT_EQ(originHost(QStringLiteral("https://еxample.com/")), QStringLiteral("xn--xample-2of.com"));
  EXPECT_EQ(originHost(QStringLiteral("https://example.1/")), QString());
  EXPECT_EQ(originHost(QStringLiteral("example.com")), QString()); // no authority
  EXPECT_EQ(originScheme(QStringLiteral("HTTP://example.com")), QStringLiteral("http"));
  // The scheme is readable here, but a URL with an unusable host yields no scheme either.
  EXPECT_EQ(originScheme(QStringLiteral("https://exa mple.com")), QString());
}

TEST(FillOrigin, HostWithinTable) {
  struct Case {
    const char *host, *domain;
    bool within;
  } cases[] = {
      {"example.com", "example.com", true},
      {"a.example.com", "example.com", true},
      {"A.B.Example.COM", "example.com", true},
      {"login.example.com", "EXAMPLE.com", true},
      {"badexample.com", "example.com", false},
      {"example.com.evil", "example.com", false},
      {"", "example.com", false},
      {"example.com", "", false},
      // An address lies within nothing but itself.
      {"10.1.1.1", "1.1", false},
      {"192.168.1.1", "168.1.1", false},
      {"192.168.1.1", "192.168.1.1", true},
      {"2001:db8::1", "db8::1", false},
      {"2001:db8::1", "2001:db8::1", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(hostWithin(QString::fromLatin1(c.host), QString::fromLatin1(c.domain)), c.within)
        << c.host << " in " << c.domain;
}

// Percent escapes are decoded before the name is judged, so an escaped and a plain spelling end up
// the same. In short IPv4 forms the last number fills the remaining bytes: 127.1 becomes
// 127.0.0.1. A leading 0 means octal, so 0177 is 127. A name whose last label reads as a number
// must be a valid address or is refused; "0x" counts as a number too.
TEST(FillOrigin, CanonicalHostTable) {
  struct Case {
    const char *host;
    const char *canonical; // nullptr: none
  } cases[] = {
      {"Example.COM", "example.com"},
      {"ex%41mple.com", "example.com"},
      // Unicode and mixed-script names in their ACE form; ACE names as they are, in small letters.
      {"еxample.com", "xn--xample-2of.com"},            // Cyrillic е
      {"login.раypal.com", "login.xn--ypal-43d9g.com"}, // Cyrillic р and а among Latin letters
      {"Bücher.DE", "xn--bcher-kva.de"},
      {"b%C3%BCcher.de", "xn--bcher-kva.de"},
      {"XN--BCHER-KVA.de", "xn--bcher-kva.de"},
      {"公司.cn", "xn--55qx5d.cn"},
      {"exa\u00ADmple.com", "example.com"}, // a soft hyphen is ignored by IDNA, as browsers do
      {"ab\u202Ecd.com", nullptr},          // a right-to-left override has no ACE form
      {"-a.com", nullptr},
      {"a..b", nullptr},
      {"%ff.example", nullptr},
      {"", nullptr},
      // IPv4 in every form a browser reads, always dotted decimal.
      {"192.168.1.1", "192.168.1.1"},
      {"127.1", "127.0.0.1"},
      {"0x7f.0.0.1", "127.0.0.1"},
      {"0177.0.0.1", "127.0.0.1"},
      {"1.1", "1.0.0.1"},
      {"256.1.1.1", nullptr},
      {"example.1", nullptr}, // ends in a number but is no address
      {"example.0x", nullptr},
      // IPv6, with or without brackets, compressed and in small letters.
      {"[2001:DB8:0:0::1]", "2001:db8::1"},
      {"2001:db8::1", "2001:db8::1"},
      {"::FFFF:1.2.3.4", "::ffff:1.2.3.4"},
      {"1::2::3", nullptr},
  };
  for (const Case &c : cases)
    expectText(canonicalHost(QString::fromUtf8(c.host)), c.canonical, c.host);
}

// Builds URLs from random parts and checks the parser gives those parts back; random noise
// never crashes it, and a normal form is its own normal form.
TEST(FillOrigin, ParserRandomized) {
  // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 rng(418);
  // The set must not be empty, since its size is the divisor.
  const auto pick = [&](const QString &set) { return set[int(rng() % set.size())]; };
  const QString labelChars = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789-");
  // URL delimiters, characters not allowed in URLs and one letter outside ASCII, so that junk
  // often looks nearly like a URL.
  const QString noise = QStringLiteral("ab:/?#[]@%.-_~!$&'()*+,;=09 \"<>\\^`{|}\xe9");
  for (int round = 0; round < 20000; ++round) {
    QString host;
    const int labels = 1 + int(rng() % 4);
    // Builds one to four labels, all in small letters, so the parsed host can be compared without
    // converting it.
    for (int l = 0; l < labels; ++l) {
      if (l)
        host += u'.';
      // A label starts with a letter and does not end in "-": a name, never a number.
      host += pick(labelChars.left(26));
      const int len = int(rng() % 8);
      for (int i = 0; i < len; ++i)
        host += pick(labelChars);
      // "ab-" becomes "ab-a"; a label ending in a hyphen would be refused as a name.
      if (host.endsWith(u'-'))
        host += u'a';
    }
    const bool withPort = rng() % 2;
    const int port = int(rng() % 65536);
    const QString scheme = rng() % 2 ? QStringLiteral("https") : QStringLiteral("http");
    // About a quarter of the URLs carry user info, which must not turn up in the host.
    QString url = scheme + QLatin1String("://") + (rng() % 4 == 0 ? QStringLiteral("u:p@") : QString()) + host;
    if (withPort)
      url += u':' + QString::number(port);
    url += QStringLiteral("/p/a?x=1#frag");
    const std::optional<ParsedUri> uri = parseUri(url);
    ASSERT_TRUE(uri.has_value()) << url.toStdString();
    ASSERT_EQ(uri->scheme, scheme);
    ASSERT_EQ(uri->host, host);
    ASSERT_EQ(uri->port.has_value(), withPort);
    if (withPort) {
      ASSERT_EQ(*uri->port, port);
    }
    ASSERT_EQ(uri->path, QStringLiteral("/p/a"));
    ASSERT_EQ(uri->query, QStringLiteral("x=1"));
    const std::optional<QString> origin = normalizeOrigin(url);
    ASSERT_TRUE(origin.has_value());
    // Normalizing a result again must change nothing, or comparing a stored origin with a fresh
    // one could fail.
    ASSERT_EQ(normalizeOrigin(*origin), origin);

    QString junk;
    const int len = int(rng() % 24);
    for (int i = 0; i < len; ++i)
      junk += pick(noise);
    // Junk may parse or not; what is required is that an accepted port lies in range.
    const std::optional<ParsedUri> parsed = parseUri(junk);
    if (parsed && parsed->port) {
      ASSERT_LE(*parsed->port, 65535);
    }
    const std::optional<QString> normal = normalizeOrigin(junk);
    // Hosts are percent-decoded, so a second pass starts from decoded text. Repeating is therefore
    // only checked where neither text has a percent sign.
    if (normal && !normal->contains(u'%') && !junk.contains(u'%')) {
      ASSERT_EQ(normalizeOrigin(*normal), normal) << junk.toStdString();
    }
  }
}

} // namespace
