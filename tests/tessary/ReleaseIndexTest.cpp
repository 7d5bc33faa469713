/*
 * Covers the release feed from parsing to choice of update, and the instant and URL helpers. Small
 * builders assemble items into a feed; chosen() parses it and returns only the version selected
 * for a running application, while expectFormat() pins the message of a refused feed. The
 * selection tests depend on feed order, because a later item replaces the best so far unless it is
 * older. The support policy tests add the date from which a minimum version is enforced.
 */
#include "TessaryTestSupport.h"

#include "core/Errors.h"
#include "core/ReleaseIndex.h"

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::testing;

namespace {

// An absent build leaves the field out, which is different from a build of 0 written into the
// feed. The release URL is built from the version, so different versions give different URLs.
JsonValue item(const char *version, std::optional<int> build, const char *channel = "stable",
               const char *platform = "macos") {
  JsonValue o = JsonValue::emptyObject();
  o.set("version", version);
  if (build)
    o.set("buildNumber", *build);
  o.set("platform", platform);
  o.set("channel", channel);
  o.set("release", QStringLiteral("https://updates.example.org/%1/release.json").arg(version));
  return o;
}

// The list is always set, even when empty, so a case that adds one bad field to feed({}) fails
// because of that field.
JsonValue feed(JsonValue::Array items) {
  JsonValue o = doc(R"({"schemaVersion":3,"appName":"Tallowmark"})");
  o.set("items", JsonValue(std::move(items)));
  return o;
}

// Reduces the selected item to its version, or nothing when no item qualifies. Errors from parsing
// or comparing are not caught, which the test of non-semantic versions relies on.
std::optional<QString> chosen(const JsonValue &document, const DesktopVersionInfo &current,
                              const QString &platform = "macos") {
  const auto selected = selectReleaseIndexItem(current, ReleaseIndex::fromJson(document), platform);
  if (!selected)
    return std::nullopt;
  return selected->version;
}

// The build is text and is absent by default; without one, candidates are compared with the
// running application by version.
DesktopVersionInfo running(const char *version, std::optional<QString> build = std::nullopt) {
  return DesktopVersionInfo::fromParts(build, QString::fromUtf8(version));
}

// The whole message must match, and a feed that is accepted counts as a failure. A TypeError is
// not caught here, so such cases are tested apart.
void expectFormat(const JsonValue &document, const char *message) {
  try {
    ReleaseIndex::fromJson(document);
    ADD_FAILURE() << "accepted " << encodeJson(document).toStdString();
  } catch (const FormatError &error) {
    EXPECT_EQ(error.message().toStdString(), message);
  }
}

} // namespace

