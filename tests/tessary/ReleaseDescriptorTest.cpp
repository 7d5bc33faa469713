/*
 * Checks how ReleaseDescriptor::fromJson validates a release document. Four builders give a valid
 * document for each artifact kind, three of them derived from the zip one, and the tables change a
 * single field of such a document and state the exact message expected. The first test proves the
 * unchanged documents valid, which the tables depend on. Broken rules and malformed content end in
 * FormatError, while a value of the wrong JSON type ends in TypeError, except for the structured
 * fields that have messages of their own.
 */
#include "TessaryTestSupport.h"

#include "core/Errors.h"
#include "core/ReleaseDescriptor.h"

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::testing;

namespace {

// Sixteen hex digits repeated four times, which makes the 64 characters the digest rules ask for.
const char *const kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// The same digest in capitals. It breaks the rules that demand lowercase, is accepted as a
// thumbprint, and collides with kDigest where thumbprints must be unique.
const char *const kUpperDigest = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";

// The base of the other builders, so a change here reaches nearly every case in these tests. The
// build number is optional for this kind, but pkg() inherits it and needs it.
JsonValue zip() {
  JsonValue d = doc(R"({"schemaVersion":3,"packageId":"org.tallowmark.desktop",
    "appName":"tallowmark","version":"1.4.0","buildNumber":40,"platform":"linux",
    "artifact":{"kind":"zip","url":"https://updates.example.org/tallowmark-1.4.0.zip",
    "length":1234},"install":{"strategy":"wholeBundleReplace"}})");
  return with(d, "artifact.sha256", JsonValue(kDigest));
}

// Keeps the wholeBundleReplace strategy of the zip document, which a disk image requires together
// with the macos platform and the macosDmg block.
JsonValue dmg() {
  JsonValue d = with(zip(), "platform", JsonValue("macos"));
  d = with(d, "artifact.kind", JsonValue("dmg"));
  return with(d, "install.macosDmg", doc(R"({"appBundleName":"Tallowmark.app"})"));
}

// Leaves out launchMode, so the base document also covers its default; the only accepted explicit
// value is tested further down.
JsonValue pkg() {
  JsonValue d = with(zip(), "platform", JsonValue("macos"));
  d = with(d, "artifact.kind", JsonValue("pkgInstaller"));
  d = with(d, "install.strategy", JsonValue("pkgInstaller"));
  return with(d, "install.macosPkg", doc(R"({"expectedPackageIds":["org.tallowmark.pkg"]})"));
}

JsonValue inno() {
  JsonValue d = with(zip(), "platform", JsonValue("windows"));
  d = with(d, "artifact.kind", JsonValue("innoInstaller"));
  d = with(d, "install.strategy", JsonValue("innoInstaller"));
  // The doubled backslashes are JSON escapes, so the path holds single ones. The capital extension
  // shows that the .exe check ignores case. The arguments hold exactly one silent mode, the
  // required /NORESTART and one optional extra.
  JsonValue i = doc(R"({"silentArgs":["/VERYSILENT","/NORESTART","/SUPPRESSMSGBOXES"],
    "installedExecutableRelativePath":"Tallowmark\\bin\\Tallowmark.EXE",
    "requiresElevation":"always","authenticode":{"required":true}})");
  i = with(i, "installedExecutableSha256", JsonValue(kDigest));
  // Thumbprints may be in capitals, unlike the executable digest set just above, which must be
  // lowercase.
  i = with(i, "authenticode.sha256Thumbprints", strings({kUpperDigest}));
  return with(d, "install.inno", i);
}

// Returns a list with a single entry, ready to be used as deltaArtifacts. An absent length leaves
// the field out altogether, which is what rule 17 needs.
JsonValue delta(const char *fromVersion, const char *kind, const char *url, const char *sha,
                std::optional<int> length) {
  JsonValue e = JsonValue::emptyObject();
  e.set("fromVersion", fromVersion);
  e.set("kind", kind);
  e.set("url", url);
  e.set("sha256", sha);
  if (length)
    e.set("length", *length);
  return JsonValue(JsonValue::Array{e});
}

// One table row: the name identifies it in failure output, and the message is compared in full, so
// a document that fails for another reason is noticed.
struct Rule {
  const char *name;
  JsonValue document;
  const char *message;
};

} // namespace

// Without this test a row below could fail because of its base document and not because of the
// field it changes.
TEST(ReleaseDescriptor, BaseDocumentsAreValid) {
  for (const JsonValue &d : {zip(), dmg(), pkg(), inno()})
    EXPECT_NO_THROW(ReleaseDescriptor::fromJson(d)) << encodeJson(d).toStdString();
}

