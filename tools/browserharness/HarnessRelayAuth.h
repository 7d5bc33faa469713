// The three headers that authenticate an identity's request at a relay.
#pragma once

#include "HarnessCrypto.h"

#include <cstdint>
#include <string>

namespace harness {

inline constexpr int64_t kRelayAuthWindow = 300;

struct RelayAuth {
  std::string pub; // x-tm-pub
  std::string ts;  // x-tm-ts
  std::string sig; // x-tm-sig
};

// Signs with an Ed25519 secret, drawing 8 random bytes for the time stamp's nonce.
RelayAuth signRelayRequest(const Bytes &signSecret, const std::string &method, const std::string &path, int64_t now,
                           const Bytes &body);

struct RelayAuthCheck {
  std::string error; // empty when the headers are good
  Bytes pub;
  int64_t time = 0;
};

// Checks the form of the headers, the time against now (within the window) and the signature.
// A repeat of the same headers is the caller's to refuse: it needs memory.
RelayAuthCheck verifyRelayRequest(const RelayAuth &headers, const std::string &method, const std::string &path,
                                  const Bytes &body, int64_t now, int64_t window = kRelayAuthWindow);

} // namespace harness
