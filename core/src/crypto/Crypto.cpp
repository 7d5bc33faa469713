/*
 * Wraps OpenSSL for random bytes, hashing, key derivation, signatures, key agreement and
 * authenticated encryption, and converts bytes to and from hex and base64. Callers pass plain byte
 * strings; OpenSSL objects made from them are held by smart pointers, so an exception still frees
 * them. Broken preconditions and OpenSSL failures end in CryptoError, while a signature, tag or
 * text that does not check out comes back as false or nullopt. Calls share the algorithm objects,
 * fetched on first use, and a mutex-guarded store of Ed25519 key objects.
 */
#include "crypto/Crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <map>
#include <memory>
#include <mutex>

namespace core::crypto {

namespace {

// These deleters let unique_ptr release OpenSSL objects on each way out, including the throws
// between creation and return.
struct PkeyFree {
  void operator()(EVP_PKEY *p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX *p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX *p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX *p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX *p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

[[noreturn]] void fail(const std::string &what) {
  // Drop OpenSSL's queued reasons so they do not leak into a later, unrelated call.
  ERR_clear_error();
  throw CryptoError(what);
}

// Throws directly instead of through fail, because it runs before the caller hands the bytes to
// OpenSSL and so has no queued reasons to drop.
void requireSize(const Bytes &b, size_t n, const char *what) {
  if (b.size() != n)
    throw CryptoError(std::string(what) + " must be " + std::to_string(n) + " bytes, not " +
                      std::to_string(b.size()));
}

// Several OpenSSL calls take int lengths; a size_t above INT_MAX would change its value in the
// conversion, so it is refused here.
int checkedInt(size_t n) {
  if (n > static_cast<size_t>(INT_MAX))
    throw CryptoError("input too large");
  return static_cast<int>(n);
}

// The length is checked first, so a null key afterwards means OpenSSL itself refused the secret.
// The text in what names the secret in both errors.
Pkey privateKey(int type, const Bytes &secret, const char *what) {
  requireSize(secret, kSecretSize, what);
  Pkey k(EVP_PKEY_new_raw_private_key(type, nullptr, secret.data(), secret.size()));
  if (!k)
    fail(std::string("invalid ") + what);
  return k;
}

// Fetched once: OpenSSL 3 otherwise looks the algorithm up in its provider store, under a
// lock shared by every thread, on each call.
const EVP_MD *sha256Md() {
  static EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  if (!md)
    fail("SHA-256 is not available");
  return md;
}

// A local static is initialised once even when threads race, and the object is never freed, so
// contexts may use it for the life of the process.
const EVP_CIPHER *aes256Gcm() {
  static EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  if (!cipher)
    fail("AES-GCM is not available");
  return cipher;
}

EVP_KDF *hkdf() {
  static EVP_KDF *kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (!kdf)
    fail("HKDF is not available");
  return kdf;
}

// The deleter is stored in the shared_ptr here, which lets the header hold keys with evp_pkey_st
// only declared. A null k gives a null shared_ptr, and Ed25519PublicKey relies on that.
std::shared_ptr<EVP_PKEY> sharedKey(Pkey k) {
  return std::shared_ptr<EVP_PKEY>(k.release(), PkeyFree());
}

Bytes rawPublic(EVP_PKEY *k) {
  Bytes out(kPublicKeySize);
  size_t len = out.size();
  // len goes in as the buffer's size and comes back as the bytes written, so the comparison
  // catches a key of another size.
  if (EVP_PKEY_get_raw_public_key(k, out.data(), &len) != 1 || len != kPublicKeySize)
    fail("could not read a public key");
  return out;
}

} // namespace

Bytes randomBytes(size_t n) {
  Bytes out(n);
  if (n && RAND_bytes(out.data(), checkedInt(n)) != 1)
    fail("the random source failed");
  return out;
}

Bytes sha256(const Bytes &data) {
  Bytes out(32);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, sha256Md(), nullptr) != 1 || len != 32)
    fail("SHA-256 failed");
  return out;
}

Bytes sha256(std::string_view data) {
  return sha256(bytesOf(data));
}

Bytes hkdfSha256(const Bytes &ikm, const Bytes &salt, const Bytes &info, size_t length) {
  // HKDF numbers its output blocks with a single byte, so with 32-byte SHA-256 blocks the limit is
  // 255 * 32 = 8160 bytes.
  if (length == 0 || length > 255 * 32)
    throw CryptoError("HKDF output length out of range");
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(hkdf()));
  if (!ctx)
    fail("HKDF failed");
  char digest[] = "SHA256";
  // OpenSSL takes non-const pointers in OSSL_PARAM but does not write through them.
  auto *ikmPtr = const_cast<uint8_t *>(ikm.data());
  auto *saltPtr = const_cast<uint8_t *>(salt.data());
  auto *infoPtr = const_cast<uint8_t *>(info.data());
  // data() of an empty vector may be null, so an empty ikm is passed as the address of this byte
  // with length 0.
  static uint8_t empty = 0;
  // Room for four parameters and the end marker. The index moves only for parameters in use:
  // without salt and info the marker lands at index 2.
  OSSL_PARAM params[5];
  size_t i = 0;
  params[i++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
  params[i++] =
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm.empty() ? &empty : ikmPtr, ikm.size());
  if (!salt.empty())
    params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltPtr, salt.size());
  if (!info.empty())
    params[i++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoPtr, info.size());
  params[i] = OSSL_PARAM_construct_end();
  Bytes out(length);
  if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
    fail("HKDF failed");
  return out;
}

