// The browser harness's primitives on OpenSSL 3. Its own code: it shares nothing with the core,
// so the two sides are checked against the written format and not against each other.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

using Bytes = std::vector<uint8_t>;

class HarnessError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Every random byte the harness draws; tests replace it to reproduce vectors.
using RandomSource = std::function<Bytes(size_t)>;
void setRandomSource(RandomSource source); // an empty function restores OpenSSL's
Bytes randomBytes(size_t n);

Bytes sha256(const Bytes &data);
Bytes hkdfSha256(const Bytes &ikm, const Bytes &salt, const Bytes &info, size_t length);
Bytes ed25519Public(const Bytes &secret);
Bytes ed25519Sign(const Bytes &secret, const Bytes &message);
bool ed25519Verify(const Bytes &pub, const Bytes &message, const Bytes &signature);
Bytes x25519Public(const Bytes &secret);
Bytes x25519(const Bytes &secret, const Bytes &peerPublic);
Bytes aesGcmSeal(const Bytes &key, const Bytes &nonce, const Bytes &plain, const Bytes &aad);
std::optional<Bytes> aesGcmOpen(const Bytes &key, const Bytes &nonce, const Bytes &sealed, const Bytes &aad);

std::string b64u(const Bytes &bytes);
std::optional<Bytes> unb64u(std::string_view text); // no padding accepted
std::string hex(const Bytes &bytes);
std::optional<Bytes> unhex(std::string_view text);

inline Bytes bytesOf(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
inline void append(Bytes &out, const Bytes &more) {
  out.insert(out.end(), more.begin(), more.end());
}
inline void append(Bytes &out, std::string_view more) {
  out.insert(out.end(), more.begin(), more.end());
}

} // namespace harness
