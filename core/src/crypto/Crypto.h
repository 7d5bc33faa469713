// The core's cryptographic primitives, all from OpenSSL 3. Secrets and keys are raw byte
// strings: Ed25519 and X25519 secrets are the 32-byte private values of RFC 8032 / RFC 7748,
// public keys their 32-byte encodings.
#pragma once

#include "bridge/Wire.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct evp_pkey_st;

namespace core::crypto {

using Bytes = platform::bridge::Bytes;

// A primitive refused its input (wrong length, invalid key) or OpenSSL failed.
class CryptoError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kSecretSize = 32;
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kAesKeySize = 32;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

Bytes randomBytes(size_t n);
Bytes sha256(const Bytes &data);
Bytes sha256(std::string_view data);
// RFC 5869 with SHA-256. An empty salt means the default (a block of zeros).
Bytes hkdfSha256(const Bytes &ikm, const Bytes &salt, const Bytes &info, size_t length);

Bytes ed25519PublicFromSecret(const Bytes &secret32);
// A 64-byte signature.
Bytes ed25519Sign(const Bytes &secret32, const Bytes &message);
// False for a wrong signature and for keys or signatures of the wrong length; never throws.
bool ed25519Verify(const Bytes &public32, const Bytes &message, const Bytes &signature);

Bytes x25519PublicFromSecret(const Bytes &secret32);
// Throws when the peer key is of the wrong length or gives the all-zero shared value.
Bytes x25519Shared(const Bytes &secret32, const Bytes &peerPublic32);

// An X25519 secret made into OpenSSL's key object once, for the many agreements of one drain.
// Const use is safe from several threads.
class X25519Secret {
public:
  // Throws for a secret of the wrong length.
  explicit X25519Secret(const Bytes &secret32);
  const Bytes &publicKey() const { return m_public; }
  // As x25519Shared.
  Bytes shared(const Bytes &peerPublic32) const;

private:
  std::shared_ptr<evp_pkey_st> m_key;
  Bytes m_public;
};

// An Ed25519 secret made into OpenSSL's key object once, with its public key, for signing many
// times. Const use is safe from several threads.
class Ed25519Secret {
public:
  // Throws for a secret of the wrong length.
  explicit Ed25519Secret(const Bytes &secret32);
  // The key object of the secret, kept for its next use: a call signs with the same few secrets
  // again and again, and making the object costs as much as a signature. A few are kept, by
  // the SHA-256 of the secret.
  static std::shared_ptr<const Ed25519Secret> of(const Bytes &secret32);
  const Bytes &publicKey() const { return m_public; }
  Bytes sign(const Bytes &message) const;

private:
  std::shared_ptr<evp_pkey_st> m_key;
  Bytes m_public;
};

// An Ed25519 public key made into OpenSSL's key object once, for checking many signatures.
// Const use is safe from several threads.
class Ed25519PublicKey {
public:
  // A key of the wrong length or not on the curve verifies nothing.
  explicit Ed25519PublicKey(const Bytes &public32);
  // As ed25519Verify.
  bool verify(const Bytes &message, const Bytes &signature) const;

private:
  std::shared_ptr<evp_pkey_st> m_key;
};

// AES-256-GCM: ciphertext followed by the 16-byte tag.
Bytes aesGcmSeal(const Bytes &key32, const Bytes &nonce12, const Bytes &plain, const Bytes &aad);
// nullopt when the tag does not verify or the input is shorter than a tag; throws only for a key
// or nonce of the wrong length.
std::optional<Bytes> aesGcmOpen(const Bytes &key32, const Bytes &nonce12, const Bytes &sealed,
                                const Bytes &aad);

// Compares without an early exit; different lengths are unequal.
bool constantTimeEqual(const Bytes &a, const Bytes &b);

// Lower-case hex; fromHex accepts either case and refuses odd lengths and other characters.
std::string toHex(const Bytes &bytes);
std::optional<Bytes> fromHex(std::string_view hex);

// Base64 (RFC 4648 section 4, padded) and base64url without padding (section 5).
std::string toBase64(const Bytes &bytes);
std::optional<Bytes> fromBase64(std::string_view text);
std::string toBase64Url(const Bytes &bytes);
std::optional<Bytes> fromBase64Url(std::string_view text);

inline Bytes bytesOf(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

} // namespace core::crypto