Bytes ed25519PublicFromSecret(const Bytes &secret32) {
  return Ed25519Secret::of(secret32)->publicKey();
}

Bytes ed25519Sign(const Bytes &secret32, const Bytes &message) {
  return Ed25519Secret::of(secret32)->sign(message);
}

// m_public is read out of m_key, so m_key must stay declared first in the class: members are
// initialised in declaration order, not in the order of this list.
Ed25519Secret::Ed25519Secret(const Bytes &secret32)
    : m_key(sharedKey(privateKey(EVP_PKEY_ED25519, secret32, "an Ed25519 secret"))),
      m_public(rawPublic(m_key.get())) {}

// The lock is released while the key object is built, so a slow build does not hold up other
// threads. Two threads may then build the same secret at once; emplace keeps the first entry, and
// the other caller still gets its own equivalent object.
std::shared_ptr<const Ed25519Secret> Ed25519Secret::of(const Bytes &secret32) {
  constexpr size_t kKept = 32;
  static std::mutex mutex;
  // Allocated and never deleted, so the map stays usable by code that runs while static objects
  // are destroyed at exit.
  static auto *kept = new std::map<Bytes, std::shared_ptr<const Ed25519Secret>>();
  requireSize(secret32, kSecretSize, "an Ed25519 secret");
  Bytes digest = sha256(secret32);
  {
    std::lock_guard lock(mutex);
    auto it = kept->find(digest);
    if (it != kept->end())
      return it->second;
  }
  auto made = std::make_shared<const Ed25519Secret>(secret32);
  std::lock_guard lock(mutex);
  // A full map is emptied as a whole: storing a 33rd secret leaves it as the single entry. Key
  // objects still in use live on through their callers' shared_ptr.
  if (kept->size() >= kKept)
    kept->clear();
  kept->emplace(std::move(digest), made);
  return made;
}

Bytes Ed25519Secret::sign(const Bytes &message) const {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing; OpenSSL refuses a named
  // digest for this key type.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get()) != 1)
    fail("Ed25519 signing failed");
  Bytes sig(kSignatureSize);
  size_t len = sig.size();
  if (EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1 ||
      len != kSignatureSize)
    fail("Ed25519 signing failed");
  return sig;
}

bool ed25519Verify(const Bytes &public32, const Bytes &message, const Bytes &signature) {
  return Ed25519PublicKey(public32).verify(message, signature);
}

