#include "fill/OriginPolicy.h"

#include "fill/VaultEntry.h"

#include <gtest/gtest.h>

using namespace tallowmark::fill;

namespace {

struct PolicyCase {
  const char *origin, *origin2, *origin3, *rpId;
  const char *problem; // nullptr: may be filled
};

constexpr const char *kOk = "https://example.com";

TEST(FillOriginPolicy, Table) {
  const PolicyCase cases[] = {
      {"https://example.com", kOk, kOk, "example.com", nullptr},
      {"https://login.Example.com:8443/x", kOk, kOk, "Example.COM", nullptr},
      {"https://example.com", "https://other.org", "https://third.net/p", "example.com", nullptr},
      // The first failing origin decides.
      {"http://example.com", "nope", kOk, "example.com",
       "Insecure origin http://example.com (Tallowmark only fills on https)"},
      {"https://example.com", "nope", "http://x.com", "example.com", "Malformed origin \"nope\""},
      {"https://example.com", kOk, "ftp://Files.example.com/a", "example.com",
       "Insecure origin ftp://files.example.com (Tallowmark only fills on https)"},
      {"https://", kOk, kOk, "example.com", "Malformed origin \"https://\""},
      {"example.com", kOk, kOk, "example.com", "Malformed origin \"example.com\""},
      {"https://ex%61mple.com", kOk, kOk, "example.com", "Malformed origin \"https://ex%61mple.com\""},
      {"https://evil.com%2fexample.com", kOk, kOk, "example.com",
       "Malformed origin \"https://evil.com%2fexample.com\""},
      // The origin must lie within the site; messages quote both as received.
      {"https://badexample.com", kOk, kOk, "Example.com",
       "Site \"Example.com\" does not match https://badexample.com"},
      {"https://example.com", kOk, kOk, "login.example.com",
       "Site \"login.example.com\" does not match https://example.com"},
      // Not registrable: no dot, a leading or trailing dot, a public suffix.
      {"https://localhost", kOk, kOk, "localhost", "Not a registrable domain: \"localhost\""},
      {"https://example.com", kOk, kOk, ".example.com", "Not a registrable domain: \".example.com\""},
      {"https://example.com", kOk, kOk, "example.com.", "Not a registrable domain: \"example.com.\""},
      {"https://x.co.uk", kOk, kOk, "co.uk", "Not a registrable domain: \"co.uk\""},
      {"https://a.CO.UK", kOk, kOk, "CO.UK", "Not a registrable domain: \"CO.UK\""},
      {"https://shop.example.co.uk", kOk, kOk, "example.co.uk", nullptr},
      // A wildcard ccTLD rule (*.ck) and its exception (!www.ck).
      {"https://a.foo.ck", kOk, kOk, "foo.ck", "Not a registrable domain: \"foo.ck\""},
      {"https://www.ck", kOk, kOk, "www.ck", nullptr},
      {"https://a.b.kawasaki.jp", kOk, kOk, "b.kawasaki.jp", "Not a registrable domain: \"b.kawasaki.jp\""},
      {"https://city.kawasaki.jp", kOk, kOk, "city.kawasaki.jp", nullptr},
      // Private suffixes of hosting platforms; a user's site one label below them is fine.
      {"https://alice.github.io", kOk, kOk, "github.io", "Not a registrable domain: \"github.io\""},
      {"https://x.herokuapp.com", kOk, kOk, "herokuapp.com", "Not a registrable domain: \"herokuapp.com\""},
      {"https://alice.github.io", kOk, kOk, "alice.github.io", nullptr},
      {"https://bob.github.io", kOk, kOk, "alice.github.io",
       "Site \"alice.github.io\" does not match https://bob.github.io"},
      // An internationalised suffix in Unicode and in ACE form.
      {"https://a.公司.cn", kOk, kOk, "公司.cn", "Not a registrable domain: \"公司.cn\""},
      {"https://a.xn--55qx5d.cn", kOk, kOk, "xn--55qx5d.cn", "Not a registrable domain: \"xn--55qx5d.cn\""},
      {"https://a.xn--55qx5d.cn", kOk, kOk, "a.xn--55qx5d.cn", nullptr},
  };
  for (const PolicyCase &c : cases) {
    SCOPED_TRACE(c.origin + std::string(" / ") + c.rpId);
    const std::optional<QString> got =
        originPolicyProblem(QString::fromUtf8(c.origin), QString::fromUtf8(c.origin2),
                            QString::fromUtf8(c.origin3), QString::fromUtf8(c.rpId));
    if (c.problem) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, QString::fromUtf8(c.problem));
    } else {
      EXPECT_FALSE(got.has_value()) << got->toStdString();
    }
  }
}

