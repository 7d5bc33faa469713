#include "ReleaseSigner.h"

#include "core/Errors.h"
#include "core/ReleaseSignature.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

QByteArray hex(const char *text) {
  return QByteArray::fromHex(QByteArray(text));
}

const QString kKey32 = QString::fromLatin1(QByteArray(32, 'k').toBase64());

} // namespace

TEST(ReleaseKeys, TableMessages) {
  struct Case {
    const char *name;
    ReleasePublicKeyTable table;
    QString message;
  } cases[] = {
      {"empty", {}, "Release public keys must contain at least one key."},
      {"blank id", {{"  ", kKey32}}, "Release public key ids must not be blank."},
      {"duplicate after trimming",
       {{"release-a", kKey32}, {" release-a ", kKey32}},
       "Duplicate release public key id: release-a."},
      {"trailing line break", {{"k", kKey32 + "\n"}}, "Release public key k must be strict base64."},
      {"url-safe alphabet",
       {{"k", QString::fromLatin1(QByteArray(32, '\xfb').toBase64(QByteArray::Base64UrlEncoding))}},
       "Release public key k must be strict base64."},
      {"unpadded",
       {{"k", QString::fromLatin1(QByteArray(32, 'k').toBase64(QByteArray::OmitTrailingEquals))}},
       "Release public key k must be strict base64."},
      {"33 bytes",
       {{"k", QString::fromLatin1(QByteArray(33, 'k').toBase64())}},
       "Release public key k must decode to 32 bytes."},
      {"empty key", {{"k", ""}}, "Release public key k must decode to 32 bytes."},
  };
  for (const Case &c : cases) {
    try {
      normalizeReleasePublicKeys(c.table);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const FormatError &error) {
      EXPECT_EQ(error.message(), c.message) << c.name;
    }
  }
  const NormalizedReleaseKeys keys = normalizeReleasePublicKeys({{" release-a ", kKey32}});
  EXPECT_EQ(keys.value("release-a"), kKey32);
}

TEST(Ed25519, Rfc8032Vectors) {
  const QByteArray key1 = hex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const QByteArray sig1 = hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                              "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(verifyEd25519(key1, QByteArray(), sig1));
  QByteArray flippedSignature = sig1;
  flippedSignature[0] = static_cast<char>(flippedSignature[0] ^ 1);
  EXPECT_FALSE(verifyEd25519(key1, QByteArray(), flippedSignature));

  const QByteArray key2 = hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const QByteArray sig2 = hex("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
                              "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  EXPECT_TRUE(verifyEd25519(key2, hex("72"), sig2));
  EXPECT_FALSE(verifyEd25519(key2, hex("73"), sig2)); // one message bit flipped
  EXPECT_FALSE(verifyEd25519(key2.left(31), hex("72"), sig2));
}

TEST(ReleaseSignatureCheck, Cases) {
  const releasesign::SigningKey key = releasesign::SigningKey::generate();
  const NormalizedReleaseKeys keys = normalizeReleasePublicKeys({{key.keyId(), key.publicKeyBase64()}});
  const QByteArray message = "signed bytes";
  const QString good = QString::fromLatin1(key.sign(message).toBase64());
  const QString id = key.keyId();
  struct Case {
    const char *name;
    std::optional<ReleaseSignature> signature;
    bool expected;
  } cases[] = {
      {"good", ReleaseSignature{"ed25519", id, good}, true},
      {"no signature", std::nullopt, false},
      {"capital algorithm", ReleaseSignature{"Ed25519", id, good}, false},
      {"algorithm with a space", ReleaseSignature{"ed25519 ", id, good}, false},
      {"key id with spaces is trimmed for the lookup", ReleaseSignature{"ed25519", " " + id + " ", good},
       true},
      {"unknown key id", ReleaseSignature{"ed25519", "release-000000000000000000000000", good}, false},
      {"blank key id", ReleaseSignature{"ed25519", "  ", good}, false},
      {"empty value", ReleaseSignature{"ed25519", id, ""}, false},
      {"value with spaces is trimmed", ReleaseSignature{"ed25519", id, " " + good + " "}, true},
      {"63-byte value",
       ReleaseSignature{"ed25519", id, QString::fromLatin1(key.sign(message).left(63).toBase64())}, false},
      {"unpadded value",
       ReleaseSignature{"ed25519", id,
                        QString::fromLatin1(key.sign(message).toBase64(QByteArray::OmitTrailingEquals))},
       false},
      {"not base64", ReleaseSignature{"ed25519", id, "!!!!"}, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(verifyReleaseSignature(c.signature, keys, message, true), c.expected) << c.name;
  EXPECT_FALSE(verifyReleaseSignature(ReleaseSignature{"ed25519", id, good}, keys, "other", true));
}