Bytes x25519PublicFromSecret(const Bytes &secret32) {
  Pkey k = privateKey(EVP_PKEY_X25519, secret32, "an X25519 secret");
  return rawPublic(k.get());
}

Bytes x25519Shared(const Bytes &secret32, const Bytes &peerPublic32) {
  return X25519Secret(secret32).shared(peerPublic32);
}

X25519Secret::X25519Secret(const Bytes &secret32)
    : m_key(sharedKey(privateKey(EVP_PKEY_X25519, secret32, "an X25519 secret"))),
      m_public(rawPublic(m_key.get())) {}

Bytes X25519Secret::shared(const Bytes &peerPublic32) const {
  requireSize(peerPublic32, kPublicKeySize, "an X25519 public key");
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic32.data(), peerPublic32.size()));
  if (!peer)
    fail("invalid X25519 public key");
  // The agreement's working state lives in this per-call context, not in m_key, so threads can
  // share one X25519Secret.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
  Bytes out(32);
  size_t len = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != 32)
    fail("X25519 key agreement failed");
  // A small-order peer key gives all zeros; such a value must never become a key.
  if (constantTimeEqual(out, Bytes(32, 0)))
    fail("X25519 key agreement failed");
  return out;
}

// m_key stays null when the length is wrong or OpenSSL refuses the bytes, and verify then answers
// false. The error queue is cleared here because such a refusal raises no exception.
Ed25519PublicKey::Ed25519PublicKey(const Bytes &public32) {
  if (public32.size() == kPublicKeySize)
    m_key = sharedKey(
        Pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public32.data(), public32.size())));
  ERR_clear_error();
}

bool Ed25519PublicKey::verify(const Bytes &message, const Bytes &signature) const {
  if (!m_key || signature.size() != kSignatureSize)
    return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // EVP_DigestVerify can return 0 or a negative number on failure, so only exactly 1 counts as a
  // valid signature.
  bool ok =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  ERR_clear_error();
  return ok;
}

// The caller must never use a nonce twice with the same key: in GCM a repeat exposes relations
// between the plaintexts and allows forged tags. Nothing here detects a repeat.
Bytes aesGcmSeal(const Bytes &key32, const Bytes &nonce12, const Bytes &plain, const Bytes &aad) {
  requireSize(key32, kAesKeySize, "an AES-256 key");
  requireSize(nonce12, kGcmNonceSize, "a GCM nonce");
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), aes256Gcm(), nullptr, key32.data(), nonce12.data()) != 1)
    fail("AES-GCM failed");
  int len = 0;
  // A null output buffer tells OpenSSL that this is additional data, authenticated but not
  // encrypted. It has to go in before the plaintext.
  if (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), checkedInt(aad.size())) != 1)
    fail("AES-GCM failed");
  // GCM does not pad, so a 5-byte plaintext gives 21 bytes: ciphertext at 0 to 4 and the tag from
  // 5.
  Bytes out(plain.size() + kGcmTagSize);
  int written = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), checkedInt(plain.size())) != 1)
      fail("AES-GCM failed");
    written = len;
  }
  // Finalising adds no ciphertext in GCM but completes the tag, which can be read only afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1)
    fail("AES-GCM failed");
  written += len;
  if (static_cast<size_t>(written) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagSize, out.data() + written) != 1)
    fail("AES-GCM failed");
  return out;
}

