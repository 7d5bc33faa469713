#include "ReleaseSigner.h"
#include "TessaryTestSupport.h"

#include "core/Errors.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace tessary;
using namespace tessary::testing;

namespace {

// The RFC 8032 test 1 key: fixed, so the fixtures' signatures stay the same.
releasesign::SigningKey fixtureKey() {
  return releasesign::SigningKey::fromSeed(
      QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
}

NormalizedReleaseKeys keysOf(const releasesign::SigningKey &key) {
  return normalizeReleasePublicKeys({{key.keyId(), key.publicKeyBase64()}});
}

JsonValue minimalDescriptor() {
  return doc(R"({"schemaVersion":3,"packageId":"org.tallowmark.desktop","appName":"Tallowmark.app",
    "version":"1.4.0","buildNumber":40,"platform":"macos",
    "artifact":{"kind":"pkgInstaller","url":"https://h/x.pkg",
      "sha256":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","length":5},
    "install":{"strategy":"pkgInstaller","macosPkg":{"expectedPackageIds":["org.tallowmark.pkg"]}},
    "minimumOS":{" macos ":13},"deltaArtifacts":[]})");
}

class TimeZone {
public:
  explicit TimeZone(const char *zone) {
    if (const char *old = std::getenv("TZ"))
      m_old = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (m_old.empty())
      ::unsetenv("TZ");
    else
      ::setenv("TZ", m_old.c_str(), 1);
    ::tzset();
  }

private:
  std::string m_old;
};

} // namespace

TEST(SignedForms, FixturesKeepTheirSignedBytes) {
  const NormalizedReleaseKeys keys = keysOf(fixtureKey());
  const ReleaseDescriptor descriptor = ReleaseDescriptor::fromJson(parseJson(readData("release.json")));
  EXPECT_EQ(descriptor.canonicalSignatureBytes(), readData("release.signed-bytes"));
  EXPECT_TRUE(Ed25519ReleaseSignatureVerifier(keys).verify(descriptor));

  const ReleaseIndex index = ReleaseIndex::fromJson(parseJson(readData("app-archive.json")));
  EXPECT_EQ(index.canonicalSignatureBytes(), readData("app-archive.signed-bytes"));
  EXPECT_TRUE(Ed25519ReleaseIndexSignatureVerifier(keys).verify(index));
}

TEST(SignedForms, DefaultsAreSigned) {
  const QByteArray bytes = ReleaseDescriptor::fromJson(minimalDescriptor()).canonicalSignatureBytes();
  EXPECT_TRUE(bytes.contains(R"("channel":"stable")"));
  EXPECT_TRUE(bytes.contains(R"("launchMode":"installerApp")"));
  EXPECT_TRUE(bytes.contains(R"("generatedAt":"1970-01-01T00:00:00.000Z")"));
  EXPECT_TRUE(bytes.contains(R"("minimumOS":{"macos":"13"})"));
  EXPECT_TRUE(bytes.contains(R"("minimumUpdaterVersion":"")"));
  EXPECT_FALSE(bytes.contains("deltaArtifacts"));
  EXPECT_FALSE(bytes.contains("signature"));
  EXPECT_EQ(ReleaseDescriptor::fromJson(minimalDescriptor()).minimumOSForPlatform("macos"), "13");
}

TEST(SignedForms, WhatChangesTheSignature) {
  const releasesign::SigningKey key = releasesign::SigningKey::generate();
  const NormalizedReleaseKeys keys = keysOf(key);
  const QByteArray signedText = releasesign::documentBytes(
      releasesign::signDescriptor(ReleaseDescriptor::fromJson(minimalDescriptor()), key));
  JsonValue document = parseJson(signedText);
  const Ed25519ReleaseSignatureVerifier verifier(keys);
  EXPECT_TRUE(verifier.verify(ReleaseDescriptor::fromJson(document)));
  // Unknown keys and another layout parse to the same signed form.
  EXPECT_TRUE(verifier.verify(ReleaseDescriptor::fromJson(with(document, "comment", "later"))));
  QByteArray spaced = signedText;
  spaced.replace(",\"", " ,\n  \"").replace("\":", "\" : ");
  EXPECT_TRUE(verifier.verify(ReleaseDescriptor::fromJson(parseJson(spaced))));
  // A default written out is the same as the default left out.
  EXPECT_TRUE(verifier.verify(ReleaseDescriptor::fromJson(with(document, "channel", " stable "))));
  EXPECT_FALSE(verifier.verify(ReleaseDescriptor::fromJson(with(document, "buildNumber", 41))));
  EXPECT_FALSE(verifier.verify(
      ReleaseDescriptor::fromJson(with(document, "install.macosPkg.relaunchAfterInstall", true))));
  // The signature's key id is signed as written.
  EXPECT_FALSE(verifier.verify(
      ReleaseDescriptor::fromJson(with(document, "signature.publicKeyId", " " + key.keyId()))));

  // The feed: flipping "mandatory" fails, an unknown key does not.
  JsonValue feed = doc(R"({"schemaVersion":3,"items":[{"version":"1.4.0","buildNumber":40,
    "platform":"macos","release":"HTTPS://Updates.example.org:443/1.4.0/./release.json"}]})");
  const QByteArray signedFeed =
      releasesign::documentBytes(releasesign::signIndex(ReleaseIndex::fromJson(feed), key));
  JsonValue feedDocument = parseJson(signedFeed);
  EXPECT_TRUE(signedFeed.contains(R"("release":"https://updates.example.org/1.4.0/release.json")"));
  const Ed25519ReleaseIndexSignatureVerifier feedVerifier(keys);
  EXPECT_TRUE(feedVerifier.verify(ReleaseIndex::fromJson(feedDocument)));
  EXPECT_TRUE(feedVerifier.verify(ReleaseIndex::fromJson(with(feedDocument, "extra", true))));
  JsonValue flipped = feedDocument;
  for (JsonMember &m : flipped.toObject())
    if (m.key == "items")
      m.value.toArray()[0].set("mandatory", true);
  EXPECT_FALSE(feedVerifier.verify(ReleaseIndex::fromJson(flipped)));
  EXPECT_FALSE(Ed25519ReleaseIndexSignatureVerifier(keysOf(releasesign::SigningKey::generate()))
                   .verify(ReleaseIndex::fromJson(feedDocument)));
}

TEST(SignedForms, ZonelessTimesMeanTheSameEverywhere) {
  const releasesign::SigningKey key = releasesign::SigningKey::generate();
  const JsonValue feed = doc(R"({"schemaVersion":3,"supportPolicy":{
    "minimumSupportedVersion":"1.3.0","enforcedAfter":"2031-01-01T09:00:00"},"items":[]})");
  QByteArray signedFeed;
  Instant signedInstant;
  {
    TimeZone zone("UTC");
    const ReleaseIndex index = releasesign::signIndex(ReleaseIndex::fromJson(feed), key);
    signedFeed = releasesign::documentBytes(index);
    signedInstant = index.supportPolicy->enforcedAfter;
  }
  TimeZone zone("Asia/Tokyo");
  // The publisher's document, not the re-serialised one, read in another zone.
  const JsonValue signedDocument = parseJson(signedFeed);
  const JsonValue raw = with(feed, "signature", *signedDocument.find(u"signature"));
  const ReleaseIndex index = ReleaseIndex::fromJson(raw);
  EXPECT_TRUE(Ed25519ReleaseIndexSignatureVerifier(keysOf(key)).verify(index));
  EXPECT_EQ(index.supportPolicy->enforcedAfter, signedInstant);
  EXPECT_EQ(formatIsoInstant(signedInstant), "2031-01-01T09:00:00.000Z");
}
