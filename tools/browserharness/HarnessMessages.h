// What the extension sends and reads: pairing codes and acceptances, requests, outcome reports
// and answers.
#pragma once

#include "HarnessEnvelope.h"

#include <optional>

namespace harness {

// The extension's own keys and what pairing taught it about the identity.
struct ExtensionKeys {
  Bytes signSecret, encSecret;
  Bytes signPub() const { return ed25519Public(signSecret); }
  Bytes encPub() const { return x25519Public(encSecret); }
};

struct Offer {
  Bytes pairingId;
  std::string browser, relay;
  uint64_t iat = 0, exp = 0;
};

std::string pairingCode(const ExtensionKeys &keys, const Offer &offer);
// Six digits over the pairing id, both extension keys and the identity's signing key.
std::string sas(const Bytes &pairingId, const Bytes &extSignPub, const Bytes &extEncPub, const Bytes &idSignPub);

struct Acceptance {
  Bytes grant, inbox, idSignPub, idEncPub;
  std::string nickname, label;
  uint64_t iat = 0;
};
Acceptance openAcceptance(const std::string &envelope, const ExtensionKeys &keys, const Bytes &pairingId, int64_t now);

struct Request {
  std::string kind = "fill";
  Bytes req, grant, reply; // reply: the one-time X25519 public key
  std::string origin, origin2, origin3, rpId, title, code;
  std::vector<std::string> codes;
  std::optional<std::string> username, password;
  uint64_t iat = 0, exp = 0;
};
cbor::Map requestContent(const Request &r);
// to = the identity's inbox key, sealed to its encryption key.
std::string sealRequest(const Request &r, const ExtensionKeys &keys, const Bytes &inbox, const Bytes &idEncPub);

struct OutcomeReport {
  Bytes req, grant;
  std::string outcome;
  uint64_t iat = 0, exp = 0;
};
std::string sealOutcome(const OutcomeReport &o, const ExtensionKeys &keys, const Bytes &inbox, const Bytes &idEncPub);

struct Answer {
  std::string decision;
  std::optional<std::string> reason, username, password;
  Bytes req, grant;
};
Answer openAnswer(const std::string &envelope, const Bytes &replySecret, const Bytes &idSignPub, int64_t now);

} // namespace harness