std::optional<Bytes> aesGcmOpen(const Bytes &key32, const Bytes &nonce12, const Bytes &sealed,
                                const Bytes &aad) {
  requireSize(key32, kAesKeySize, "an AES-256 key");
  requireSize(nonce12, kGcmNonceSize, "a GCM nonce");
  // Exactly 16 bytes is a valid length: the tag of an empty plaintext, which opens to an empty
  // byte string and not to nullopt.
  if (sealed.size() < kGcmTagSize)
    return std::nullopt;
  size_t ctLen = sealed.size() - kGcmTagSize;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), aes256Gcm(), nullptr, key32.data(), nonce12.data()) != 1)
    fail("AES-GCM failed");
  int len = 0;
  if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), checkedInt(aad.size())) != 1)
    fail("AES-GCM failed");
  Bytes out(ctLen);
  int written = 0;
  if (ctLen) {
    // The plaintext written here is still unauthenticated; it must not leave this function until
    // the final step has accepted the tag.
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), checkedInt(ctLen)) != 1)
      fail("AES-GCM failed");
    written = len;
  }
  // The control call takes a non-const pointer, hence the copy. The tag must be set before
  // finalising, which is where it is compared.
  Bytes tag(sealed.end() - kGcmTagSize, sealed.end());
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag.data()) != 1)
    fail("AES-GCM failed");
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
    ERR_clear_error();
    // Wipes the decrypted bytes, which failed authentication, before the buffer is freed.
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  return out;
}

bool constantTimeEqual(const Bytes &a, const Bytes &b) {
  if (a.size() != b.size())
    return false;
  // Two empty inputs are equal without calling CRYPTO_memcmp on pointers that may be null.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string toHex(const Bytes &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    // High nibble first: 0xAF gives index 10, 'a', then index 15, 'f'.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::optional<Bytes> fromHex(std::string_view hex) {
  if (hex.size() % 2 != 0)
    return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9')
      return c - '0';
    if (c >= 'a' && c <= 'f')
      return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
      return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    out.push_back(static_cast<uint8_t>((hi << 4) | lo));
  }
  return out;
}

std::string toBase64(const Bytes &bytes) {
  // Each started group of three bytes takes four characters: 1 byte gives 4 * (3 / 3) = 4.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (!bytes.empty()) {
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes.data(),
                            checkedInt(bytes.size()));
    out.resize(static_cast<size_t>(n));
  }
  return out;
}

std::optional<Bytes> fromBase64(std::string_view text) {
  // EVP_DecodeBlock skips blanks and does not report padding, so the form is checked first.
  if (text.size() % 4 != 0)
    return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alpha =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    // '=' counts as padding only in the last two places; elsewhere it fails the alphabet test
    // below, as does a letter following padding, such as in "TQ=A".
    if (c == '=' && i + 2 >= text.size()) {
      ++pad;
      continue;
    }
    if (!alpha || pad)
      return std::nullopt;
  }
  if (pad > 2 || (pad == 2 && text[text.size() - 2] != '='))
    return std::nullopt;
  if (text.empty())
    return Bytes{};
  Bytes out(text.size() / 4 * 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                          checkedInt(text.size()));
  if (n < 0 || static_cast<size_t>(n) < pad)
    return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "TQ==" decodes to 3 bytes, and removing the 2
  // padding places leaves the single byte 0x4D. "TR==" gives the same byte but encodes back to
  // "TQ==", so the check below refuses it.
  out.resize(static_cast<size_t>(n) - pad);
  // Non-canonical encodings (stray bits in the last character) would let two texts name the
  // same bytes; accept only the canonical one.
  if (toBase64(out) != text)
    return std::nullopt;
  return out;
}

// The byte 0xFB is "+w==" in base64 and becomes "-w" here.
std::string toBase64Url(const Bytes &bytes) {
  std::string s = toBase64(bytes);
  while (!s.empty() && s.back() == '=')
    s.pop_back();
  for (char &c : s) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return s;
}

// Maps the URL alphabet back, restores the padding and leaves the remaining checks to fromBase64.
// The standard characters '+', '/' and '=' are refused, so a byte string has one accepted
// spelling.
std::optional<Bytes> fromBase64Url(std::string_view text) {
  std::string s(text);
  for (char &c : s) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (c == '+' || c == '/' || c == '=')
      return std::nullopt;
  }
  // One character left over after the groups of four carries 6 bits, too few for a byte, so no
  // input encodes to this length.
  if (s.size() % 4 == 1)
    return std::nullopt;
  while (s.size() % 4 != 0)
    s.push_back('=');
  return fromBase64(s);
}

} // namespace core::crypto
