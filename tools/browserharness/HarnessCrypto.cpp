/*
 * Wraps OpenSSL's EVP calls as functions from byte vectors to byte vectors, each with its own
 * context that is freed on every way out. Failures while producing a key, signature or sealed text
 * throw HarnessError, while checking or decoding outside input answers false or an empty optional.
 * The one piece of shared state is the replaceable random source, which randomBytes consults on
 * each call.
 */
#include "HarnessCrypto.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

namespace harness {

namespace {

// A function-local static is built on first use, so the source can be set or read even during the
// start-up of other static objects.
RandomSource &randomSource() {
  static RandomSource source;
  return source;
}

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A wrong secret is the caller's mistake and throws, unlike publicKey, which returns null so that
// each caller can choose its own answer.
PKey privateKey(int type, const Bytes &secret) {
  if (secret.size() != 32)
    throw HarnessError("a secret key must be 32 bytes");
  PKey key(EVP_PKEY_new_raw_private_key(type, nullptr, secret.data(), secret.size()), &EVP_PKEY_free);
  if (!key)
    throw HarnessError("OpenSSL refused the secret key");
  return key;
}

PKey publicKey(int type, const Bytes &pub) {
  if (pub.size() != 32)
    return PKey(nullptr, &EVP_PKEY_free);
  return PKey(EVP_PKEY_new_raw_public_key(type, nullptr, pub.data(), pub.size()), &EVP_PKEY_free);
}

Bytes rawPublic(const PKey &key) {
  Bytes out(32);
  size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != 32)
    throw HarnessError("OpenSSL could not give the public key");
  return out;
}

} // namespace

void setRandomSource(RandomSource source) {
  randomSource() = std::move(source);
}

Bytes randomBytes(size_t n) {
  // The replacement's result is passed on unchecked, so it must return exactly n bytes; callers
  // here build keys and nonces from it.
  if (randomSource())
    return randomSource()(n);
  Bytes out(n);
  if (n && RAND_bytes(out.data(), int(n)) != 1)
    throw HarnessError("OpenSSL could not give random bytes");
  return out;
}

Bytes sha256(const Bytes &data) {
  Bytes out(32);
  unsigned len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1)
    throw HarnessError("SHA-256 failed");
  return out;
}

// Runs extract and expand in one derivation, OpenSSL's default HKDF mode. The context must be
// initialised before the digest, salt, key and info are set, and length decides how many bytes the
// final call writes.
Bytes hkdfSha256(const Bytes &ikm, const Bytes &salt, const Bytes &info, size_t length) {
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                   &EVP_PKEY_CTX_free);
  Bytes out(length);
  size_t len = length;
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), salt.data(), int(salt.size())) != 1 ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), int(ikm.size())) != 1 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), info.data(), int(info.size())) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1)
    throw HarnessError("HKDF failed");
  return out;
}

Bytes ed25519Public(const Bytes &secret) {
  return rawPublic(privateKey(EVP_PKEY_ED25519, secret));
}

Bytes ed25519Sign(const Bytes &secret, const Bytes &message) {
  PKey key = privateKey(EVP_PKEY_ED25519, secret);
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  Bytes sig(64);
  size_t len = sig.size();
  // The digest is null because Ed25519 hashes the message itself, and the one-shot EVP_DigestSign
  // is needed since OpenSSL offers no streaming for it.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, message.data(), message.size()) != 1)
    throw HarnessError("Ed25519 signing failed");
  return sig;
}

