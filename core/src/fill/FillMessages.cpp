/*
 * Turns envelopes and pairing codes into checked structs, and structs into sealed or signed texts.
 * Incoming messages go through parseEnvelope and openEnvelope, then a Fields reader that enforces
 * types, sizes and the set of allowed keys. Outgoing ones are checked first, then sealed with keys
 * derived anew on each call, so no key is kept between calls. Pairing runs from parseOffer over
 * pairingSas to acceptOffer, and sealResponse answers what openRequest returned.
 */
#include "fill/FillMessages.h"

#include "crypto/Crypto.h"

#include <set>

namespace core::fill {

namespace crypto = core::crypto;
using cbor::Value;

namespace {

// Limits count bytes, not characters. kMaxLogin applies to the user name and the password
// separately, and kMaxOrigin also bounds the relay's address and the path in relayAuth.
constexpr size_t kMaxOrigin = 2048, kMaxTitle = 1024, kMaxLogin = 1024, kMaxName = 256, kMaxCode = 4096;
constexpr char kPairPrefix[] = "tm-pair:";
constexpr char kOfferLabel[] = "tallowmark-fill-pair-offer-v1";
constexpr char kSasLabel[] = "tallowmark-fill-sas-v1";
constexpr char kRelayLabel[] = "tallowmark-relay-auth-v1";

// Starts a signed or hashed message with its label and a zero byte, so that messages of different
// purposes begin differently.
Bytes labelled(const char *label) {
  Bytes m = crypto::bytesOf(label);
  m.push_back(0);
  return m;
}

void append(Bytes &out, const Bytes &more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Reads the fields of one plaintext map; every failure names the map in `what`.
class Fields {
public:
  // Keeps a reference to map, not a copy, so the map must outlive the reader.
  Fields(const cbor::Map &map, std::string what) : m_map(map), m_what(std::move(what)) {}

  [[noreturn]] void fail(const std::string &why) const { throw FillError(m_what + " is malformed: " + why); }

  // Absence gives null, but a present key of the wrong type throws, so a mistyped optional field
  // is refused and not treated as missing.
  const Value *find(const char *key, Value::Kind kind) const {
    const auto it = m_map.find(key);
    if (it == m_map.end())
      return nullptr;
    if (it->second.kind != kind)
      fail(std::string("\"") + key + "\" has the wrong type");
    return &it->second;
  }
  const Value &need(const char *key, Value::Kind kind) const {
    const Value *v = find(key, kind);
    if (!v)
      fail(std::string("\"") + key + "\" is missing");
    return *v;
  }
  std::string text(const char *key, size_t limit) const {
    const std::string &t = need(key, Value::Kind::Text).text;
    if (t.size() > limit)
      fail(std::string("\"") + key + "\" is longer than " + std::to_string(limit) + " bytes");
    return t;
  }
  // The first lookup only tells whether the key is there; text() then applies the same limit as
  // for a required field.
  std::optional<std::string> optionalText(const char *key, size_t limit) const {
    if (!find(key, Value::Kind::Text))
      return std::nullopt;
    return text(key, limit);
  }
  Bytes bytes(const char *key, size_t size) const {
    const Bytes &b = need(key, Value::Kind::Bytes).bytes;
    if (b.size() != size)
      fail(std::string("\"") + key + "\" must be " + std::to_string(size) + " bytes");
    return b;
  }
  // The cap lets callers cast the result to int64_t without a change of sign.
  uint64_t number(const char *key) const {
    const uint64_t n = need(key, Value::Kind::Uint).number;
    if (n > uint64_t(INT64_MAX))
      fail(std::string("\"") + key + "\" is out of range");
    return n;
  }
  // Refuses extra keys but does not ask for missing ones; that is left to the need() calls behind
  // text, bytes and number.
  void only(std::set<std::string> allowed) const {
    for (const auto &entry : m_map) {
      if (!allowed.count(entry.first))
        fail("unexpected \"" + entry.first + "\"");
    }
  }

private:
  const cbor::Map &m_map;
  std::string m_what;
};

// Accepts two digits, a dash and two digits, such as "12-34". The cast to uint8_t matters because
// std::isdigit is undefined for negative char values.
bool isCode(const std::string &c) {
  return c.size() == 5 && std::isdigit(uint8_t(c[0])) && std::isdigit(uint8_t(c[1])) && c[2] == '-' &&
         std::isdigit(uint8_t(c[3])) && std::isdigit(uint8_t(c[4]));
}

Bytes offerMessage(const Bytes &offer) {
  Bytes m = labelled(kOfferLabel);
  append(m, offer);
  return m;
}

void requireSize(const Bytes &b, size_t n, const char *what) {
  if (b.size() != n)
    throw FillError(std::string(what) + " must be " + std::to_string(n) + " bytes, not " + std::to_string(b.size()));
}

} // namespace

// Opens the envelope first, so the fields are read only after the signature and time checks
// passed. The ids and times are then taken from the header, which openEnvelope and the iat check
// below have matched with the plaintext.
OpenedRequest openRequest(const std::string &text, const Bytes &browserSignPub, const Bytes &encryptSecret,
                          int64_t now) {
  const Envelope e = parseEnvelope(text);
  // Only encSecret is used here, and it does not depend on the first argument, which merely has to
  // be 32 bytes long.
  const FillKeySet keys = deriveFillKeys(Bytes(32, 0), encryptSecret);
  const cbor::Map map = openEnvelope(e, browserSignPub, kRequestType, keys.encSecret, now);
  const Fields f(map, "the request");
  OpenedRequest r;
  r.kind = f.text("kind", kMaxName);
  if (r.kind != "fill" && r.kind != "fill-username" && r.kind != "save" && r.kind != "totp")
    f.fail("unknown kind \"" + r.kind + "\"");
  // username and password are allowed for each kind at this point; the rule that ties them to
  // "save" follows further down.
  f.only({"exp", "iat", "req", "code", "kind", "rpId", "codes", "grant", "reply", "title", "origin", "origin2",
          "origin3", "password", "username"});
  r.requestId = e.header.req;
  r.grantId = e.header.grant;
  r.replyKey = f.bytes("reply", 32);
  r.origin = f.text("origin", kMaxOrigin);
  r.origin2 = f.text("origin2", kMaxOrigin);
  r.origin3 = f.text("origin3", kMaxOrigin);
  r.rpId = f.text("rpId", kMaxOrigin);
  r.title = f.text("title", kMaxTitle);
  // openEnvelope compares req, grant and exp but not iat, so this completes the match for
  // requests.
  if (f.number("iat") != e.header.iat)
    throw FillError("the envelope's inner fields do not match its header");
  r.iat = int64_t(e.header.iat);
  r.exp = int64_t(e.header.exp);
  r.code = f.text("code", 16);
  r.codes = f.need("codes", Value::Kind::TextList).texts;
  // Exactly three distinct choices of the same form, one of them the code, so a user tapping
  // through them is always offered the right one.
  const std::set<std::string> distinct(r.codes.begin(), r.codes.end());
  // For code "12-34", the choices "12-34", "12-34" and "56-78" fail because the set holds two
  // entries, not three. The set also gives the lookup of the code itself.
  bool wellFormed = isCode(r.code) && r.codes.size() == 3 && distinct.size() == 3 && distinct.count(r.code);
  for (const std::string &c : r.codes)
    wellFormed = wellFormed && isCode(c);
  if (!wellFormed)
    f.fail("the code choices must be three distinct NN-NN codes including the code");
  r.username = f.optionalText("username", kMaxLogin);
  r.password = f.optionalText("password", kMaxLogin);
  // A save request may still lack either field, so readers of the result must handle an absent
  // user name or password.
  if (r.kind != "save" && (r.username || r.password))
    f.fail("only a save request carries a login");
  return r;
}

// Works like openRequest with its own content type, so a request cannot be read as an outcome. The
// outcome text is limited in length only; its value is not checked against a list.
Outcome openOutcome(const std::string &text, const Bytes &browserSignPub, const Bytes &encryptSecret, int64_t now) {
  const Envelope e = parseEnvelope(text);
  const FillKeySet keys = deriveFillKeys(Bytes(32, 0), encryptSecret);
  const cbor::Map map = openEnvelope(e, browserSignPub, kOutcomeType, keys.encSecret, now);
  const Fields f(map, "the outcome report");
  f.only({"exp", "req", "grant", "outcome"});
  return {e.header.req, f.text("outcome", kMaxName)};
}

// Answers a request under the identity's signing key, sealed to the request's reply key. The sizes
// are checked again because the request comes back from the caller and need not be openRequest's
// direct result.
std::string sealResponse(const OpenedRequest &request, const Decision &d, const Bytes &primarySecret, int64_t now) {
  const FillKeySet keys = deriveFillKeys(primarySecret, Bytes(32, 0));
  requireSize(request.requestId, 16, "the request id");
  requireSize(request.grantId, 16, "the grant id");
  requireSize(request.replyKey, 32, "the reply key");
  // Stricter than checkLifetime: with exp 1300 a request still opens at 1300, but can no longer be
  // answered then.
  if (now >= request.exp)
    throw FillError("the request expired");
  static const std::set<std::string> decisions{"ok", "denied", "error", "saved", "no-match"};
  static const std::set<std::string> reasons{"busy", "code-mismatch", "user"};
  const auto malformed = [](const std::string &why) { throw FillError("the decision is malformed: " + why); };
  if (!decisions.count(d.decision))
    malformed("unknown decision \"" + d.decision + "\"");
  // A "denied" without a reason passes; a reason with another decision, or one outside the list,
  // does not.
  if (d.reason && (d.decision != "denied" || !reasons.count(*d.reason)))
    malformed("a reason is only for \"denied\" and one of busy, code-mismatch, user");
  if ((d.username || d.password) && d.decision != "ok")
    malformed("a login is only sent with \"ok\"");
  if ((d.username && d.username->size() > kMaxLogin) || (d.password && d.password->size() > kMaxLogin))
    malformed("the login is longer than 1024 bytes");
  cbor::Map plain;
  // The answer takes over the request's expiry instead of getting a lifetime of its own. exp, req
  // and grant must equal the header's below, since openEnvelope compares them.
  plain["exp"] = Value::uint(uint64_t(request.exp));
  plain["req"] = Value::of(request.requestId);
  plain["grant"] = Value::of(request.grantId);
  plain["decision"] = Value::of(d.decision);
  if (d.reason)
    plain["reason"] = Value::of(*d.reason);
  if (d.username)
    plain["username"] = Value::of(*d.username);
  if (d.password)
    plain["password"] = Value::of(*d.password);
  // The reply key is both the header's addressee and the key the body is sealed to.
  EnvelopeHeader h{kResponseType, request.replyKey, keys.signPublic, request.requestId, request.grantId,
                   uint64_t(now), uint64_t(request.exp)};
  return sealEnvelope(h, keys.signSecret, request.replyKey, plain);
}

// Reads the prefix followed by base64url offer and signature, joined by one dot. Faults of form
// share one message; length, signature and lifetime have their own.
PairingOffer parseOffer(const std::string &pasted, int64_t now) {
  const size_t first = pasted.find_first_not_of(" \t\r\n");
  const size_t last = pasted.find_last_not_of(" \t\r\n");
  // Whitespace around the pasted text is dropped: for " ab\n" first is 1 and last is 2, so two
  // characters remain. A text of whitespace alone becomes empty and fails at the prefix.
  const std::string code = first == std::string::npos ? std::string() : pasted.substr(first, last - first + 1);
  if (code.size() > kMaxCode)
    throw FillError("the pairing code is too long");
  const FillError malformed("the pairing code is malformed");
  if (code.rfind(kPairPrefix, 0) != 0)
    throw malformed;
  // sizeof counts the terminating zero, hence the minus one: 9 - 1 = 8 characters are skipped.
  const std::string rest = code.substr(sizeof(kPairPrefix) - 1);
  const size_t dot = rest.find('.');
  if (dot == std::string::npos || rest.find('.', dot + 1) != std::string::npos)
    throw malformed;
  const std::optional<Bytes> offerBytes = crypto::fromBase64Url(rest.substr(0, dot));
  const std::optional<Bytes> sig = crypto::fromBase64Url(rest.substr(dot + 1));
  const std::optional<cbor::Map> map = offerBytes ? cbor::decode(*offerBytes) : std::nullopt;
  if (!sig || !map)
    throw malformed;
  PairingOffer o;
  uint64_t iat = 0, exp = 0;
  // The detailed errors from Fields are replaced with the general one, so the user sees a single
  // message for a damaged code.
  try {
    const Fields f(*map, "the pairing code");
    f.only({"v", "enc", "exp", "iat", "pair", "sign", "relay", "browser"});
    if (f.number("v") != 1)
      throw malformed;
    o.extEncPub = f.bytes("enc", 32);
    exp = f.number("exp");
    iat = f.number("iat");
    o.pairingId = f.bytes("pair", 16);
    o.extSignPub = f.bytes("sign", 32);
    o.relay = f.text("relay", kMaxOrigin);
    o.browser = f.text("browser", kMaxName);
  } catch (const FillError &) {
    throw malformed;
  }
  // The key comes from the offer itself, so this shows that the code's maker holds the matching
  // secret, not who the maker is. It covers the received bytes, not a re-encoding.
  if (!crypto::ed25519Verify(o.extSignPub, offerMessage(*offerBytes), *sig))
    throw FillError("the pairing code's signature does not verify");
  checkLifetime(iat, exp, now, "the pairing code");
  o.exp = int64_t(exp);
  return o;
}

// The digits depend on the pairing id, both extension keys and the identity's signing key. The
// other side gets the same digits only from the same values in this order.
std::string pairingSas(const PairingOffer &offer, const Bytes &primarySecret) {
  requireSize(offer.pairingId, 16, "the pairing id");
  requireSize(offer.extSignPub, 32, "the extension's signing key");
  requireSize(offer.extEncPub, 32, "the extension's encryption key");
  const FillKeySet keys = deriveFillKeys(primarySecret, Bytes(32, 0));
  Bytes m = labelled(kSasLabel);
  append(m, offer.pairingId);
  append(m, offer.extSignPub);
  append(m, offer.extEncPub);
  append(m, keys.signPublic);
  const Bytes d = crypto::sha256(m);
  // Reads the first four digest bytes as a big-endian number: 00 00 00 2a gives 42, which becomes
  // "000042" after padding. The remainder has at most six digits, so the padding length cannot go
  // below zero.
  const uint32_t n = (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | uint32_t(d[3]);
  std::string digits = std::to_string(n % 1000000);
  return std::string(6 - digits.size(), '0') + digits;
}

// The offer carries no signature any more, so only its sizes and expiry can be checked here;
// parseOffer must have accepted the code before.
PairAcceptance acceptOffer(const PairingOffer &offer, const std::string &nickname, const std::string &label,
                           const Bytes &primarySecret, const Bytes &encryptSecret, int64_t now) {
  requireSize(offer.pairingId, 16, "the pairing id");
  requireSize(offer.extSignPub, 32, "the extension's signing key");
  requireSize(offer.extEncPub, 32, "the extension's encryption key");
  if (now > offer.exp)
    throw FillError("the pairing code expired");
  if (nickname.size() > kMaxName || label.size() > kMaxName)
    throw FillError("the nickname and the label may be at most 256 bytes");
  const FillKeySet keys = deriveFillKeys(primarySecret, encryptSecret);
  PairAcceptance a;
  // Drawn before sealEnvelope's own random bytes, an order that reproduced vectors depend on.
  a.grantId = fillRandom(16);
  // The acceptance gets the full lifetime from now, whatever is left of the offer's: accepted at
  // 1000, it expires at 1300.
  const uint64_t exp = uint64_t(now) + uint64_t(kMaxLifetime);
  cbor::Map plain;
  plain["exp"] = Value::uint(exp);
  plain["iat"] = Value::uint(uint64_t(now));
  plain["req"] = Value::of(offer.pairingId);
  plain["grant"] = Value::of(a.grantId);
  plain["inbox"] = Value::of(keys.inboxKey);
  plain["label"] = Value::of(label);
  plain["idEncPub"] = Value::of(keys.encPublic);
  plain["nickname"] = Value::of(nickname);
  plain["idSignPub"] = Value::of(keys.signPublic);
  // The header names the extension by its signing key, while the body is sealed to its encryption
  // key. The pairing id stands in the place of a request id.
  EnvelopeHeader h{kPairAcceptType, offer.extSignPub, keys.signPublic, offer.pairingId, a.grantId, uint64_t(now), exp};
  a.envelope = sealEnvelope(h, keys.signSecret, offer.extEncPub, plain);
  return a;
}

// Signs label, method, path, ts and the SHA-256 of the body, with a zero byte after each of the
// first four. A verifier must rebuild exactly these bytes, and an empty body still contributes its
// digest.
RelayAuthHeaders relayAuth(const std::string &method, const std::string &path, int64_t now, const Bytes &body,
                           const Bytes &primarySecret) {
  // An empty method starts as false and stays so, since the loop can only clear the flag.
  bool upper = !method.empty() && method.size() <= 16;
  for (char c : method)
    upper = upper && c >= 'A' && c <= 'Z';
  if (!upper)
    throw FillError("the method must be upper-case letters");
  if (path.empty() || path[0] != '/' || path.size() > kMaxOrigin || path.find('?') != std::string::npos)
    throw FillError("the path must start with \"/\", hold no query and be at most 2048 bytes");
  if (now < 0)
    throw FillError("the time must not be before 1970");
  const FillKeySet keys = deriveFillKeys(primarySecret, Bytes(32, 0));
  RelayAuthHeaders h;
  h.pub = crypto::toBase64Url(keys.signPublic);
  // The random part makes two calls within one second differ. The whole ts string is signed, so
  // neither half can be changed alone.
  h.ts = std::to_string(now) + "." + crypto::toBase64Url(fillRandom(8));
  Bytes m = labelled(kRelayLabel);
  m.insert(m.end(), method.begin(), method.end());
  m.push_back(0);
  m.insert(m.end(), path.begin(), path.end());
  m.push_back(0);
  m.insert(m.end(), h.ts.begin(), h.ts.end());
  m.push_back(0);
  append(m, crypto::sha256(body));
  h.sig = crypto::toBase64Url(crypto::ed25519Sign(keys.signSecret, m));
  return h;
}

} // namespace core::fill
