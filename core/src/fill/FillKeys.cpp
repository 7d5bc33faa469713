/*
 * Derives the browser-facing key pairs from the identity's two secrets, and seals and opens vault
 * data under a key the caller supplies. The two halves share no state: derivation is a pure
 * function of its inputs, while each sealing draws a new nonce. vaultOpen reverses vaultSeal and
 * relies on the same byte layout and associated data.
 */
#include "fill/FillKeys.h"

#include "crypto/Crypto.h"
#include "identity/IdentityStore.h"

namespace core::fill {

namespace crypto = core::crypto;
using core::identity::IdentityError;
using core::identity::requireSecretSize;

namespace {

Bytes aad() {
  Bytes a = crypto::bytesOf(kVaultAad);
  a.push_back(kVaultVersion);
  return a;
}

void requireKey(const Bytes &key) {
  if (key.size() != crypto::kAesKeySize)
    throw IdentityError("the vault key must be 32 bytes, not " + std::to_string(key.size()));
}

} // namespace

// The signing pair depends only on primarySecret and the encryption pair only on encryptSecret, so
// a caller that needs one pair may pass any 32 bytes for the other. inboxKey hashes both public
// keys and is right only when both secrets are real.
FillKeySet deriveFillKeys(const Bytes &primarySecret, const Bytes &encryptSecret) {
  requireSecretSize(primarySecret, "primary secret");
  requireSecretSize(encryptSecret, "encryption secret");
  FillKeySet k;
  Bytes salt = crypto::bytesOf(kFillSalt);
  k.signSecret = crypto::hkdfSha256(primarySecret, salt, crypto::bytesOf(kFillSignInfo), 32);
  k.signPublic = crypto::ed25519PublicFromSecret(k.signSecret);
  k.encSecret = crypto::hkdfSha256(encryptSecret, salt, crypto::bytesOf(kFillEncInfo), 32);
  k.encPublic = crypto::x25519PublicFromSecret(k.encSecret);
  Bytes inbox = crypto::bytesOf(kFillInboxLabel);
  inbox.insert(inbox.end(), k.signPublic.begin(), k.signPublic.end());
  inbox.insert(inbox.end(), k.encPublic.begin(), k.encPublic.end());
  k.inboxKey = crypto::sha256(inbox);
  return k;
}

Bytes vaultSeal(const Bytes &key, const Bytes &plain) {
  requireKey(key);
  // Taken from crypto::randomBytes and not fillRandom, so a replaced test source does not reach
  // vault nonces.
  Bytes nonce = crypto::randomBytes(crypto::kGcmNonceSize);
  Bytes sealed = crypto::aesGcmSeal(key, nonce, plain, aad());
  Bytes out;
  out.reserve(1 + nonce.size() + sealed.size());
  out.push_back(kVaultVersion);
  out.insert(out.end(), nonce.begin(), nonce.end());
  out.insert(out.end(), sealed.begin(), sealed.end());
  return out;
}

Bytes vaultOpen(const Bytes &key, const Bytes &sealed) {
  requireKey(key);
  // Sealed empty data has exactly this length and passes. The check must come before sealed[0] and
  // the ranges below, which need that many bytes.
  if (sealed.size() < 1 + crypto::kGcmNonceSize + crypto::kGcmTagSize)
    throw IdentityError("the sealed data is too short (" + std::to_string(sealed.size()) + " bytes)");
  if (sealed[0] != kVaultVersion)
    throw IdentityError("the sealed data has an unknown format version " + std::to_string(sealed[0]));
  Bytes nonce(sealed.begin() + 1, sealed.begin() + 1 + crypto::kGcmNonceSize);
  Bytes body(sealed.begin() + 1 + crypto::kGcmNonceSize, sealed.end());
  auto plain = crypto::aesGcmOpen(key, nonce, body, aad());
  if (!plain)
    throw IdentityError("the sealed data does not open under this key (wrong key or altered data)");
  return std::move(*plain);
}

} // namespace core::fill
