/*
 * Builds, signs and checks the text that answers a website's challenge. Signing and verifying both
 * take their bytes from challengeMessage, so any change to its layout makes earlier signatures
 * fail. Verifying parses the text first and uses the public key carried in it.
 */
#include "identity/SignChallenge.h"

#include "crypto/Crypto.h"
#include "identity/IdentityStore.h"

namespace core::identity {

namespace crypto = core::crypto;

Bytes challengeMessage(const std::string &vladHex, const std::string &nonce) {
  std::string m = std::string(kChallengeLabel) + "\n" + vladHex + "\n" + nonce;
  return crypto::bytesOf(m);
}

std::string signChallengeText(const std::string &vladHex, const std::string &nonce,
                              const Bytes &primarySecret) {
  if (nonce.empty())
    throw IdentityError("the challenge nonce is empty");
  Bytes sig = crypto::ed25519Sign(primarySecret, challengeMessage(vladHex, nonce));
  return std::string(kChallengeSignaturePrefix) + ":" +
         crypto::toHex(crypto::ed25519PublicFromSecret(primarySecret)) + ":" + crypto::toHex(sig);
}

std::optional<ChallengeSignature> parseChallengeSignature(const std::string &text) {
  std::string prefix = std::string(kChallengeSignaturePrefix) + ":";
  // The exact length is tested first, which keeps the fixed offsets below in range. With the 7
  // characters of "tmsig1:", 64 for the key, a colon and 128 for the signature, the text is 200
  // long and the colon sits at index 71.
  if (text.size() != prefix.size() + 64 + 1 + 128 || text.compare(0, prefix.size(), prefix) != 0 ||
      text[prefix.size() + 64] != ':')
    return std::nullopt;
  auto pub = crypto::fromHex(std::string_view(text).substr(prefix.size(), 64));
  auto sig = crypto::fromHex(std::string_view(text).substr(prefix.size() + 65, 128));
  if (!pub || !sig)
    return std::nullopt;
  return ChallengeSignature{*pub, *sig};
}

bool verifyChallengeText(const std::string &vladHex, const std::string &nonce, const std::string &text) {
  auto parsed = parseChallengeSignature(text);
  return parsed &&
         crypto::ed25519Verify(parsed->publicKey, challengeMessage(vladHex, nonce), parsed->signature);
}

} // namespace core::identity
