/*
 * Makes faulty fill requests for testing how the receiving side refuses them. Most kinds change a
 * field or a key and then seal normally, so the signature stays valid and the changed rule is what
 * gets tested. The tampered kinds seal first and damage the result, and rewrap signs a new header
 * around an old body.
 */
#include "HarnessNegative.h"

namespace harness {

namespace {

// Flips one bit in the middle of a part of an envelope text.
std::string flip(const std::string &env, int part) {
  ParsedEnvelope e = parse(env);
  Bytes header = e.headerBytes, body = e.body, sig = e.signature;
  Bytes &target = part == 1 ? header : part == 2 ? body : sig;
  // The part must not be empty. In a 64-byte signature this changes byte 32; nothing is signed
  // again afterwards, so the signature no longer fits.
  target[target.size() / 2] ^= 0x01;
  return assemble(header, body, sig);
}

} // namespace

// main lists these names in its help text, so a new kind needs an entry here and a branch in
// negativeRequest.
const std::vector<std::string> &negativeKinds() {
  static const std::vector<std::string> kinds{
      "malformed", "wrong-type",  "wrong-recipient", "wrong-grant", "wrong-sender",    "expired",       "far-exp",
      "rewrap",    "bad-codes",   "oversize",        "http-origin", "suffix-rpid",     "tampered-header",
      "tampered-body", "tampered-sig"};
  return kinds;
}

// The request is taken by value, so the changes below do not reach the caller's copy.
std::string negativeRequest(const std::string &kind, Request r, const ExtensionKeys &keys, const Bytes &inbox,
                            const Bytes &idEncPub) {
  if (kind == "malformed")
    return "tme1.not-cbor.x.y";
  // A request's content under the header type of an outcome report.
  if (kind == "wrong-type") {
    const Header h{kOutcomeType, inbox, keys.signPub(), r.req, r.grant, r.iat, r.exp};
    return seal(h, keys.signSecret, idEncPub, requestContent(r));
  }
  // Only the recipient named in the header is random; the body is still sealed to the right
  // encryption key.
  if (kind == "wrong-recipient")
    return sealRequest(r, keys, randomBytes(32), idEncPub);
  if (kind == "wrong-grant") {
    // The header names another grant than the sealed content.
    const Header h{kRequestType, inbox, keys.signPub(), r.req, randomBytes(16), r.iat, r.exp};
    return seal(h, keys.signSecret, idEncPub, requestContent(r));
  }
  if (kind == "wrong-sender") {
    // The signature is valid, but under a fresh key that was never paired.
    ExtensionKeys other{randomBytes(32), keys.encSecret};
    return sealRequest(r, other, inbox, idEncPub);
  }
  if (kind == "expired") {
    // An iat of 1000 becomes 800 with an exp of 900, so the request ran out 100 seconds ago but
    // has a normal lifetime.
    r.iat -= 200;
    r.exp = r.iat + 100;
    return sealRequest(r, keys, inbox, idEncPub);
  }
  if (kind == "far-exp") {
    // Asks for a full hour, where the command line's default is 120 seconds.
    r.exp = r.iat + 3600;
    return sealRequest(r, keys, inbox, idEncPub);
  }
  if (kind == "rewrap") {
    // A new header, signed again, around the body of an honest envelope: the body was sealed
    // with the old header as its associated data.
    const ParsedEnvelope honest = parse(sealRequest(r, keys, inbox, idEncPub));
    Header h = honest.header;
    // One second less is enough to change the header bytes. The new signature is good, so the
    // failure shows only when the body is opened.
    h.exp -= 1;
    const Bytes header = headerBytes(h);
    return assemble(header, honest.body, ed25519Sign(keys.signSecret, signedBytes(header, honest.body)));
  }
  if (kind == "bad-codes") {
    // The right code stands twice among the three choices.
    r.codes = {r.code, r.code, "00-00"};
    return sealRequest(r, keys, inbox, idEncPub);
  }
  if (kind == "oversize") {
    // The title alone is 71680 bytes.
    r.title = std::string(70 * 1024, 'x');
    return sealRequest(r, keys, inbox, idEncPub);
  }
  if (kind == "http-origin") {
    r.origin = "http://" + r.rpId;
    return sealRequest(r, keys, inbox, idEncPub);
  }
  if (kind == "suffix-rpid") {
    // github.io is a public suffix, under which unrelated people have their own sites. The origin
    // does lie beneath it, so a plain suffix comparison would accept the pair.
    r.rpId = "github.io";
    r.origin = "https://someone.github.io";
    return sealRequest(r, keys, inbox, idEncPub);
  }
  if (kind == "tampered-header")
    return flip(sealRequest(r, keys, inbox, idEncPub), 1);
  if (kind == "tampered-body")
    return flip(sealRequest(r, keys, inbox, idEncPub), 2);
  if (kind == "tampered-sig")
    return flip(sealRequest(r, keys, inbox, idEncPub), 3);
  throw HarnessError("unknown negative kind " + kind);
}

} // namespace harness
