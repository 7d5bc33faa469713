// The identity's browser-facing keys and the login vault's sealing. The browser keys are
// derived from the identity's secrets with HKDF under labels of their own, so a signature made
// for a browser can never pass as one of the identity's log or challenge signatures.
#pragma once

#include "bridge/Wire.h"

namespace core::fill {

using Bytes = platform::bridge::Bytes;

inline constexpr char kFillSalt[] = "tallowmark-fill-v1";
inline constexpr char kFillSignInfo[] = "tallowmark-fill-sign-v1";
inline constexpr char kFillEncInfo[] = "tallowmark-fill-enc-v1";
inline constexpr char kFillInboxLabel[] = "tallowmark-fill-inbox-v1";
inline constexpr char kVaultAad[] = "tallowmark-fill-vault-v1";
inline constexpr uint8_t kVaultVersion = 1;

struct FillKeySet {
  Bytes signSecret; // Ed25519
  Bytes signPublic;
  Bytes encSecret; // X25519
  Bytes encPublic;
  Bytes inboxKey; // SHA-256 of the inbox label, signPublic and encPublic
};

// Throws IdentityError for secrets that are not 32 bytes.
FillKeySet deriveFillKeys(const Bytes &primarySecret, const Bytes &encryptSecret);

// Vault sealing: version byte, 12-byte random nonce, AES-256-GCM ciphertext and tag; the AAD is
// the vault label followed by the version byte. Throws IdentityError with the reason.
Bytes vaultSeal(const Bytes &key, const Bytes &plain);
Bytes vaultOpen(const Bytes &key, const Bytes &sealed);

} // namespace core::fill
