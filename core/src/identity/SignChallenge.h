// A website's challenge signed by the identity's primary key. The website verifies it from
// public information: the VLAD and the public key the signature text carries, which it checks
// against the key the VLAD's log names now.
#pragma once

#include "bridge/Wire.h"

#include <optional>
#include <string>

namespace core::identity {

using Bytes = platform::bridge::Bytes;

inline constexpr char kChallengeLabel[] = "tallowmark-challenge-v1";
inline constexpr char kChallengeSignaturePrefix[] = "tmsig1";

// label "\n" lower-case VLAD hex "\n" nonce (UTF-8). The VLAD hex holds no line break, so the
// message splits one way only.
Bytes challengeMessage(const std::string &vladHex, const std::string &nonce);
// "tmsig1:" + hex of the Ed25519 public key + ":" + hex of the signature. Throws IdentityError
// for an empty nonce.
std::string signChallengeText(const std::string &vladHex, const std::string &nonce,
                              const Bytes &primarySecret);

struct ChallengeSignature {
  Bytes publicKey;
  Bytes signature;
};
std::optional<ChallengeSignature> parseChallengeSignature(const std::string &text);
// Checks the signature text over the challenge; the caller still checks the carried key against
// the VLAD's log. Never throws.
bool verifyChallengeText(const std::string &vladHex, const std::string &nonce, const std::string &text);

} // namespace core::identity
