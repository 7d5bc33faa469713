/*
 * Turns a legacy key file's text into the secret's bytes and back: decoding trims the lines, drops
 * the blank ones, checks the two marker lines and joins what lies between them before the base64
 * and size checks, while encoding takes a secret of whatever size it is given.
 */
#include "identity/LegacyKey.h"

#include "crypto/Crypto.h"
#include "identity/IdentityStore.h"

#include <vector>

namespace core::identity {

namespace crypto = core::crypto;

namespace {

std::string trim(const std::string &s) {
  const char *blanks = " \t\r\n\f\v";
  auto b = s.find_first_not_of(blanks);
  if (b == std::string::npos)
    return {};
  auto e = s.find_last_not_of(blanks);
  // Both positions are inclusive, hence the + 1: for " ab\r" b is 1 and e is 2, giving 2
  // characters.
  return s.substr(b, e - b + 1);
}

} // namespace

Bytes decodeLegacyKeyFile(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // With <= a text ending in a line break gives one last empty line, which is dropped.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = trim(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (!line.empty())
      lines.push_back(line);
    if (nl == std::string::npos)
      break;
    start = nl + 1;
  }
  // Three lines are the least that leave a key between the markers. This test also comes first so
  // that front() and back() are not called on an empty list.
  if (lines.size() < 3 || lines.front() != kLegacyKeyBegin || lines.back() != kLegacyKeyEnd)
    throw IdentityError("not a legacy key file: expected the lines " + std::string(kLegacyKeyBegin) +
                        " and " + kLegacyKeyEnd + " around the key");
  std::string body;
  for (size_t i = 1; i + 1 < lines.size(); ++i)
    body += lines[i];
  auto secret = crypto::fromBase64(body);
  if (!secret)
    throw IdentityError("the legacy key file's key is not valid base64");
  if (secret->size() != crypto::kSecretSize)
    throw IdentityError("the legacy key file's key must be 32 bytes, not " + std::to_string(secret->size()));
  return *secret;
}

std::string encodeLegacyKeyFile(const Bytes &secret) {
  std::string b64 = crypto::toBase64(secret);
  std::string out = std::string(kLegacyKeyBegin) + "\n";
  // The 32 bytes of a secret make 44 characters, so they fit on one line.
  for (size_t i = 0; i < b64.size(); i += 64)
    out += b64.substr(i, 64) + "\n";
  out += std::string(kLegacyKeyEnd) + "\n";
  return out;
}

} // namespace core::identity