TEST(ReleaseDescriptor, EachRuleBrokenAlone) {
  // Used where a field is to be missing and not merely blank or wrong. A missing schemaVersion,
  // for example, is reported as version 0.
  const std::optional<JsonValue> absent;
  // Some rows break two rules and so fix the order of the checks. In "30 case" the lowercase
  // /verysilent is not an allowed argument and also leaves no silent mode; the first problem is
  // the one reported. "12 limit" is one byte above 8 GiB (8 * 1024^3 = 8589934592) and needs a
  // 64-bit type. In "39" the two thumbprints differ only in case, so uniqueness has to ignore
  // case. In "10 fragment" the URL has a scheme and a host, yet its fragment stops it from
  // counting as absolute.
  const Rule rules[] = {
      {"1", with(zip(), "schemaVersion", absent), "Unsupported release descriptor schema version: 0"},
      {"1 wrong", with(zip(), "schemaVersion", 4), "Unsupported release descriptor schema version: 4"},
      {"2", with(zip(), "packageId", "  "), "release.json packageId is required."},
      {"3", with(zip(), "appName", " "), "release.json appName is required."},
      {"4", with(zip(), "version", absent), "release.json version is required."},
      {"5", with(zip(), "platform", absent), "release.json platform is required."},
      {"6", with(zip(), "channel", "  "), "release.json channel is required."},
      {"7", with(pkg(), "buildNumber", -1),
       "release.json buildNumber must be zero or greater when provided."},
      {"8", with(pkg(), "buildNumber", absent),
       "release.json buildNumber is required for pkgInstaller artifacts."},
      {"9", with(zip(), "artifact.kind", "tar"), "Unsupported release artifact kind: tar"},
      {"10 fragment", with(zip(), "artifact.url", "https://h/x.zip#part"),
       "release.json artifact.url must be absolute."},
      {"10 relative", with(zip(), "artifact.url", "x.zip"), "release.json artifact.url must be absolute."},
      {"11", with(zip(), "artifact.sha256", kUpperDigest),
       "release.json artifact.sha256 must be 64 lowercase hex characters."},
      {"12", with(zip(), "artifact.length", absent), "release.json artifact.length is required."},
      {"12 limit", with(zip(), "artifact.length", std::int64_t(8589934593)),
       "release.json artifact.length exceeds the 8589934592-byte limit."},
      {"13", with(zip(), "deltaArtifacts", delta(" ", "bsdiff", "https://h/d", kDigest, 1)),
       "release.json deltaArtifacts.fromVersion is required."},
      {"14", with(zip(), "deltaArtifacts", delta("1.0.0", "xdelta", "https://h/d", kDigest, 1)),
       "Unsupported release delta artifact kind: xdelta"},
      {"15", with(zip(), "deltaArtifacts", delta("1.0.0", "bsdiff", "d.bin", kDigest, 1)),
       "release.json deltaArtifacts.url must be absolute."},
      {"16", with(zip(), "deltaArtifacts", delta("1.0.0", "bsdiff", "https://h/d", "abc", 1)),
       "release.json deltaArtifacts.sha256 must be 64 lowercase hex characters."},
      {"17", with(zip(), "deltaArtifacts", delta("1.0.0", "bsdiff", "https://h/d", kDigest, {})),
       "release.json deltaArtifacts.length is required."},
      {"18", with(zip(), "install.strategy", " "), "release.json install.strategy is required."},
      {"19", with(inno(), "install.strategy", "wholeBundleReplace"),
       "release.json innoInstaller artifacts require install.strategy innoInstaller."},
      {"20", with(dmg(), "platform", "linux"),
       "release.json dmg artifacts are only supported for macos wholeBundleReplace."},
      {"21", with(dmg(), "install.macosDmg", absent),
       "release.json install.macosDmg is required for dmg artifacts."},
      {"22 slash", with(dmg(), "install.macosDmg.appBundleName", "Apps/Tallowmark.app"),
       "release.json install.macosDmg.appBundleName must be a simple .app name."},
      {"22 suffix", with(dmg(), "install.macosDmg.appBundleName", "Tallowmark"),
       "release.json install.macosDmg.appBundleName must be a simple .app name."},
      {"zip appName ..", with(zip(), "appName", ".."), "release.json appName must be a simple name."},
      {"zip appName path", with(zip(), "appName", "a/tallowmark"),
       "release.json appName must be a simple name."},
      {"zip appName backslash", with(zip(), "appName", "..\\x"),
       "release.json appName must be a simple name."},
      {"23", with(pkg(), "platform", "linux"),
       "release.json pkgInstaller artifacts require install.strategy pkgInstaller on macos."},
      {"24", with(pkg(), "install.macosPkg", absent),
       "release.json install.macosPkg is required for pkgInstaller."},
      {"25", with(pkg(), "install.macosPkg.launchMode", "installer"),
       "release.json install.macosPkg.launchMode must be privilegedInstallerTool."},
      {"26", with(pkg(), "install.macosPkg.expectedPackageIds", JsonValue::emptyArray()),
       "release.json install.macosPkg.expectedPackageIds must not be empty."},
      {"27", with(zip(), "install.strategy", "pkgInstaller"),
       "release.json pkgInstaller strategy is only supported for pkgInstaller artifacts."},
      {"28", with(zip(), "install.strategy", "innoInstaller"),
       "release.json innoInstaller is only supported for windows installer artifacts."},
      {"29", with(inno(), "install.inno", absent),
       "release.json install.inno is required for innoInstaller."},
      {"30 case", with(inno(), "install.inno.silentArgs", strings({"/verysilent", "/NORESTART"})),
       "release.json install.inno.silentArgs must contain only unique, fixed safe arguments."},
      {"30 repeat", with(inno(), "install.inno.silentArgs", strings({"/SILENT", "/NORESTART", "/SILENT"})),
       "release.json install.inno.silentArgs must contain only unique, fixed safe arguments."},
      {"31 both", with(inno(), "install.inno.silentArgs", strings({"/VERYSILENT", "/SILENT", "/NORESTART"})),
       "release.json install.inno.silentArgs must include exactly one silent mode and /NORESTART."},
      {"31 no restart", with(inno(), "install.inno.silentArgs", strings({"/SILENT"})),
       "release.json install.inno.silentArgs must include exactly one silent mode and /NORESTART."},
      {"32", with(inno(), "install.inno.inheritInstallDirectory", false),
       "release.json install.inno requires inherited install directory."},
      {"33 climbs", with(inno(), "install.inno.installedExecutableRelativePath", "..\\x.exe"),
       "release.json install.inno.installedExecutableRelativePath must be a safe relative Windows "
       "executable path."},
      {"33 drive", with(inno(), "install.inno.installedExecutableRelativePath", "C:x.exe"),
       "release.json install.inno.installedExecutableRelativePath must be a safe relative Windows "
       "executable path."},
      {"33 not exe", with(inno(), "install.inno.installedExecutableRelativePath", "bin/x.dll"),
       "release.json install.inno.installedExecutableRelativePath must be a safe relative Windows "
       "executable path."},
      {"34", with(inno(), "install.inno.installedExecutableSha256", kUpperDigest),
       "release.json install.inno.installedExecutableSha256 must be 64 lowercase hex characters."},
      {"35", with(inno(), "install.inno.logFileName", "logs/x.log"),
       "release.json install.inno.logFileName must be a simple file name."},
      {"36", with(inno(), "install.inno.requiresElevation", "never"),
       "release.json install.inno requires protected elevation with requiresElevation=always."},
      {"37", with(inno(), "install.inno.authenticode.sha256Thumbprints", absent),
       "release.json install.inno.authenticode.sha256Thumbprints is required when Authenticode is "
       "required."},
      {"38", with(inno(), "install.inno.authenticode.sha256Thumbprints", strings({"abc"})),
       "release.json Authenticode SHA-256 thumbprints must be 64 hex characters."},
      {"39", with(inno(), "install.inno.authenticode.sha256Thumbprints", strings({kDigest, kUpperDigest})),
       "release.json Authenticode SHA-256 thumbprints must be unique."},
      {"40", with(inno(), "install.inno.authenticode.required", false),
       "release.json install.inno requires Authenticode verification."},
  };
  for (const Rule &rule : rules) {
    // A row that is accepted records a failure and the loop goes on to the next. An exception
    // other than FormatError is not caught here and ends the whole test.
    try {
      ReleaseDescriptor::fromJson(rule.document);
      ADD_FAILURE() << "rule " << rule.name << " was not broken";
    } catch (const FormatError &error) {
      // Converting to std::string makes this a comparison of contents; two char pointers would be
      // compared by address.
      EXPECT_EQ(error.message().toStdString(), rule.message) << "rule " << rule.name;
    }
  }
}

