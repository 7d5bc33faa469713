// The fill functions built so far through the core's C interface: vault keys and sealing, and
// the identity's browser-facing keys.
#include "IdentityTestSupport.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <gtest/gtest.h>

#include <set>

using namespace idtest;

namespace {

Bytes randomKey() {
  Frame f = CoreHarness::instance().call(FillRandomKey);
  if (!f.ok())
    throw std::runtime_error("fillRandomKey failed");
  WireReader r = f.reader();
  Bytes k = r.bytes();
  r.expectEnd();
  return k;
}

Frame seal(const Bytes &key, const Bytes &plain) {
  return call(FillAeadSeal, [&](WireWriter &w) {
    w.bytes(key);
    w.bytes(plain);
  });
}

Frame open(const Bytes &key, const Bytes &sealed) {
  return call(FillAeadOpen, [&](WireWriter &w) {
    w.bytes(key);
    w.bytes(sealed);
  });
}

Bytes payload(const Frame &f) {
  WireReader r = f.reader();
  Bytes b = r.bytes();
  r.expectEnd();
  return b;
}

struct FillKeysRec {
  Bytes extraBytes, inboxKey, idSignPub, idEncPub;
  bool operator==(const FillKeysRec &) const = default;
};

Frame fillKeysFrame(const std::string &folder, const Bytes &primary, const Bytes &encrypt) {
  return call(FillIdentityKeys, [&](WireWriter &w) {
    w.text(folder);
    w.bytes(primary);
    w.bytes(encrypt);
  });
}

FillKeysRec fillKeys(const std::string &folder, const Bytes &primary, const Bytes &encrypt) {
  Frame f = fillKeysFrame(folder, primary, encrypt);
  if (!f.ok())
    throw std::runtime_error("fillIdentityKeys failed: " + f.text());
  WireReader r = f.reader();
  FillKeysRec k{r.bytes(), r.bytes(), r.bytes(), r.bytes()};
  r.expectEnd();
  return k;
}

// The documented derivation, computed here with OpenSSL directly.
Bytes hkdf(const Bytes &ikm, const std::string &salt, const std::string &info) {
  EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  Bytes out(32);
  size_t len = out.size();
  bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha256()) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_salt(ctx, reinterpret_cast<const unsigned char *>(salt.data()),
                                        int(salt.size())) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_key(ctx, ikm.data(), int(ikm.size())) == 1 &&
            EVP_PKEY_CTX_add1_hkdf_info(ctx, reinterpret_cast<const unsigned char *>(info.data()),
                                        int(info.size())) == 1 &&
            EVP_PKEY_derive(ctx, out.data(), &len) == 1;
  EVP_PKEY_CTX_free(ctx);
  if (!ok)
    throw std::runtime_error("hkdf failed");
  return out;
}

Bytes rawPublic(int type, const Bytes &secret) {
  EVP_PKEY *k = EVP_PKEY_new_raw_private_key(type, nullptr, secret.data(), secret.size());
  Bytes pub(32);
  size_t len = pub.size();
  EVP_PKEY_get_raw_public_key(k, pub.data(), &len);
  EVP_PKEY_free(k);
  return pub;
}

