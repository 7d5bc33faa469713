// The fill formats on top of envelopes: requests and outcome reports from a browser, the
// identity's answers, pairing codes and acceptances, and relay authentication.
#pragma once

#include "fill/Envelope.h"
#include "fill/FillKeys.h"

#include <optional>
#include <string>
#include <vector>

namespace core::fill {

// What openRequest has checked. sealResponse needs requestId, grantId, replyKey and exp from it
// again, so they must be kept unchanged until the answer.
struct OpenedRequest {
  std::string kind;
  Bytes requestId, replyKey;
  std::string origin, origin2, origin3, rpId, title;
  Bytes grantId;
  int64_t iat = 0, exp = 0;
  std::string code;
  std::vector<std::string> codes;
  std::optional<std::string> username, password;
};

struct Outcome {
  Bytes requestId;
  std::string outcome;
};

// reason goes only with "denied", username and password only with "ok"; sealResponse throws on
// other combinations.
struct Decision {
  std::string decision;
  std::optional<std::string> reason, username, password;
};

// The issue time is checked by parseOffer but not kept, so later steps can test only exp.
struct PairingOffer {
  Bytes pairingId, extSignPub, extEncPub;
  std::string browser, relay;
  int64_t exp = 0;
};

// grantId is the same id that is sealed inside envelope, given separately because the envelope is
// readable only to the extension.
struct PairAcceptance {
  Bytes grantId;
  std::string envelope;
};

struct RelayAuthHeaders {
  std::string pub, ts, sig;
};

// Throws FillError for a bad envelope or field, but IdentityError when encryptSecret is not 32
// bytes.
OpenedRequest openRequest(const std::string &envelope, const Bytes &browserSignPub, const Bytes &encryptSecret,
                          int64_t now);
Outcome openOutcome(const std::string &envelope, const Bytes &browserSignPub, const Bytes &encryptSecret,
                    int64_t now);
std::string sealResponse(const OpenedRequest &request, const Decision &decision, const Bytes &primarySecret,
                         int64_t now);

PairingOffer parseOffer(const std::string &code, int64_t now);
std::string pairingSas(const PairingOffer &offer, const Bytes &primarySecret);
PairAcceptance acceptOffer(const PairingOffer &offer, const std::string &nickname, const std::string &label,
                           const Bytes &primarySecret, const Bytes &encryptSecret, int64_t now);

RelayAuthHeaders relayAuth(const std::string &method, const std::string &path, int64_t now, const Bytes &body,
                           const Bytes &primarySecret);

} // namespace core::fill
