/*
 * Translates between the extension's plain structs and the texts that cross the relay. Requests
 * and outcome reports become a header plus a CBOR map and go through seal; acceptances and answers
 * go through parse, then open, then typed lookups that throw HarnessError on a bad field. The
 * long-term encryption secret opens an acceptance, but the one-time reply secret opens an answer.
 * The pairing code stands apart: it is a signed offer, not an envelope.
 */
#include "HarnessMessages.h"

#include <cstdio>

namespace harness {

namespace {

// Absence is allowed and gives nullopt, but a field present with another type is an error and is
// not treated as absent.
std::optional<std::string> optionalText(const cbor::Map &m, const char *key) {
  auto it = m.find(key);
  if (it == m.end())
    return std::nullopt;
  if (it->second.kind != cbor::Value::Kind::Text)
    throw HarnessError(std::string("\"") + key + "\" is not a text");
  return it->second.text;
}

// The reference points into m, so it must not outlive the map; the callers copy the member they
// want at once.
const cbor::Value &need(const cbor::Map &m, const char *key, cbor::Value::Kind kind) {
  auto it = m.find(key);
  if (it == m.end() || it->second.kind != kind)
    throw HarnessError(std::string("\"") + key + "\" is missing or of the wrong type");
  return it->second;
}

} // namespace

std::string pairingCode(const ExtensionKeys &keys, const Offer &o) {
  // Encoded once, so the bytes that are signed are the very bytes that are sent.
  const Bytes offer = cbor::encode({{"v", cbor::uint(1)},
                                    {"enc", cbor::bytes(keys.encPub())},
                                    {"exp", cbor::uint(o.exp)},
                                    {"iat", cbor::uint(o.iat)},
                                    {"pair", cbor::bytes(o.pairingId)},
                                    {"sign", cbor::bytes(keys.signPub())},
                                    {"relay", cbor::text(o.relay)},
                                    {"browser", cbor::text(o.browser)}});
  // The label and the 0 byte are signed but not sent; whoever checks the signature has to put them
  // back in front of the offer.
  Bytes m = bytesOf("tallowmark-fill-pair-offer-v1");
  m.push_back(0);
  append(m, offer);
  return "tm-pair:" + b64u(offer) + "." + b64u(ed25519Sign(keys.signSecret, m));
}

// Both sides must hash the same values in the same order, or their digits differ.
std::string sas(const Bytes &pairingId, const Bytes &extSignPub, const Bytes &extEncPub, const Bytes &idSignPub) {
  Bytes m = bytesOf("tallowmark-fill-sas-v1");
  m.push_back(0);
  append(m, pairingId);
  append(m, extSignPub);
  append(m, extEncPub);
  append(m, idSignPub);
  const Bytes d = sha256(m);
  // The first four digest bytes form a big-endian number, reduced to six digits with leading
  // zeros. Bytes 00 0F 42 47 are 1000007, which gives "000007".
  const uint32_t n = (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
  char digits[8];
  std::snprintf(digits, sizeof digits, "%06u", n % 1000000u);
  return digits;
}

Acceptance openAcceptance(const std::string &envelope, const ExtensionKeys &keys, const Bytes &pairingId, int64_t now) {
  const ParsedEnvelope e = parse(envelope);
  // The identity's key is learnt here; the comparison digits are what confirm it.
  const cbor::Map m = open(e, e.header.from, kPairAcceptType, keys.encSecret, now);
  using K = cbor::Value::Kind;
  Acceptance a;
  a.grant = need(m, "grant", K::Bytes).bytes;
  a.inbox = need(m, "inbox", K::Bytes).bytes;
  a.idSignPub = need(m, "idSignPub", K::Bytes).bytes;
  a.idEncPub = need(m, "idEncPub", K::Bytes).bytes;
  a.nickname = need(m, "nickname", K::Text).text;
  a.label = need(m, "label", K::Text).text;
  a.iat = need(m, "iat", K::Uint).number;
  // Ties the opened message to this pairing: the identity key in the content must be the one that
  // signed, the header's request field must carry the pairing id, and the recipient must be this
  // extension's signing key.
  if (a.idSignPub != e.header.from || e.header.req != pairingId || e.header.to != keys.signPub())
    throw HarnessError("the acceptance is not for this pairing");
  return a;
}

// The request id, grant and times also stand in the header, so sealRequest fills both from the
// same Request to keep them equal.
cbor::Map requestContent(const Request &r) {
  cbor::Map m{{"exp", cbor::uint(r.exp)},         {"iat", cbor::uint(r.iat)},          {"req", cbor::bytes(r.req)},
              {"code", cbor::text(r.code)},       {"kind", cbor::text(r.kind)},        {"rpId", cbor::text(r.rpId)},
              {"codes", cbor::texts(r.codes)},    {"grant", cbor::bytes(r.grant)},     {"reply", cbor::bytes(r.reply)},
              {"title", cbor::text(r.title)},     {"origin", cbor::text(r.origin)},    {"origin2", cbor::text(r.origin2)},
              {"origin3", cbor::text(r.origin3)}};
  if (r.username)
    m["username"] = cbor::text(*r.username);
  if (r.password)
    m["password"] = cbor::text(*r.password);
  return m;
}

std::string sealRequest(const Request &r, const ExtensionKeys &keys, const Bytes &inbox, const Bytes &idEncPub) {
  // The recipient is named by the inbox key, while the body is sealed to the separate encryption
  // key.
  const Header h{kRequestType, inbox, keys.signPub(), r.req, r.grant, r.iat, r.exp};
  return seal(h, keys.signSecret, idEncPub, requestContent(r));
}

std::string sealOutcome(const OutcomeReport &o, const ExtensionKeys &keys, const Bytes &inbox, const Bytes &idEncPub) {
  const Header h{kOutcomeType, inbox, keys.signPub(), o.req, o.grant, o.iat, o.exp};
  // The time of issue goes only into the header, unlike in a request.
  const cbor::Map m{{"exp", cbor::uint(o.exp)}, {"req", cbor::bytes(o.req)}, {"grant", cbor::bytes(o.grant)},
                    {"outcome", cbor::text(o.outcome)}};
  return seal(h, keys.signSecret, idEncPub, m);
}

Answer openAnswer(const std::string &envelope, const Bytes &replySecret, const Bytes &idSignPub, int64_t now) {
  const ParsedEnvelope e = parse(envelope);
  const cbor::Map m = open(e, idSignPub, kResponseType, replySecret, now);
  Answer a;
  a.decision = need(m, "decision", cbor::Value::Kind::Text).text;
  a.reason = optionalText(m, "reason");
  a.username = optionalText(m, "username");
  a.password = optionalText(m, "password");
  // These two come from the header, the other fields from the opened content.
  a.req = e.header.req;
  a.grant = e.header.grant;
  return a;
}

} // namespace harness
