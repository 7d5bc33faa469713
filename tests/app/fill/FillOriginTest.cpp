#include "fill/FillOrigin.h"
#include "fill/UriParser.h"

#include <gtest/gtest.h>

#include <random>

using namespace tallowmark::fill;

namespace {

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
      {"https://b%C3%BCcher.de", "https://bücher.de"},
      {"https://%ff.example", "https://%ff.example"}, // not UTF-8: the raw host stays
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
  for (const OriginCase &c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<QString> got = normalizeOrigin(QString::fromUtf8(c.text));
    if (c.origin) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, QString::fromUtf8(c.origin));
    } else {
      EXPECT_FALSE(got.has_value()) << got->toStdString();
    }
  }
}

TEST(FillOrigin, HostAndScheme) {
  EXPECT_EQ(originHost(QStringLiteral("https://Sub.Example.com:8443/p")), QStringLiteral("sub.example.com"));
  EXPECT_EQ(originHost(QStringLiteral("https://ex%41mple.com")), QStringLiteral("example.com"));
  EXPECT_EQ(originHost(QStringLiteral("https://[::1]/")), QStringLiteral("::1"));
  EXPECT_EQ(originHost(QStringLiteral("https://exa mple.com")), QString());
  EXPECT_EQ(originHost(QStringLiteral("example.com")), QString()); // no authority
  EXPECT_EQ(originScheme(QStringLiteral("HTTP://example.com")), QStringLiteral("http"));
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
  };
  for (const Case &c : cases)
    EXPECT_EQ(hostWithin(QString::fromLatin1(c.host), QString::fromLatin1(c.domain)), c.within)
        << c.host << " in " << c.domain;
}

// Builds URLs from random parts and checks the parser gives those parts back; random noise
// never crashes it, and a normal form is its own normal form.
TEST(FillOrigin, ParserRandomized) {
  std::mt19937 rng(418);
  const auto pick = [&](const QString &set) { return set[int(rng() % set.size())]; };
  const QString labelChars = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789-");
  const QString noise = QStringLiteral("ab:/?#[]@%.-_~!$&'()*+,;=09 \"<>\\^`{|}\xe9");
  for (int round = 0; round < 20000; ++round) {
    QString host;
    const int labels = 1 + int(rng() % 4);
    for (int l = 0; l < labels; ++l) {
      if (l)
        host += u'.';
      const int len = 1 + int(rng() % 8);
      for (int i = 0; i < len; ++i)
        host += pick(labelChars);
    }
    const bool withPort = rng() % 2;
    const int port = int(rng() % 65536);
    const QString scheme = rng() % 2 ? QStringLiteral("https") : QStringLiteral("http");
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
    ASSERT_EQ(normalizeOrigin(*origin), origin);

    QString junk;
    const int len = int(rng() % 24);
    for (int i = 0; i < len; ++i)
      junk += pick(noise);
    const std::optional<ParsedUri> parsed = parseUri(junk);
    if (parsed && parsed->port) {
      ASSERT_LE(*parsed->port, 65535);
    }
    const std::optional<QString> normal = normalizeOrigin(junk);
    if (normal && !normal->contains(u'%') && !junk.contains(u'%')) {
      ASSERT_EQ(normalizeOrigin(*normal), normal) << junk.toStdString();
    }
  }
}

} // namespace
