// Sealed and signed envelopes between a browser extension and an identity: a deterministic
// CBOR header, a body sealed to the recipient's X25519 key, and an Ed25519 signature over both.
#pragma once

#include "fill/Cbor.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace core::fill {

using Bytes = platform::bridge::Bytes;

class FillError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kMaxEnvelopeBytes = 64 * 1024;
inline constexpr int64_t kMaxLifetime = 300;
inline constexpr int64_t kMaxClockSkew = 60;

inline constexpr char kRequestType[] = "application/vnd.tallowmark.fill-request+cbor";
inline constexpr char kOutcomeType[] = "application/vnd.tallowmark.fill-outcome+cbor";
inline constexpr char kResponseType[] = "application/vnd.tallowmark.fill-response+cbor";
inline constexpr char kPairAcceptType[] = "application/vnd.tallowmark.fill-pair-accept+cbor";

// Every random byte of the fill formats; the core's tests replace it to reproduce vectors.
Bytes fillRandom(size_t n);
void setFillRandomForTesting(std::function<Bytes(size_t)> source); // empty: OpenSSL again

struct EnvelopeHeader {
  std::string contentType;
  Bytes to, from, req, grant;
  uint64_t iat = 0, exp = 0;
};

struct Envelope {
  EnvelopeHeader header;
  Bytes headerBytes, body, signature;
};

Bytes encodeHeader(const EnvelopeHeader &header);

// Reads the text's form and header only. Throws FillError.
Envelope parseEnvelope(const std::string &text);

// The lifetime rules shared by envelopes and pairing codes; `what` starts the message.
void checkLifetime(uint64_t iat, uint64_t exp, int64_t now, const std::string &what);

// Seals plaintext to recipientEncPub and signs with signSecret (draws 32 + 12 random bytes).
std::string sealEnvelope(const EnvelopeHeader &header, const Bytes &signSecret, const Bytes &recipientEncPub,
                         const cbor::Map &plaintext);

// Verifies, checks type and time and opens: the plaintext map with the header's req, grant and
// exp checked against its own. Throws FillError with the first failing rule.
cbor::Map openEnvelope(const Envelope &envelope, const Bytes &senderPub, const std::string &contentType,
                       const Bytes &recipientEncSecret, int64_t now);

} // namespace core::fill