TEST(ReleaseDescriptor, EdgeCasesThatPass) {
  // Zero is a build number that was provided, so it satisfies the rule that installer packages
  // need one; only a negative or missing number fails.
  EXPECT_NO_THROW(ReleaseDescriptor::fromJson(with(pkg(), "buildNumber", 0)));
  EXPECT_NO_THROW(
      ReleaseDescriptor::fromJson(with(pkg(), "install.macosPkg.launchMode", "privilegedInstallerTool")));
  // The macosPkg block is checked only for installer packages. The same launchMode in a pkg
  // document would break rule 25.
  EXPECT_NO_THROW(
      ReleaseDescriptor::fromJson(with(zip(), "install.macosPkg", doc(R"({"launchMode":"anything"})"))));
  // An empty list means no deltas and is as good as a missing field.
  EXPECT_NO_THROW(ReleaseDescriptor::fromJson(with(zip(), "deltaArtifacts", JsonValue::emptyArray())));
  // Exactly at the limit is allowed; rule 12 above fails with one byte more.
  EXPECT_NO_THROW(ReleaseDescriptor::fromJson(with(zip(), "artifact.length", std::int64_t(8589934592))));
  // An absolute URL needs a scheme but not a host, so a local file is a valid artifact location.
  EXPECT_NO_THROW(ReleaseDescriptor::fromJson(with(zip(), "artifact.url", "file:///srv/x.zip")));
}

