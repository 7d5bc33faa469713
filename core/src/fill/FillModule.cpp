// The fill functions: the login vault's key and sealing, the identity's browser-facing keys,
// envelopes from and to paired browsers, pairing and relay authentication.
#include "Handler.h"
#include "Modules.h"

#include "crypto/Crypto.h"
#include "fill/FillKeys.h"
#include "fill/FillMessages.h"
#include "identity/IdentityStore.h"

namespace core {

namespace {

namespace crypto = core::crypto;
using namespace core::fill;
using core::identity::requireSecretSize;

// Makes a key of the size vaultSeal and vaultOpen insist on.
void randomKey(Call &c) {
  c.args.expectEnd();
  WireWriter w;
  w.bytes(crypto::randomBytes(crypto::kAesKeySize));
  c.reply.ok(w);
}

// A call of a key and bytes, answered with what op makes of them.
void keyedBytesCall(Call &c, Bytes (*op)(const Bytes &key, const Bytes &data)) {
  // The key comes before the data on the wire. The ok reply is written only after op has returned,
  // so an exception from op leaves no partial answer.
  Bytes key = c.args.bytes();
  Bytes data = c.args.bytes();
  c.args.expectEnd();
  WireWriter w;
  w.bytes(op(key, data));
  c.reply.ok(w);
}

void aeadSeal(Call &c) {
  keyedBytesCall(c, vaultSeal);
}

void aeadOpen(Call &c) {
  keyedBytesCall(c, vaultOpen);
}

// Returns the public keys and the inbox key only; the derived secrets stay in this call.
// Derivation comes before the folder check, so a secret of the wrong size is reported ahead of a
// problem with the folder.
void identityKeys(Call &c) {
  std::string folder = c.args.text();
  Bytes primary = c.args.bytes();
  Bytes encrypt = c.args.bytes();
  c.args.expectEnd();
  FillKeySet k = deriveFillKeys(primary, encrypt);
  core::identity::requireIdentity(folder);
  WireWriter w;
  // An empty field leads the reply, so the inbox key is the second field and the public keys
  // follow.
  w.bytes(Bytes{});
  w.bytes(k.inboxKey);
  w.bytes(k.signPublic);
  w.bytes(k.encPublic);
  c.reply.ok(w);
}

// Reads a presence mark and, only if it is set, the text: the counterpart of writeOptional.
std::optional<std::string> optionalText(WireReader &r) {
  if (!r.present())
    return std::nullopt;
  return r.text();
}

// An absent value is the mark alone, with no text after it, so it stays distinct from a present
// but empty text.
void writeOptional(WireWriter &w, const std::optional<std::string> &t) {
  if (!t) {
    w.absent();
    return;
  }
  w.flag(true);
  w.text(*t);
}

// The order must match writeOffer, because an offer written by parseOfferCall is read back here
// for pairing. Several neighbours have the same type, so a swap would go unnoticed by the
// compiler.
PairingOffer readOffer(WireReader &r) {
  PairingOffer o;
  o.pairingId = r.bytes();
  o.extSignPub = r.bytes();
  o.extEncPub = r.bytes();
  o.browser = r.text();
  o.relay = r.text();
  o.exp = r.i64();
  return o;
}

void writeOffer(WireWriter &w, const PairingOffer &o) {
  w.bytes(o.pairingId);
  w.bytes(o.extSignPub);
  w.bytes(o.extEncPub);
  w.text(o.browser);
  w.text(o.relay);
  w.i64(o.exp);
}

// Mirrors writeRequest field by field; a change to one needs the same change in the other. Values
// are not validated here, so sealResponse checks the sizes it relies on.
OpenedRequest readRequest(WireReader &r) {
  OpenedRequest q;
  q.kind = r.text();
  q.requestId = r.bytes();
  q.replyKey = r.bytes();
  q.origin = r.text();
  q.origin2 = r.text();
  q.origin3 = r.text();
  q.rpId = r.text();
  q.title = r.text();
  // Four flags are read and dropped. They hold places in the layout, and without these reads
  // grantId would start at the wrong position.
  for (int i = 0; i < 4; ++i)
    r.flag();
  q.grantId = r.bytes();
  q.iat = r.i64();
  q.exp = r.i64();
  q.code = r.text();
  const size_t n = r.count(4);
  for (size_t i = 0; i < n; ++i)
    q.codes.push_back(r.text());
  q.username = optionalText(r);
  q.password = optionalText(r);
  return q;
}

void writeRequest(WireWriter &w, const OpenedRequest &q) {
  w.text(q.kind);
  w.bytes(q.requestId);
  w.bytes(q.replyKey);
  w.text(q.origin);
  w.text(q.origin2);
  w.text(q.origin3);
  w.text(q.rpId);
  w.text(q.title);
  // Fills the four places that readRequest skips.
  for (int i = 0; i < 4; ++i)
    w.flag(false);
  w.bytes(q.grantId);
  w.i64(q.iat);
  w.i64(q.exp);
  w.text(q.code);
  // The count goes ahead of the entries, as readRequest expects. After openRequest it is three.
  w.length(q.codes.size());
  for (const std::string &c : q.codes)
    w.text(c);
  writeOptional(w, q.username);
  writeOptional(w, q.password);
}

// Takes no key, so the values are only what the envelope claims: neither the signature nor the
// lifetime has been checked. grant is written before req, unlike the order in EnvelopeHeader.
void envelopeHeader(Call &c) {
  std::string text = c.args.text();
  c.args.expectEnd();
  const Envelope e = parseEnvelope(text);
  WireWriter w;
  w.text(e.header.contentType);
  w.bytes(e.header.to);
  w.bytes(e.header.from);
  w.bytes(e.header.grant);
  w.bytes(e.header.req);
  // The casts cannot overflow, because parseEnvelope refuses times above INT64_MAX.
  w.i64(int64_t(e.header.iat));
  w.i64(int64_t(e.header.exp));
  c.reply.ok(w);
}

// The arguments of opening a browser's envelope: its text, the browser's signing key, the
// identity's encryption secret and the time.
struct OpenArgs {
  std::string text;
  Bytes browser;
  Bytes encrypt;
  int64_t now = 0;
};

// Shared by both opening calls, so their arguments have one order. The secret's size is tested
// here, before the envelope text is looked at.
OpenArgs readOpenArgs(WireReader &r) {
  OpenArgs a;
  a.text = r.text();
  a.browser = r.bytes();
  a.encrypt = r.bytes();
  a.now = r.i64();
  r.expectEnd();
  requireSecretSize(a.encrypt, "encryption secret");
  return a;
}

void openOutcomeCall(Call &c) {
  const OpenArgs a = readOpenArgs(c.args);
  const Outcome o = openOutcome(a.text, a.browser, a.encrypt, a.now);
  WireWriter w;
  w.bytes(o.requestId);
  w.text(o.outcome);
  c.reply.ok(w);
}

// The opened request goes out in the layout that sealResponseCall later takes back as its first
// arguments.
void openRequestCall(Call &c) {
  const OpenArgs a = readOpenArgs(c.args);
  WireWriter w;
  writeRequest(w, openRequest(a.text, a.browser, a.encrypt, a.now));
  c.reply.ok(w);
}

// The offer arrives as plain fields without its signature, so the caller must pass on what
// parseOfferCall returned. Secrets and folder are checked before acceptOffer draws a grant id.
void pairAccept(Call &c) {
  std::string folder = c.args.text();
  PairingOffer offer = readOffer(c.args);
  std::string nickname = c.args.text();
  std::string label = c.args.text();
  Bytes primary = c.args.bytes();
  Bytes encrypt = c.args.bytes();
  int64_t now = c.args.i64();
  c.args.expectEnd();
  requireSecretSize(primary, "primary secret");
  requireSecretSize(encrypt, "encryption secret");
  core::identity::requireIdentity(folder);
  const PairAcceptance a = acceptOffer(offer, nickname, label, primary, encrypt, now);
  WireWriter w;
  w.bytes(a.grantId);
  w.text(a.envelope);
  w.text("");
  c.reply.ok(w);
}

// Needs only the primary secret, because the digits include the identity's signing key but not its
// encryption key.
void pairingSasCall(Call &c) {
  PairingOffer offer = readOffer(c.args);
  Bytes primary = c.args.bytes();
  c.args.expectEnd();
  requireSecretSize(primary, "primary secret");
  WireWriter w;
  w.text(pairingSas(offer, primary));
  c.reply.ok(w);
}

// Keeps nothing between calls: the caller holds the returned offer and passes it to the digits and
// acceptance calls.
void parseOfferCall(Call &c) {
  std::string code = c.args.text();
  int64_t now = c.args.i64();
  c.args.expectEnd();
  WireWriter w;
  writeOffer(w, parseOffer(code, now));
  c.reply.ok(w);
}

// The body travels as an argument only to be hashed; the reply holds the key, the ts text and the
// signature, in that order.
void relayAuthCall(Call &c) {
  std::string method = c.args.text();
  std::string path = c.args.text();
  int64_t now = c.args.i64();
  Bytes body = c.args.bytes();
  Bytes primary = c.args.bytes();
  c.args.expectEnd();
  requireSecretSize(primary, "primary secret");
  const RelayAuthHeaders h = relayAuth(method, path, now, body, primary);
  WireWriter w;
  w.text(h.pub);
  w.text(h.ts);
  w.text(h.sig);
  c.reply.ok(w);
}

// Takes the whole request back from the caller, followed by the decision, the secret and the time.
// No record of opened requests is kept here, so repeated answers to one request are not detected
// in this call.
void sealResponseCall(Call &c) {
  OpenedRequest request = readRequest(c.args);
  Decision d;
  d.decision = c.args.text();
  d.reason = optionalText(c.args);
  d.username = optionalText(c.args);
  d.password = optionalText(c.args);
  // This optional flag and the one after it are read and dropped, to bring the reader to the
  // primary secret.
  if (c.args.present())
    c.args.flag(); // extraOptional: carried, never meant for the browser
  c.args.flag();
  Bytes primary = c.args.bytes();
  int64_t now = c.args.i64();
  c.args.expectEnd();
  requireSecretSize(primary, "primary secret");
  WireWriter w;
  w.text(sealResponse(request, d, primary, now));
  c.reply.ok(w);
}

} // namespace

// The handlers are local to this file and are reached only through these entries, so a new one
// needs a line here.
void registerFillModule() {
  registerHandler(fn::fillAeadOpen, aeadOpen);
  registerHandler(fn::fillAeadSeal, aeadSeal);
  registerHandler(fn::fillEnvelopeHeader, envelopeHeader);
  registerHandler(fn::fillIdentityKeys, identityKeys);
  registerHandler(fn::fillOpenOutcome, openOutcomeCall);
  registerHandler(fn::fillOpenRequest, openRequestCall);
  registerHandler(fn::fillPairAccept, pairAccept);
  registerHandler(fn::fillPairingSas, pairingSasCall);
  registerHandler(fn::fillParseOffer, parseOfferCall);
  registerHandler(fn::fillRandomKey, randomKey);
  registerHandler(fn::fillRelayAuth, relayAuthCall);
  registerHandler(fn::fillSealResponse, sealResponseCall);
}

} // namespace core