// Addresses and internationalised names, through the policy and through the vault's "same site"
// matching of a login saved under `saved`. The policy is asked first, so matching is not
// consulted (nullopt) where it refuses a site that is no registrable domain.
TEST(FillOriginPolicy, AddressesAndInternationalNames) {
  struct Case {
    const char *origin, *rpId;
    const char *problem; // nullptr: may be filled
    const char *saved;
    std::optional<bool> matches;
  };
  const Case cases[] = {
      // An address is a site only of itself: never a suffix of another, never by its labels.
      {"https://10.1.1.1", "1.1", "Site \"1.1\" does not match https://10.1.1.1", "https://192.168.1.1",
       false},
      {"https://10.1.1.1", "10.1.1.1", nullptr, "https://192.168.1.1", false},
      {"https://192.168.1.1", "192.168.1.1", nullptr, "https://192.168.1.1", true},
      {"https://192.168.1.1", "168.1.1", "Site \"168.1.1\" does not match https://192.168.1.1",
       "https://192.168.1.1", false},
      {"https://192.168.1.1:8443", "192.168.1.1", nullptr, "https://0300.0250.1.1", true},
      {"https://192.168.1.1", "192.168.1.1", nullptr, "https://a.192.168.1.1", false},
      {"https://[2001:db8::1]", "2001:db8::1", nullptr, "https://[2001:db8::1:1]", false},
      {"https://192.168.1.1", "example.com", "Site \"example.com\" does not match https://192.168.1.1",
       "https://example.com", std::nullopt},
      {"https://example.com", "192.168.1.1", "Site \"192.168.1.1\" does not match https://example.com",
       "https://192.168.1.1", std::nullopt},
      {"https://[2001:db8::1]", "[2001:DB8::1]", nullptr, "https://[2001:db8:0::1]", true},
      {"https://[2001:db8::1]", "2001:db8::1", nullptr, "https://[2001:db8::1]:8443", true},
      {"https://[2001:db8::1:1]", "2001:db8::1",
       "Site \"2001:db8::1\" does not match https://[2001:db8::1:1]", "https://[2001:db8::1]", std::nullopt},
      {"https://[::ffff:10.1.1.1]", "10.1.1.1", "Site \"10.1.1.1\" does not match https://[::ffff:10.1.1.1]",
       "https://10.1.1.1", std::nullopt},
      {"https://a.example.1", "example.1", "Malformed origin \"https://a.example.1\"", "https://a.example.1",
       false},
      // Names typed in Unicode meet their ACE forms, and only those.
      {"https://еxample.com", "example.com", "Site \"example.com\" does not match https://еxample.com",
       "https://example.com", std::nullopt},
      {"https://еxample.com", "еxample.com", nullptr, "https://xn--xample-2of.com", true},
      {"https://xn--xample-2of.com", "xn--xample-2of.com", nullptr, "https://еxample.com", true},
      {"https://xn--xample-2of.com", "еxample.com", nullptr, "https://example.com", false},
      {"https://login.раypal.com", "paypal.com",
       "Site \"paypal.com\" does not match https://login.раypal.com", "https://paypal.com", std::nullopt},
      {"https://www.bücher.de", "xn--bcher-kva.de", nullptr, "https://bücher.de", true},
      {"https://www.xn--bcher-kva.de", "Bücher.de", nullptr, "https://xn--bcher-kva.de", true},
      {"https://ab\u202Ecd.com", "abcd.com", "Malformed origin \"https://ab\u202Ecd.com\"",
       "https://abcd.com", false},
      // Public suffixes, in either form, are no sites; a site below one is.
      {"https://a.xn--55qx5d.cn", "公司.cn", "Not a registrable domain: \"公司.cn\"", "https://b.公司.cn",
       std::nullopt},
      {"https://alice.github.io", "github.io", "Not a registrable domain: \"github.io\"",
       "https://bob.github.io", std::nullopt},
      {"https://a.公司.cn", "a.xn--55qx5d.cn", nullptr, "https://a.xn--55qx5d.cn", true},
      {"https://bob.github.io", "alice.github.io",
       "Site \"alice.github.io\" does not match https://bob.github.io", "https://alice.github.io",
       std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.origin + std::string(" / ") + c.rpId);
    const QString origin = QString::fromUtf8(c.origin);
    const QString rpId = QString::fromUtf8(c.rpId);
    const std::optional<QString> got = originPolicyProblem(origin, origin, origin, rpId);
    if (c.problem) {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, QString::fromUtf8(c.problem));
    } else {
      EXPECT_FALSE(got.has_value()) << got->toStdString();
    }
    if (c.matches) {
      VaultEntry saved;
      saved.origins = {QString::fromUtf8(c.saved)};
      EXPECT_EQ(saved.matches(origin, rpId, origin), *c.matches) << c.saved;
    }
  }
}

TEST(FillOriginPolicy, PublicSuffixesComeFromThePackagedList) {
  // A rule added to the list after libpsl's own built-in copy was made would only be known from
  // the packaged file; these stand for the list as a whole.
  for (const char *suffix : {"com", "co.uk", "github.io", "blogspot.com", "foo.ck", "公司.cn", "xn--55qx5d.cn"})
    EXPECT_TRUE(isPublicSuffix(QString::fromUtf8(suffix))) << suffix;
  for (const char *site : {"example.com", "www.ck", "alice.github.io"})
    EXPECT_FALSE(isPublicSuffix(QString::fromUtf8(site))) << site;
}

} // namespace