// These fields have the wrong shape, yet they give a FormatError that names the field, unlike the
// plain type mismatches in the next test.
TEST(ReleaseDescriptor, StructuredFieldMessages) {
  // A null minimumOS entry gets the same message as a blank one. For lists, a wrong container and
  // a wrong element are told apart: deltaArtifacts as an object "must be a list", while a list
  // holding 1 has entries that "must be objects".
  const Rule cases[] = {
      {"minimumOS type", with(zip(), "minimumOS", strings({"13"})),
       "release.json minimumOS must be an object."},
      {"minimumOS blank", with(zip(), "minimumOS", doc(R"({"macos":"  "})")),
       "release.json minimumOS entries must use non-empty strings."},
      {"minimumOS null", with(zip(), "minimumOS", doc(R"({"macos":null})")),
       "release.json minimumOS entries must use non-empty strings."},
      {"deltas type", with(zip(), "deltaArtifacts", doc("{}")),
       "release.json deltaArtifacts must be a list."},
      {"deltas element", with(zip(), "deltaArtifacts", doc("[1]")),
       "release.json deltaArtifacts entries must be objects."},
      {"package ids", with(pkg(), "install.macosPkg.expectedPackageIds", doc("\"a\"")),
       "release.json install.macosPkg.expectedPackageIds must be a list."},
      {"silent args", with(inno(), "install.inno.silentArgs", doc("[1]")),
       "release.json install.inno.silentArgs must contain only strings."},
      {"thumbprints", with(inno(), "install.inno.authenticode.sha256Thumbprints", doc("{}")),
       "release.json install.inno.authenticode.sha256Thumbprints must be a list."},
  };
  for (const Rule &c : cases) {
    try {
      ReleaseDescriptor::fromJson(c.document);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const FormatError &error) {
      EXPECT_EQ(error.message().toStdString(), c.message) << c.name;
    }
  }
}

TEST(ReleaseDescriptor, TypeErrors) {
  // 3.0 and 1e3 are whole numbers in value, but they are stored as doubles and an integer field
  // does not accept them. The number 1 does not pass for a boolean either, and strings({})
  // supplies an empty list where an object is needed.
  const JsonValue cases[] = {
      with(zip(), "schemaVersion", "3"),
      with(zip(), "schemaVersion", 3.0),
      with(zip(), "buildNumber", 40.5),
      with(zip(), "artifact.length", 1e3),
      with(zip(), "packageId", 7),
      with(zip(), "artifact", strings({})),
      with(zip(), "install", "x"),
      with(dmg(), "install.macosDmg.verifyPrimarySignature", 1),
      with(zip(), "signature", "x"),
      with(zip(), "signature", doc(R"({"value":5})")),
      doc("[]"),
  };
  for (const JsonValue &d : cases)
    EXPECT_THROW(ReleaseDescriptor::fromJson(d), TypeError) << encodeJson(d).toStdString();
  // Here the JSON type is right and only the content is wrong, so the error is a FormatError: a
  // word that is no date, and a URL with a raw blank.
  EXPECT_THROW(ReleaseDescriptor::fromJson(with(zip(), "generatedAt", "yesterday")), FormatError);
  EXPECT_THROW(ReleaseDescriptor::fromJson(with(zip(), "artifact.url", "https://h/a b")), FormatError);
}
