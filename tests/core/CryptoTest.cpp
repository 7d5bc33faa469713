// The core's primitives against published test vectors, its encodings, atomic files, and the
// log parser under random damage. Built from the core's sources directly.
#include "crypto/Crypto.h"
#include "identity/IdentityStore.h"
#include "identity/LegacyKey.h"
#include "identity/Plog.h"
#include "identity/SignChallenge.h"
#include "util/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sys/stat.h>

namespace crypto = core::crypto;
namespace files = core::files;
namespace identity = core::identity;
using crypto::Bytes;
namespace fs = std::filesystem;

namespace {

// The optional from fromHex is dereferenced unchecked, so pass only well-formed hex with an even
// number of digits.
Bytes hx(const std::string &s) {
  return *crypto::fromHex(s);
}

// Owns one fresh folder for the length of a test. Don't copy it: each copy's destructor would
// remove the same folder.
class TempDir {
public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "coreid-crypto-XXXXXX").string();
    // mkdtemp overwrites the X's in place, so it needs the writable buffer of tmpl; afterwards
    // tmpl holds the real name, which becomes m_path.
    if (!mkdtemp(tmpl.data()))
      throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing, which inside a destructor
    // would end the process.
    std::error_code ec;
    fs::remove_all(m_path, ec);
  }
  // Only joins the names and creates nothing, so a test can also name a path that must not exist.
  std::string sub(const std::string &n) const { return m_path + "/" + n; }

private:
  std::string m_path;
};

} // namespace