TEST(ReleaseIndex, ParseMessages) {
  const struct {
    JsonValue document;
    const char *message;
  } cases[] = {
      {doc("{}"), "Release index must include schemaVersion 3."},
      {doc(R"({"schemaVersion":2})"), "Release index must include schemaVersion 3."},
      {doc(R"({"schemaVersion":null})"), "Release index must include schemaVersion 3."},
      {with(feed({}), "supportPolicy", "x"), "Release index supportPolicy must be an object."},
      {with(feed({}), "supportPolicy", doc(R"({"minimumSupportedVersion":" "})")),
       "supportPolicy.minimumSupportedVersion must be a non-empty string."},
      {with(feed({}), "supportPolicy", doc(R"({"minimumSupportedVersion":"1.0.0","enforcedAfter":" "})")),
       "supportPolicy.enforcedAfter must be a non-empty ISO-8601 string."},
      {feed({with(item("1.0.0", 1), "release", std::nullopt)}),
       "Release index schema v3 items must include release."},
      {feed({with(item("1.0.0", 1), "channel", "   ")}),
       "Release index identity fields must be non-empty strings."},
      {feed({with(item("1.0.0", 1), "platform", std::nullopt)}),
       "Release index identity fields must be non-empty strings."},
      {feed({with(item("1.0.0", 1), "freshInstall", 1)}), "Release index freshInstall must be an object."},
      {feed({with(item("1.0.0", 1), "freshInstall", doc(R"({"downloadUrl":""})"))}),
       "freshInstall.downloadUrl must be a non-empty string."},
      {feed({with(item("1.0.0", 1), "freshInstall", doc(R"({"downloadUrl":"https://h/","message":1})"))}),
       "freshInstall.message must be a string when present."},
      {feed({with(item("1.0.0", 1), "rollout", strings({}))}), "Release index rollout must be an object."},
      {feed({with(item("1.0.0", 1), "rollout", doc(R"({"percentage":101,"salt":"x"})"))}),
       "Release rollout percentage must be an integer from 0 to 100."},
      {feed({with(item("1.0.0", 1), "rollout", doc(R"({"percentage":50.0,"salt":"x"})"))}),
       "Release rollout percentage must be an integer from 0 to 100."},
      {feed({with(item("1.0.0", 1), "rollout", doc(R"({"percentage":50,"salt":"  "})"))}),
       "Release rollout salt must be a non-empty string."},
  };
  for (const auto &c : cases)
    expectFormat(c.document, c.message);
  // The text "3" is a type error, in contrast to the missing or null version in the table.
  EXPECT_THROW(ReleaseIndex::fromJson(doc(R"({"schemaVersion":"3"})")), TypeError);
  EXPECT_THROW(ReleaseIndex::fromJson(with(feed({}), "items", doc("[1]"))), TypeError);
  EXPECT_THROW(ReleaseIndex::fromJson(feed({with(item("1.0.0", 1), "mandatory", "yes")})), TypeError);
  EXPECT_THROW(ReleaseIndex::fromJson(feed({with(item("1.0.0", 1), "release", "http://a b")})), FormatError);
}

TEST(ReleaseIndex, ItemDefaults) {
  // The item has neither channel nor buildNumber. The channel falls back to stable, and the number
  // is taken from shortVersion.
  const ReleaseIndex index = ReleaseIndex::fromJson(
      feed({with(with(item("1.0.0", std::nullopt), "channel", std::nullopt), "shortVersion", 7)}));
  ASSERT_EQ(index.items.size(), 1);
  EXPECT_EQ(index.items[0].channel, "stable");
  EXPECT_EQ(index.items[0].buildNumber, 7);
  EXPECT_FALSE(index.items[0].mandatory);
  // Writing the item back gives the filled-in values under their own names: buildNumber replaces
  // shortVersion, and the defaults for channel and mandatory are spelled out. The keys are not
  // sorted, so their order is part of the expectation.
  EXPECT_EQ(encodeJson(index.items[0].toJson()).toStdString(),
            R"({"version":"1.0.0","buildNumber":7,"platform":"macos","channel":"stable",)"
            R"("mandatory":false,"release":"https://updates.example.org/1.0.0/release.json"})");
}

TEST(ReleaseIndex, Selection) {
  const DesktopVersionInfo current = running("1.2.0", "30");
  // Build 41 beats build 40, although its version 1.3.0 is lower than 1.4.0.
  EXPECT_EQ(chosen(feed({item("1.4.0", 40), item("1.3.0", 41)}), current), "1.3.0");
  EXPECT_EQ(chosen(feed({item("1.1.0", 20)}), current), std::nullopt);
  // The first item is on another channel and the second is for another platform, so neither is
  // considered despite being newer.
  EXPECT_EQ(chosen(feed({item("1.4.0", 40, "beta"), item("1.4.0", 40, "stable", "windows")}), current),
            std::nullopt);
  // Rollout: only a full rollout is a candidate.
  EXPECT_EQ(
      chosen(feed({with(item("1.4.0", 40), "rollout", doc(R"({"percentage":99,"salt":"x"})"))}), current),
      std::nullopt);
  EXPECT_EQ(
      chosen(feed({with(item("1.4.0", 40), "rollout", doc(R"({"percentage":100,"salt":"x"})"))}), current),
      "1.4.0");
  // Equal candidates: the later in the feed wins.
  EXPECT_EQ(
      chosen(feed({with(item("1.5.0", 50), "mandatory", true), item("1.5.0", 50)}), current).has_value(),
      true);
  // Both items have the same version and build, so only the mandatory flag shows which was taken:
  // false belongs to the second.
  const auto last = selectReleaseIndexItem(
      current, ReleaseIndex::fromJson(feed({with(item("1.5.0", 50), "mandatory", true), item("1.5.0", 50)})),
      "macos");
  EXPECT_FALSE(last->mandatory);
  // A build number of 0 counts as none; its "+" metadata then serves.
  EXPECT_EQ(chosen(feed({item("1.3.0+45", 0)}), current), "1.3.0+45");
  // With no usable build number on either side the versions decide, and 1.3.0 is above 1.2.0.
  EXPECT_EQ(chosen(feed({item("1.3.0", 0)}), running("1.2.0")), "1.3.0");
  // The platform is the caller's.
  EXPECT_EQ(chosen(feed({item("1.4.0", 40, "stable", "linux")}), current, "linux"), "1.4.0");
  // A running version with neither number nor version: nothing is newer.
  EXPECT_EQ(chosen(feed({item("9.0.0", 90)}), DesktopVersionInfo::fromParts(std::nullopt, std::nullopt)),
            std::nullopt);
}

TEST(ReleaseIndex, SelectionIsOneLinearPass) {
  // Items with and without build numbers cannot be ordered consistently: the last candidate
  // that is not older than the best so far wins, in feed order.
  const DesktopVersionInfo current = running("1.0.0");
  // 3.0.0 beats 2.0.0 by version; 1.5.0 would beat 2.0.0 by build but not 3.0.0 by version.
  EXPECT_EQ(chosen(feed({item("2.0.0", 5), item("3.0.0", std::nullopt), item("1.5.0", 7)}), current),
            "3.0.0");
  // Between two build numbers, the build numbers decide.
  EXPECT_EQ(chosen(feed({item("1.5.0", 9), item("2.0.0", 5)}), current), "1.5.0");
  // The second item has a build number but the first has none, so the versions are compared and
  // 2.0.0 does not replace 3.0.0.
  EXPECT_EQ(chosen(feed({item("3.0.0", std::nullopt), item("2.0.0", 5)}), current), "3.0.0");
}

TEST(ReleaseIndex, NonSemanticVersionFailsOnlyWhenItMatters) {
  const DesktopVersionInfo current = running("1.2.0", "30");
  // The channel is checked before the version is read, so a version that cannot be parsed does no
  // harm in an item that is skipped anyway.
  EXPECT_EQ(chosen(feed({item("1.2", 40, "beta")}), current), std::nullopt);
  try {
    // On the stable channel the same version raises an error, even though both sides have build
    // numbers that could have decided.
    chosen(feed({item("1.2", 40)}), current);
    ADD_FAILURE() << "1.2 was compared";
  } catch (const FormatError &error) {
    EXPECT_EQ(error.message(), "Could not parse \"1.2\".");
  }
}

TEST(ReleaseIndex, SupportPolicy) {
  // The blanks around the version are trimmed. Midnight at two hours ahead of UTC is 22:00 on the
  // previous day, which here also changes the year.
  const ReleaseSupportPolicy policy = ReleaseSupportPolicy::fromJson(
      doc(R"({"minimumSupportedVersion":" 1.3.0 ","enforcedAfter":"2031-01-01T00:00:00+02:00"})"));
  EXPECT_EQ(policy.minimumSupportedVersion, "1.3.0");
  EXPECT_EQ(formatIsoInstant(policy.enforcedAfter), "2030-12-31T22:00:00.000Z");
  const DesktopVersionInfo old = running("1.2.0", "30");
  EXPECT_TRUE(policy.appliesTo(old));
  // The minimum itself is still supported; the policy applies only to versions below it.
  EXPECT_FALSE(policy.appliesTo(running("1.3.0")));
  // Enforcement starts at the very instant given, and one second earlier it is not yet in force. A
  // version the policy does not apply to is not enforced even then.
  EXPECT_TRUE(policy.isEnforced(old, policy.enforcedAfter));
  EXPECT_FALSE(policy.isEnforced(old, policy.enforcedAfter - std::chrono::seconds(1)));
  EXPECT_FALSE(policy.isEnforced(running("1.4.0"), policy.enforcedAfter));
}

TEST(Instants, ParseAndFormat) {
  const struct {
    const char *text;
    const char *formatted;
    bool zone;
  } cases[] = {
      {"2031-01-01", "2031-01-01T00:00:00.000Z", false},
      {"2031-01-01T10:20:30", "2031-01-01T10:20:30.000Z", false},
      {"2031-01-01T10:20:30.5Z", "2031-01-01T10:20:30.500Z", true},
      {"2031-01-01T10:20:30.123456Z", "2031-01-01T10:20:30.123456Z", true},
      {"2031-01-01T10:20:30.123000Z", "2031-01-01T10:20:30.123Z", true},
      {"2031-01-01 10:20:30-05:30", "2031-01-01T15:50:30.000Z", true},
      {"20310101T102030Z", "2031-01-01T10:20:30.000Z", true},
      {"1969-12-31T23:59:59.999999Z", "1969-12-31T23:59:59.999999Z", true},
  };
  for (const auto &c : cases) {
    const ParsedInstant parsed = parseIsoInstant(c.text);
    EXPECT_EQ(formatIsoInstant(parsed.instant).toStdString(), c.formatted) << c.text;
    EXPECT_EQ(parsed.hasZone, c.zone) << c.text;
  }
  // Includes a day that February lacks, a leading blank, a zone after a bare date and an offset of
  // 25 hours.
  for (const char *bad : {"2031-02-30", "2031-13-01", " 2031-01-01", "2031-01-01T25:00", "tomorrow",
                          "2031-01-01Z", "2031-01-01T10:00+25:00"})
    EXPECT_THROW(parseIsoInstant(bad), FormatError) << bad;
}

TEST(Urls, NormalForm) {
  // Scheme and host become lowercase, and a port is dropped when it is empty or the default of its
  // scheme; 8080 stays. Escapes of unreserved characters are decoded, so %7e becomes ~ and %41
  // becomes A, while %2f must stay escaped, in capitals, because a decoded slash would split the
  // path. Dot segments are resolved, but a leading ../ in a relative reference has nothing to
  // cancel and is kept.
  const struct {
    const char *text;
    const char *normal;
  } cases[] = {
      {"HTTPS://Updates.Example.ORG:443/a/./b/../c", "https://updates.example.org/a/c"},
      {"http://h:80/x", "http://h/x"},
      {"http://h:8080/x", "http://h:8080/x"},
      {"https://h:/x", "https://h/x"},
      {"https://h/%7euser/%2f%41", "https://h/~user/%2FA"},
      {"https://h/a?q=%3d#f", "https://h/a?q=%3D#f"},
      {"file:///srv/updates/app.zip", "file:///srv/updates/app.zip"},
      {"releases/1.0.0/release.json", "releases/1.0.0/release.json"},
      {"../up/./x", "../up/./x"},
      {"https://[::1]:8443/x", "https://[::1]:8443/x"},
      {"", ""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Url::parse(c.text).toString().toStdString(), c.normal) << c.text;
  // Among these are a port above 65535, a scheme that starts with a digit, a raw non-ASCII
  // character and escapes that are cut short or not hex.
  for (const char *bad : {"https://h/a b", "https://h/%zz", "https://h:99999/", "https://h:12a/",
                          "1http://h/", "https://h/\xC3\xA9", "a:b:c\\d", "https://h/%4"})
    EXPECT_THROW(Url::parse(QString::fromUtf8(bad)), FormatError) << bad;
  EXPECT_TRUE(Url::parse("file:///x").isAbsolute());
  // A fragment makes a URL not absolute even with scheme and host, which is why the descriptor
  // refuses such an artifact URL.
  EXPECT_FALSE(Url::parse("https://h/x#y").isAbsolute());
  // The local path is decoded, so %20 becomes a real blank that the file system can use.
  EXPECT_EQ(Url::parse("file:///srv/a%20b.zip").localFilePath(), "/srv/a b.zip");
}
