// Envelopes as core/README.md writes them, the harness's own reading.
#pragma once

#include "HarnessCbor.h"

#include <string>

namespace harness {

inline const std::string kRequestType = "application/vnd.tallowmark.fill-request+cbor";
inline const std::string kOutcomeType = "application/vnd.tallowmark.fill-outcome+cbor";
inline const std::string kResponseType = "application/vnd.tallowmark.fill-response+cbor";
inline const std::string kPairAcceptType = "application/vnd.tallowmark.fill-pair-accept+cbor";

struct Header {
  std::string ct;
  Bytes to, from, req, grant;
  uint64_t iat = 0, exp = 0;
};

struct ParsedEnvelope {
  Header header;
  Bytes headerBytes, body, signature;
};

Bytes headerBytes(const Header &h);
// What the sender signs: the label, a 0 byte, the header and the body.
Bytes signedBytes(const Bytes &header, const Bytes &body);
std::string seal(const Header &h, const Bytes &signSecret, const Bytes &recipientEncPub, const cbor::Map &plain);
// Builds an envelope from given parts, for the negative cases (re-wrapped headers, bad bytes).
std::string assemble(const Bytes &header, const Bytes &body, const Bytes &signature);
// Throws HarnessError with the reason.
ParsedEnvelope parse(const std::string &text);
cbor::Map open(const ParsedEnvelope &e, const Bytes &senderPub, const std::string &ct, const Bytes &encSecret,
               int64_t now);

} // namespace harness