TEST(CoreCrypto, Sha256AndHkdfMatchPublishedVectors) {
  EXPECT_EQ(crypto::toHex(crypto::sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 5869, test case 1.
  Bytes okm =
      crypto::hkdfSha256(Bytes(22, 0x0b), hx("000102030405060708090a0b0c"), hx("f0f1f2f3f4f5f6f7f8f9"), 42);
  // 42 bytes are more than one SHA-256 output (32 + 10), so the expand step has to chain a second
  // block and cut it short.
  EXPECT_EQ(crypto::toHex(okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // RFC 5869, test case 3: no salt, no info.
  EXPECT_EQ(crypto::toHex(crypto::hkdfSha256(Bytes(22, 0x0b), {}, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
  // An output length of zero is refused by throwing; it does not give an empty key.
  EXPECT_THROW(crypto::hkdfSha256(Bytes(1), {}, {}, 0), crypto::CryptoError);
}

TEST(CoreCrypto, Ed25519MatchesRfc8032) {
  Bytes secret = hx("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
  Bytes pub = crypto::ed25519PublicFromSecret(secret);
  EXPECT_EQ(crypto::toHex(pub), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  // The message is empty. Ed25519 signatures are deterministic, so the result can be compared with
  // a fixed text.
  Bytes sig = crypto::ed25519Sign(secret, {});
  EXPECT_EQ(crypto::toHex(sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e"
            "39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(crypto::ed25519Verify(pub, {}, sig));
  Bytes bad = sig;
  // One bit flipped in the first half of the 64-byte signature is enough to fail it.
  bad[10] ^= 1;
  EXPECT_FALSE(crypto::ed25519Verify(pub, {}, bad));
  EXPECT_FALSE(crypto::ed25519Verify(pub, Bytes{0}, sig));
  // Verification answers false for a key or signature of the wrong length, while signing and
  // deriving below throw for a bad secret.
  EXPECT_FALSE(crypto::ed25519Verify(Bytes(31), {}, sig));
  EXPECT_FALSE(crypto::ed25519Verify(pub, {}, Bytes(63)));
  EXPECT_THROW(crypto::ed25519Sign(Bytes(31), {}), crypto::CryptoError);
  EXPECT_THROW(crypto::ed25519PublicFromSecret(Bytes(33)), crypto::CryptoError);
}

TEST(CoreCrypto, X25519MatchesRfc7748) {
  Bytes a = hx("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  Bytes b = hx("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  Bytes pa = crypto::x25519PublicFromSecret(a), pb = crypto::x25519PublicFromSecret(b);
  EXPECT_EQ(crypto::toHex(pa), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(crypto::toHex(pb), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  EXPECT_EQ(crypto::toHex(crypto::x25519Shared(a, pb)),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // Both sides must reach the same secret from their own private half and the other's public half.
  EXPECT_EQ(crypto::x25519Shared(b, pa), crypto::x25519Shared(a, pb));
  // A small-order point would give the all-zero value.
  EXPECT_THROW(crypto::x25519Shared(a, Bytes(32, 0)), crypto::CryptoError);
  EXPECT_THROW(crypto::x25519Shared(a, Bytes(31, 9)), crypto::CryptoError);
  EXPECT_THROW(crypto::x25519PublicFromSecret(Bytes(16)), crypto::CryptoError);
}

TEST(CoreCrypto, AesGcmRefusesEveryAlteration) {
  // NIST GCM test case 14 (AES-256, zero key and IV, one zero block).
  Bytes out = crypto::aesGcmSeal(Bytes(32, 0), Bytes(12, 0), Bytes(16, 0), {});
  // The output is the ciphertext followed by the tag: 16 + 16 bytes, so the first 32 hex digits
  // are the encrypted block and the last 32 the tag.
  EXPECT_EQ(crypto::toHex(out), "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");

  Bytes key = crypto::randomBytes(32), nonce = crypto::randomBytes(12);
  Bytes aad = crypto::bytesOf("aad"), plain = crypto::bytesOf("plain text");
  Bytes sealed = crypto::aesGcmSeal(key, nonce, plain, aad);
  EXPECT_EQ(crypto::aesGcmOpen(key, nonce, sealed, aad), plain);
  // An empty text opens to an empty value, which is distinct from the empty optional that stands
  // for a refusal.
  EXPECT_EQ(crypto::aesGcmOpen(key, nonce, crypto::aesGcmSeal(key, nonce, {}, {}), {}), Bytes{});
  // Walks over the tag as well as the ciphertext: "plain text" is 10 bytes and the tag 16, so 26
  // positions are tried.
  for (size_t i = 0; i < sealed.size(); ++i) {
    Bytes s = sealed;
    s[i] ^= 0x40;
    EXPECT_FALSE(crypto::aesGcmOpen(key, nonce, s, aad)) << i;
  }
  EXPECT_FALSE(crypto::aesGcmOpen(key, nonce, sealed, crypto::bytesOf("aae")));
  EXPECT_FALSE(crypto::aesGcmOpen(crypto::randomBytes(32), nonce, sealed, aad));
  EXPECT_FALSE(crypto::aesGcmOpen(key, crypto::randomBytes(12), sealed, aad));
  // 15 bytes are too few to hold even the tag; this is a refusal and must not read past the end.
  EXPECT_FALSE(crypto::aesGcmOpen(key, nonce, Bytes(15), aad));
  // Keys and nonces of the wrong length throw, unlike data that merely fails to authenticate,
  // which gives an empty optional.
  EXPECT_THROW(crypto::aesGcmSeal(Bytes(16), nonce, plain, aad), crypto::CryptoError);
  EXPECT_THROW(crypto::aesGcmOpen(key, Bytes(8), sealed, aad), crypto::CryptoError);
}

TEST(CoreCrypto, HexAndBase64AreStrict) {
  Bytes all;
  for (int i = 0; i < 256; ++i)
    all.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(crypto::fromHex(crypto::toHex(all)), all);
  // Upper and lower case may be mixed when decoding.
  EXPECT_EQ(crypto::fromHex("ABcd"), (Bytes{0xab, 0xcd}));
  for (const char *bad : {"a", "0g", "  ", "0x00"})
    EXPECT_FALSE(crypto::fromHex(bad)) << bad;

  // Lengths 0 to 9 cover each remainder modulo 3, and so each amount of padding. From five bytes
  // on, 0xF3 0xF4 yields a group of six set bits, the value 63, which is "/" in the plain
  // alphabet; the URL form must replace it.
  for (size_t n = 0; n < 10; ++n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
      b[i] = static_cast<uint8_t>(0xF0 + i);
    EXPECT_EQ(crypto::fromBase64(crypto::toBase64(b)), b) << n;
    EXPECT_EQ(crypto::fromBase64Url(crypto::toBase64Url(b)), b) << n;
    EXPECT_EQ(crypto::toBase64Url(b).find_first_of("+/="), std::string::npos);
  }
  EXPECT_EQ(crypto::toBase64(crypto::bytesOf("foobar")), "Zm9vYmFy");
  EXPECT_EQ(crypto::toBase64(crypto::bytesOf("fo")), "Zm8=");
  // In turn: padding left out, padding in the middle, too much padding, a lone character, a space,
  // and "Zm9=", whose unused low bits are not zero. "9" is 61 (111101), whereas the "8" of the
  // valid "Zm8=" is 60 (111100).
  for (const char *bad : {"Zm8", "Zm=8", "Zm8==", "Z===", "Zm 8=", "Zm9="})
    EXPECT_FALSE(crypto::fromBase64(bad)) << bad;
  // The values are 25, 38, 62 and 63, so both characters that differ in the URL alphabet are
  // decoded here.
  EXPECT_EQ(crypto::fromBase64("Zm+/"), (Bytes{0x66, 0x6f, 0xbf}));
  // The URL form takes no padding, and a lone character holds six bits, too few for a byte.
  EXPECT_FALSE(crypto::fromBase64Url("Zm8="));
  EXPECT_FALSE(crypto::fromBase64Url("a"));
}

TEST(CoreFiles, AtomicWritesCreateOwnerOnlyFoldersAndFilesAndLeaveNoSiblings) {
  TempDir tmp;
  std::string path = tmp.sub("a/b/state.bin");
  files::writeFileAtomically(path, crypto::bytesOf("one"));
  // The second write must replace the existing file, not fail on it or append to it.
  files::writeFileAtomically(path, crypto::bytesOf("two"));
  EXPECT_EQ(files::readFile(path), crypto::bytesOf("two"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Folder "a" was made by the write itself, so its mode is the one the writer gave it.
  ASSERT_EQ(::stat(tmp.sub("a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // One entry means that no temporary file was left beside state.bin after two writes.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.sub("a/b")), fs::directory_iterator{}), 1);
  EXPECT_EQ(files::readFile(tmp.sub("missing")), std::nullopt);
  // A path that runs through a regular file counts as missing too, and does not throw.
  EXPECT_EQ(files::readFile(tmp.sub("a/b/state.bin/below")), std::nullopt);
  // A folder in the way of the file: the write fails and changes nothing.
  fs::create_directories(tmp.sub("a/dir"));
  EXPECT_THROW(files::writeFileAtomically(tmp.sub("a/dir"), crypto::bytesOf("x")), files::FileError);
  EXPECT_TRUE(fs::is_directory(tmp.sub("a/dir")));
  // Just "b" and "dir": the failed write must have cleared away whatever it had created.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.sub("a")), fs::directory_iterator{}), 2);
}

TEST(CorePlog, VerifyLogAcceptsThePublishedLogOnlyForItsVlad) {
  TempDir tmp;
  identity::GeneratedSecrets s, s2;
  auto id = identity::generateIdentity(tmp.sub("a"), s);
  auto other = identity::generateIdentity(tmp.sub("b"), s2);
  // A rotation takes two steps: prepare needs the primary secret now in force and yields the new
  // secrets with an entry, and commit stores that entry under its sequence number. From here
  // id.logBytes holds the genesis and one rotation.
  auto p = identity::prepareRotation(tmp.sub("a"), s.primary);
  id = identity::commitRotation(tmp.sub("a"), p.entry, p.seq);

  auto v = identity::verifyLog(id.vladHex, id.logBytes);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->primaryPublic, crypto::ed25519PublicFromSecret(p.newPrimarySecret));
  EXPECT_EQ(v->encryptPublic, crypto::x25519PublicFromSecret(p.newEncryptSecret));
  // The genesis has number 0, so one rotation puts the head at 1.
  EXPECT_EQ(v->headSeq, 1u);
  EXPECT_EQ(v->logId, identity::logIdForVlad(id.vladHex));
  EXPECT_TRUE(identity::isCurrentPrimary(*v, p.newPrimarySecret));
  EXPECT_FALSE(identity::isCurrentPrimary(*v, s.primary));
  EXPECT_TRUE(identity::isCurrentEncrypt(*v, p.newEncryptSecret));
  // A secret of the wrong length is simply not the current one; the check does not throw.
  EXPECT_FALSE(identity::isCurrentEncrypt(*v, Bytes(3)));

  EXPECT_FALSE(identity::verifyLog(other.vladHex, id.logBytes));
  EXPECT_FALSE(identity::verifyLog(id.vladHex, other.logBytes));
  // A vlad that isn't hex, or is empty, is refused without throwing.
  EXPECT_FALSE(identity::verifyLog("zz", id.logBytes));
  EXPECT_FALSE(identity::verifyLog("", {}));
  // The log's id must not depend on the letter case of the vlad.
  std::string upper = id.vladHex;
  for (char &c : upper)
    c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(identity::logIdForVlad(upper), id.logId);
  EXPECT_EQ(identity::logIdForVlad("00"), "");

  // A log cut back to its genesis still verifies (it is an older state); reordered entries do not.
  auto entries = *identity::parseLog(id.logBytes);
  // Passing verifyLog therefore doesn't show that a log is the newest; a caller who cares has to
  // compare headSeq with what it already knows.
  EXPECT_TRUE(identity::verifyLog(id.vladHex, identity::serializeLog({entries[0]})));
  EXPECT_FALSE(identity::verifyLog(id.vladHex, identity::serializeLog({entries[1], entries[0]})));
  EXPECT_FALSE(identity::verifyLog(id.vladHex, identity::serializeLog({entries[0], entries[1], entries[1]})));
}

TEST(CorePlog, RandomDamageNeverPassesAndNeverThrows) {
  TempDir tmp;
  identity::GeneratedSecrets s;
  auto id = identity::generateIdentity(tmp.sub("a"), s);
  Bytes primary = s.primary;
  // Each rotation must be prepared with the primary that the last one put in force, so the new
  // secret is carried along. The log ends with four entries.
  for (int i = 0; i < 3; ++i) {
    auto p = identity::prepareRotation(tmp.sub("a"), primary);
    id = identity::commitRotation(tmp.sub("a"), p.entry, p.seq);
    primary = p.newPrimarySecret;
  }
  const Bytes good = id.logBytes;
  // The fixed seed makes a failing round repeatable; round % 4 gives each kind of damage 750
  // rounds.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 3000; ++round) {
    Bytes b = good;
    switch (round % 4) {
    // The XOR value is 1 to 255, so a flip always changes its byte, yet two flips on the same byte
    // can cancel out.
    case 0: // flip one to four bytes
      for (int k = 0, n = 1 + int(rng() % 4); k < n; ++k)
        b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      break;
    case 1: // truncate
      b.resize(rng() % b.size());
      break;
    case 2: // append garbage
      for (int k = 0, n = 1 + int(rng() % 300); k < n; ++k)
        b.push_back(static_cast<uint8_t>(rng()));
      break;
    default: // pure garbage with a valid magic
      // At least nine bytes, so the five header bytes written below are in range.
      b.assign(9 + rng() % 600, 0);
      for (auto &c : b)
        c = static_cast<uint8_t>(rng());
      b[0] = 'T', b[1] = 'M', b[2] = 'P', b[3] = 'L', b[4] = 1;
      break;
    }
    std::optional<identity::PublicIdentity> v;
    ASSERT_NO_THROW(v = identity::verifyLog(id.vladHex, b));
    // Acceptance is allowed just when the damage left the bytes as they were, as cancelled flips
    // can.
    if (v) {
      EXPECT_EQ(b, good) << round;
    }
  }
}

TEST(CoreChallenge, SignatureTextVerifiesAndBindsVladAndNonce) {
  Bytes secret = crypto::randomBytes(32);
  // Two vlads of equal length are used, so the refusal further down comes from the content and not
  // from the size.
  std::string vlad = std::string(98, 'a');
  std::string text = identity::signChallengeText(vlad, "nonce", secret);
  EXPECT_TRUE(identity::verifyChallengeText(vlad, "nonce", text));
  EXPECT_FALSE(identity::verifyChallengeText(vlad, "nonce2", text));
  EXPECT_FALSE(identity::verifyChallengeText(std::string(98, 'b'), "nonce", text));
  EXPECT_FALSE(identity::verifyChallengeText(vlad, "nonce", text.substr(1)));
  EXPECT_FALSE(identity::verifyChallengeText(vlad, "nonce", "tmsig1:zz"));
  // Signing throws on an empty nonce, while verification reports bad input as false.
  EXPECT_THROW(identity::signChallengeText(vlad, "", secret), identity::IdentityError);
}

TEST(CoreLegacyKey, EncodedKeyFilesDecodeToTheSameSecret) {
  for (int i = 0; i < 20; ++i) {
    Bytes secret = crypto::randomBytes(32);
    std::string text = identity::encodeLegacyKeyFile(secret);
    // rfind with position 0 looks only at the start, so this tests for the prefix.
    EXPECT_EQ(text.rfind(identity::kLegacyKeyBegin, 0), 0u);
    EXPECT_EQ(identity::decodeLegacyKeyFile(text), secret);
  }
  // Pins the whole layout: 32 bytes take 44 base64 characters with one "=". The bits of 0x11
  // regroup as 000100 and 010001, which are "E" and "R".
  EXPECT_EQ(identity::encodeLegacyKeyFile(Bytes(32, 0x11)),
            "-----BEGIN TALLOWMARK SECRET KEY-----\nERERERERERERERERERERERERERERERERERERERERERE=\n"
            "-----END TALLOWMARK SECRET KEY-----\n");
}
