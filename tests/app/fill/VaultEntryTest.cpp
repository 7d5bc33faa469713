/*
 * Checks a single saved login by itself, with no store, file or event loop: whether it answers a
 * page's request, which site name it shows and how it is read from JSON. Matching weighs the
 * login's stored origins against the request's origin, rpId and top origin, and the match mode
 * decides which of these count. Reading normalises origins, and the matching and display checks on
 * a login read from text then run on that normalised form. The tests share no state.
 */
#include "fill/VaultEntry.h"

#include <gtest/gtest.h>

using namespace tallowmark::fill;

namespace {

// The origin goes in exactly as given, so a row can store a text that is no URL at all.
VaultEntry entryFor(const QString &origin, MatchMode match) {
  VaultEntry e;
  e.id = QStringLiteral("id");
  e.origins = {origin};
  e.match = match;
  return e;
}

// One row of the table: stored and match make the login, while origin, rpId and top are the
// request put to it.
struct MatchCase {
  const char *name;
  const char *stored;
  MatchMode match;
  const char *origin;
  const char *rpId;
  const char *top;
  bool expected;
};

} // namespace

TEST(VaultEntry, MatchesTable) {
  const MatchCase cases[] = {
      {"etld1 same site", "https://example.test", MatchMode::etld1, "https://login.example.test",
       "example.test", "https://login.example.test", true},
      {"etld1 other scheme", "http://example.test", MatchMode::etld1, "https://login.example.test",
       "example.test", "https://login.example.test", false},
      {"etld1 suffix without dot", "https://badexample.test", MatchMode::etld1, "https://login.example.test",
       "example.test", "https://login.example.test", false},
      {"origin exact origin", "https://login.example.test", MatchMode::origin, "https://login.example.test",
       "example.test", "https://other.test", true},
      {"origin other origin", "https://example.test", MatchMode::origin, "https://login.example.test",
       "example.test", "https://login.example.test", false},
      {"exact same top", "https://login.example.test", MatchMode::exact, "https://login.example.test",
       "example.test", "https://login.example.test", true},
      {"exact other top", "https://login.example.test", MatchMode::exact, "https://login.example.test",
       "example.test", "https://frame.test", false},
      // Requests are compared in their normal form.
      {"origin with :443", "https://login.example.test", MatchMode::origin, "https://login.example.test:443",
       "example.test", "", true},
      {"origin in capitals", "https://login.example.test", MatchMode::origin, "HTTPS://Login.Example.TEST",
       "example.test", "", true},
      {"origin with slash", "https://login.example.test", MatchMode::origin, "https://login.example.test/",
       "example.test", "", true},
      {"exact with :443 top", "https://login.example.test", MatchMode::exact, "https://login.example.test",
       "example.test", "https://LOGIN.example.test:443/", true},
      {"punycode rpId, unicode host", "https://bücher.test", MatchMode::etld1, "https://xn--bcher-kva.test",
       "xn--bcher-kva.test", "https://xn--bcher-kva.test", true},
      {"stored origin unparsable", "not a url", MatchMode::etld1, "https://example.test", "example.test",
       "https://example.test", false},
  };
  for (const MatchCase &c : cases) {
    const VaultEntry e = entryFor(QString::fromUtf8(c.stored), c.match);
    EXPECT_EQ(e.matches(QString::fromUtf8(c.origin), QString::fromUtf8(c.rpId), QString::fromUtf8(c.top)),
              c.expected)
        << c.name;
  }
  // A login without origins matches nothing, even in the default mode.
  VaultEntry none;
  EXPECT_FALSE(none.matches(QStringLiteral("https://example.test"), QStringLiteral("example.test"),
                            QStringLiteral("https://example.test")));
}

TEST(VaultEntry, DisplaySite) {
  VaultEntry e;
  EXPECT_EQ(e.displaySite(), QStringLiteral("(no site)"));
  // The shown name drops the scheme and port and turns the ACE host back into Unicode.
  e.origins = {QStringLiteral("https://xn--bcher-kva.test:8443")};
  EXPECT_EQ(e.displaySite(), QStringLiteral("bücher.test"));
  // A text that does not parse as an origin is shown as it is, not as "(no site)".
  e.origins = {QStringLiteral("garbage")};
  EXPECT_EQ(e.displaySite(), QStringLiteral("garbage"));
}

// Logins saved while hosts were kept as typed hold Unicode names; they read in their ACE form, so
// an "origin" login still matches what a browser sends, and a text that is no origin stays.
TEST(VaultEntry, UnicodeOriginsOfOlderVaultsReadInTheirAceForm) {
  // The first two origins are one host in two spellings, so after reading they collapse into one
  // and the list has two items, not three.
  const auto e = VaultEntry::readFrom(
      R"({"id":"a","match":"origin","origins":["https://b\u00fccher.de","https://xn--bcher-kva.de","not an origin"]})");
  EXPECT_EQ(e.origins,
            (QStringList{QStringLiteral("https://xn--bcher-kva.de"), QStringLiteral("not an origin")}));
  EXPECT_TRUE(e.matches(QStringLiteral("https://xn--bcher-kva.de"), QStringLiteral("xn--bcher-kva.de"),
                        QStringLiteral("https://xn--bcher-kva.de")));
  EXPECT_EQ(e.displaySite(), QStringLiteral("bücher.de"));
}

TEST(VaultEntry, ReadingIsLenientWhereAllowed) {
  // Fractions are cut towards zero, so 12.9 gives 12 and -3.7 gives -3, not -4. A null list of
  // origins reads as an empty one.
  const auto e =
      VaultEntry::readFrom(R"({"id":"a","origins":null,"createdAt":12.9,"updatedAt":-3.7,"lastUsedAt":5e0})");
  EXPECT_EQ(e.match, MatchMode::etld1);
  EXPECT_TRUE(e.origins.isEmpty());
  EXPECT_EQ(e.username, QString());
  EXPECT_EQ(e.createdAt, 12);
  EXPECT_EQ(e.updatedAt, -3);
  EXPECT_EQ(e.lastUsedAt, 5);
  EXPECT_EQ(parseMatchMode(QStringLiteral("bogus")), MatchMode::etld1);
  // The limits of the leniency: a missing or non-text id, an origin that is no text, a time that
  // is no number or lies beyond 64 bits (9300000000000000000 is above 9223372036854775807), text
  // after the object, and a top level that is no object.
  for (const char *bad : {R"({"origins":[]})", R"({"id":1})", R"({"id":"a","origins":[1]})",
                          R"({"id":"a","createdAt":"x"})", R"({"id":"a","createdAt":1e300})",
                          R"({"id":"a","createdAt":9300000000000000000})", R"({"id":"a"} x)", "[]"})
    EXPECT_ANY_THROW(VaultEntry::readFrom(bad)) << bad;
}
