// The fixed inputs of the fill vectors in tests/data/fill/vectors.json, shared by the harness's
// and the core's tests (each computes the outputs with its own code).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace fillvectors {

inline std::string rep(const char *byteHex, int n) {
  std::string s;
  for (int i = 0; i < n; ++i)
    s += byteHex;
  return s;
}

inline const std::string kPrimary = rep("11", 32), kEncrypt = rep("33", 32);
inline const std::string kExtSign = rep("77", 32), kExtEnc = rep("88", 32), kReply = rep("99", 32);
inline const std::string kReq = rep("a1", 16), kGrant = rep("b2", 16), kPairingId = rep("e1", 16);
constexpr int64_t kIat = 1700000000, kExp = 1700000120, kNow = 1700000030;

struct RequestInput {
  std::string kind = "fill", origin = "https://login.example.com", origin2 = "https://example.com",
              origin3 = "https://login.example.com", rpId = "example.com", title = "Example \xe2\x80\x94 Sign in",
              code = "42-17";
  std::vector<std::string> codes{"42-17", "08-93", "61-25"};
};

// Random draws of each vector, in order.
inline const std::vector<std::string> kRequestRandom{rep("c1", 32), rep("d1", 12)};
inline const std::vector<std::string> kOutcomeRandom{rep("c2", 32), rep("d2", 12)};
inline const std::vector<std::string> kResponseRandom{rep("c3", 32), rep("d3", 12)};
inline const std::vector<std::string> kAcceptRandom{rep("f1", 16), rep("c4", 32), rep("d4", 12)};
inline const std::vector<std::string> kRelayRandom{rep("e5", 8)};

constexpr int64_t kOutcomeIat = 1700000040, kOutcomeExp = 1700000160;
constexpr int64_t kResponseNow = 1700000050;
constexpr int64_t kOfferIat = 1700000000, kOfferExp = 1700000300, kAcceptNow = 1700000010;
inline const std::string kBrowser = "Firefox 120", kRelay = "https://relay.example/fill";
inline const std::string kNickname = "Alice", kLabel = "Work laptop";
inline const std::string kMethod = "POST", kPath = "/fill/v1/resp/oaGhoaGhoaGhoaGhoaGhoQ", kBody = "{\"env\":\"x\"}";

// Draws for the negative cases: each call gets n bytes of one value, 0x40, 0x41, ...
struct CountingRandom {
  int next = 0x40;
  std::vector<uint8_t> operator()(size_t n) { return std::vector<uint8_t>(n, uint8_t(next++)); }
};

} // namespace fillvectors
