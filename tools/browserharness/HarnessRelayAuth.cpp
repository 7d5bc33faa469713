/*
 * Signs a relay request and checks such a signature. Both directions build the signed bytes with
 * the same helper from method, path, time stamp text and body, so a change to that layout affects
 * both together. The check goes from form to time to signature and reports the first failure.
 */
#include "HarnessRelayAuth.h"

#include <cstdlib>

namespace harness {

namespace {

Bytes message(const std::string &method, const std::string &path, const std::string &ts, const Bytes &body) {
  Bytes m = bytesOf("tallowmark-relay-auth-v1");
  // The 0 bytes keep neighbouring fields apart: without them "GE" with "T/x" and "GET" with "/x"
  // would give the same bytes.
  m.push_back(0);
  append(m, method);
  m.push_back(0);
  append(m, path);
  m.push_back(0);
  append(m, ts);
  m.push_back(0);
  append(m, sha256(body));
  return m;
}

} // namespace

RelayAuth signRelayRequest(const Bytes &signSecret, const std::string &method, const std::string &path, int64_t now,
                           const Bytes &body) {
  RelayAuth h;
  h.pub = b64u(ed25519Public(signSecret));
  // The nonce makes two requests in the same second differ.
  h.ts = std::to_string(now) + "." + b64u(randomBytes(8));
  h.sig = b64u(ed25519Sign(signSecret, message(method, path, h.ts, body)));
  return h;
}

// The key is filled in only on success, but the time is already set for a stale stamp or a bad
// signature.
RelayAuthCheck verifyRelayRequest(const RelayAuth &headers, const std::string &method, const std::string &path,
                                  const Bytes &body, int64_t now, int64_t window) {
  RelayAuthCheck check;
  const std::optional<Bytes> pub = unb64u(headers.pub);
  if (headers.pub.empty() || headers.ts.empty() || headers.sig.empty()) {
    check.error = "missing-auth";
    return check;
  }
  if (!pub || pub->size() != 32) {
    check.error = "bad-pub";
    return check;
  }
  const size_t dot = headers.ts.find('.');
  const std::string seconds = headers.ts.substr(0, dot);
  const std::optional<Bytes> nonce = dot == std::string::npos ? std::nullopt : unb64u(headers.ts.substr(dot + 1));
  // Eighteen digits fit in an int64_t, so the conversion cannot overflow; signs and spaces are
  // refused.
  bool digits = !seconds.empty() && seconds.size() <= 18;
  for (char c : seconds)
    digits = digits && c >= '0' && c <= '9';
  if (!digits || !nonce || nonce->size() != 8) {
    check.error = "bad-ts";
    return check;
  }
  check.time = std::strtoll(seconds.c_str(), nullptr, 10);
  // Both ends count as valid: at 1000 with a window of 300, times from 700 to 1300 pass.
  if (check.time > now + window || check.time < now - window) {
    check.error = "stale-ts";
    return check;
  }
  const std::optional<Bytes> sig = unb64u(headers.sig);
  // The time stamp is checked as received, not rebuilt from the parsed number, so leading zeros
  // still match.
  if (!sig || !ed25519Verify(*pub, message(method, path, headers.ts, body), *sig)) {
    check.error = "bad-signature";
    return check;
  }
  check.pub = *pub;
  return check;
}

} // namespace harness