Bytes sha256(const Bytes &b) {
  Bytes out(32);
  unsigned int len = 0;
  EVP_Digest(b.data(), b.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

} // namespace

TEST(CoreFill, RandomKeysAre32BytesAndDiffer) {
  std::set<Bytes> keys;
  for (int i = 0; i < 8; ++i) {
    Bytes k = randomKey();
    EXPECT_EQ(k.size(), 32u);
    keys.insert(k);
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(CoreFill, SealedDataOpensUnderItsKey) {
  Bytes key = randomKey();
  for (const Bytes &plain : {Bytes{}, bytesOf("login vault"), Bytes(100000, 0xAB)}) {
    Frame s = seal(key, plain);
    ASSERT_EQ(s.action, kOk) << s.text();
    Bytes sealed = payload(s);
    EXPECT_EQ(sealed.size(), plain.size() + 1 + 12 + 16);
    Frame o = open(key, sealed);
    ASSERT_EQ(o.action, kOk) << o.text();
    EXPECT_EQ(payload(o), plain);
  }
  // A fresh nonce every time: sealing the same data twice gives different bytes.
  EXPECT_NE(payload(seal(key, bytesOf("same"))), payload(seal(key, bytesOf("same"))));
}

TEST(CoreFill, OpeningFailsOnAnyOtherKeyChangedByteOrShortInput) {
  Bytes key = randomKey();
  Bytes sealed = payload(seal(key, bytesOf("secret vault contents")));

  Frame wrongKey = open(randomKey(), sealed);
  ASSERT_EQ(wrongKey.action, kError);
  EXPECT_EQ(wrongKey.text(), "the sealed data does not open under this key (wrong key or altered data)");

  for (size_t i = 0; i < sealed.size(); ++i) {
    for (uint8_t bit : {uint8_t(0x01), uint8_t(0x80)}) {
      Bytes changed = sealed;
      changed[i] ^= bit;
      EXPECT_EQ(open(key, changed).action, kError) << "byte " << i;
    }
  }
  for (size_t n = 0; n < sealed.size(); ++n) {
    Frame f = open(key, Bytes(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_EQ(f.action, kError) << "length " << n;
  }
  EXPECT_EQ(open(key, Bytes(5, 0)).text(), "the sealed data is too short (5 bytes)");
  Bytes longer = sealed;
  longer.push_back(0);
  EXPECT_EQ(open(key, longer).action, kError);
}

TEST(CoreFill, VaultKeysOfTheWrongLengthAreRefused) {
  for (size_t n : {0u, 16u, 31u, 33u}) {
    Frame s = seal(Bytes(n, 1), bytesOf("x"));
    ASSERT_EQ(s.action, kError) << n;
    EXPECT_EQ(s.text(), "the vault key must be 32 bytes, not " + std::to_string(n));
    EXPECT_EQ(open(Bytes(n, 1), Bytes(40, 0)).action, kError) << n;
  }
}

TEST(CoreFill, IdentityKeysAreDeterministicAndDomainSeparated) {
  TempDir tmp;
  std::string folder = tmp.sub("id");
  Generated g = generate(folder);
  FillKeysRec k = fillKeys(folder, g.primary, g.encrypt);
  EXPECT_EQ(k.inboxKey.size(), 32u);
  EXPECT_EQ(k.idSignPub.size(), 32u);
  EXPECT_EQ(k.idEncPub.size(), 32u);
  EXPECT_EQ(fillKeys(folder, g.primary, g.encrypt), k);

  // Not the identity's own keys: a browser-facing signature can never pass as a log signature.
  Keys own = currentKeys(folder);
  EXPECT_NE(k.idSignPub, own.primaryPublic);
  EXPECT_NE(k.idEncPub, own.extraBytes);

  // Different secrets give different keys, each half on its own.
  Generated h = generate(tmp.sub("other"));
  FillKeysRec otherPrimary = fillKeys(folder, h.primary, g.encrypt);
  EXPECT_NE(otherPrimary.idSignPub, k.idSignPub);
  EXPECT_EQ(otherPrimary.idEncPub, k.idEncPub);
  EXPECT_NE(otherPrimary.inboxKey, k.inboxKey);
  FillKeysRec otherEncrypt = fillKeys(folder, g.primary, h.encrypt);
  EXPECT_EQ(otherEncrypt.idSignPub, k.idSignPub);
  EXPECT_NE(otherEncrypt.idEncPub, k.idEncPub);
  EXPECT_NE(otherEncrypt.inboxKey, k.inboxKey);
}

TEST(CoreFill, IdentityKeysFollowTheDocumentedDerivation) {
  // Same secrets give the same keys in every run and every build: fixed secrets, keys computed
  // from the documented labels with OpenSSL alone.
  TempDir tmp;
  std::string folder = tmp.sub("id");
  generate(folder);
  Bytes primary = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  Bytes encrypt = unhex("202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f");
  FillKeysRec k = fillKeys(folder, primary, encrypt);
  Bytes signPub = rawPublic(EVP_PKEY_ED25519, hkdf(primary, "tallowmark-fill-v1", "tallowmark-fill-sign-v1"));
  Bytes encPub = rawPublic(EVP_PKEY_X25519, hkdf(encrypt, "tallowmark-fill-v1", "tallowmark-fill-enc-v1"));
  Bytes inbox = bytesOf("tallowmark-fill-inbox-v1");
  inbox.insert(inbox.end(), signPub.begin(), signPub.end());
  inbox.insert(inbox.end(), encPub.begin(), encPub.end());
  EXPECT_EQ(k.idSignPub, signPub);
  EXPECT_EQ(k.idEncPub, encPub);
  EXPECT_EQ(k.inboxKey, sha256(inbox));
  EXPECT_TRUE(k.extraBytes.empty());
}

TEST(CoreFill, IdentityKeysRefuseBadInputs) {
  TempDir tmp;
  std::string folder = tmp.sub("id");
  Generated g = generate(folder);
  std::string empty = tmp.sub("empty");
  struct Case {
    const char *name;
    std::string folder;
    Bytes primary, encrypt;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"short primary", folder, Bytes(31, 1), g.encrypt, "the primary secret must be 32 bytes, not 31"},
      {"long encryption secret", folder, g.primary, Bytes(33, 1),
       "the encryption secret must be 32 bytes, not 33"},
      {"folder without identity", empty, g.primary, g.encrypt, "no identity in " + empty},
      {"no folder", "", g.primary, g.encrypt, "no identity folder given"},
  };
  for (const auto &c : cases) {
    Frame f = fillKeysFrame(c.folder, c.primary, c.encrypt);
    ASSERT_EQ(f.action, kError) << c.name;
    EXPECT_EQ(f.text(), c.expected) << c.name;
  }
}