// A bad length, an unusable key and a wrong signature all give the same false, so callers need no
// exception handling for malformed input.
bool ed25519Verify(const Bytes &pub, const Bytes &message, const Bytes &signature) {
  if (signature.size() != 64)
    return false;
  PKey key = publicKey(EVP_PKEY_ED25519, pub);
  if (!key)
    return false;
  MdCtx ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Bytes x25519Public(const Bytes &secret) {
  return rawPublic(privateKey(EVP_PKEY_X25519, secret));
}

// Both sides get the same 32 bytes by pairing their own secret with the other's public key. This
// is raw key agreement output, which the envelope code passes through HKDF before using it as a
// key.
Bytes x25519(const Bytes &secret, const Bytes &peerPublic) {
  PKey key = privateKey(EVP_PKEY_X25519, secret);
  PKey peer = publicKey(EVP_PKEY_X25519, peerPublic);
  if (!peer)
    throw HarnessError("an X25519 public key must be 32 bytes");
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                   &EVP_PKEY_CTX_free);
  Bytes out(32);
  size_t len = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1)
    throw HarnessError("X25519 failed");
  return out;
}

// The result is the ciphertext followed by its 16-byte tag, so 5 bytes of plaintext give 21. A
// nonce must not repeat under the same key, or GCM loses both secrecy and authenticity.
Bytes aesGcmSeal(const Bytes &key, const Bytes &nonce, const Bytes &plain, const Bytes &aad) {
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  Bytes out(plain.size() + 16);
  int len = 0, total = 0;
  // The first update has a null output, which tells OpenSSL that the bytes are associated data; it
  // has to come before the plaintext.
  if (key.size() != 32 || nonce.size() != 12 || !ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), int(aad.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), int(plain.size())) != 1)
    throw HarnessError("AES-GCM sealing failed");
  total = len;
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()) != 1)
    throw HarnessError("AES-GCM sealing failed");
  return out;
}

std::optional<Bytes> aesGcmOpen(const Bytes &key, const Bytes &nonce, const Bytes &sealed, const Bytes &aad) {
  if (key.size() != 32 || nonce.size() != 12 || sealed.size() < 16)
    return std::nullopt;
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  const size_t n = sealed.size() - 16;
  Bytes out(n);
  Bytes tag(sealed.end() - 16, sealed.end());
  int len = 0;
  // The update already writes plaintext into out, but it is unauthenticated until the final call
  // has compared the tag. The tag must therefore be set before that call, and out is returned only
  // after it succeeds.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), int(aad.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), int(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &len) != 1)
    return std::nullopt;
  return out;
}

std::string b64u(const Bytes &bytes) {
  // EVP_EncodeBlock also writes a closing 0 byte, hence the extra 1; the resize below cuts it off.
  // The byte ff becomes "/w==", then "_w".
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), bytes.data(), int(bytes.size()));
  out.resize(size_t(n));
  while (!out.empty() && out.back() == '=')
    out.pop_back();
  for (char &c : out)
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::optional<Bytes> unb64u(std::string_view text) {
  // Whole bytes encode to lengths with remainder 0, 2 or 3, as a single leftover character carries
  // only 6 bits.
  if (text.size() % 4 == 1)
    return std::nullopt;
  std::string padded(text);
  for (char &c : padded) {
    if (c == '+' || c == '/' || c == '=')
      return std::nullopt;
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  const size_t pad = (4 - padded.size() % 4) % 4;
  padded.append(pad, '=');
  Bytes out(padded.size() / 4 * 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(padded.data()), int(padded.size()));
  if (n < 0)
    return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes: "_w" is padded by 2 and decodes to 3 bytes,
  // of which 1 is kept.
  out.resize(size_t(n) - pad);
  // "_x" also decodes to ff, since its last 4 bits are dropped, but ff encodes as "_w", so "_x" is
  // refused.
  if (b64u(out) != text)
    return std::nullopt; // only the canonical text of the bytes
  return out;
}

std::string hex(const Bytes &bytes) {
  static const char *digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Takes both letter cases although hex writes lower case, so text may change case on a round trip;
// "4A" gives 4 * 16 + 10 = 74. An odd length or a foreign character refuses the whole text.
std::optional<Bytes> unhex(std::string_view text) {
  if (text.size() % 2)
    return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9')
        return c - '0';
      if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
      if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0)
      return std::nullopt;
    out.push_back(uint8_t(hi * 16 + lo));
  }
  return out;
}

} // namespace harness
