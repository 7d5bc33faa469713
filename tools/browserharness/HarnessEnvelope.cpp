/*
 * Builds and opens signed, encrypted text envelopes of four dot-separated parts: a fixed prefix,
 * then header, body and signature in base64url. Sealing encrypts a CBOR map under a key agreed
 * with a fresh X25519 pair, binds the header as associated data and signs header and body. On the
 * way back, parse checks only the form, and open must follow it to verify sender, type and time
 * before decrypting.
 */
#include "HarnessEnvelope.h"

namespace harness {

Bytes signedBytes(const Bytes &header, const Bytes &body) {
  static constexpr char label[] = "tallowmark-fill-envelope-v1"; // with its 0 byte
  Bytes m = bytesOf(std::string_view(label, sizeof label));
  append(m, header);
  append(m, body);
  return m;
}

namespace {

// Sender and recipient must feed in identical bytes, ephemeral key first in the salt. The content
// type is part of info, so another type yields another key and decryption fails.
Bytes key(const Bytes &shared, const Bytes &ephemeralPub, const Bytes &recipientPub, const std::string &ct) {
  Bytes salt = ephemeralPub;
  append(salt, recipientPub);
  Bytes info = bytesOf("tallowmark-fill-seal-v1");
  info.push_back(0);
  append(info, ct);
  return hkdfSha256(shared, salt, info, 32);
}

// Null stands for both a missing key and a wrong kind; parse and open rely on this check before
// they use at().
const cbor::Value *get(const cbor::Map &m, const char *k, cbor::Value::Kind kind) {
  auto it = m.find(k);
  return it == m.end() || it->second.kind != kind ? nullptr : &it->second;
}

} // namespace

Bytes headerBytes(const Header &h) {
  cbor::Map m{{"v", cbor::uint(1)},       {"ct", cbor::text(h.ct)},       {"to", cbor::bytes(h.to)},
              {"exp", cbor::uint(h.exp)}, {"iat", cbor::uint(h.iat)},     {"req", cbor::bytes(h.req)},
              {"from", cbor::bytes(h.from)}, {"grant", cbor::bytes(h.grant)}};
  return cbor::encode(m);
}

std::string assemble(const Bytes &header, const Bytes &body, const Bytes &signature) {
  return "tme1." + b64u(header) + "." + b64u(body) + "." + b64u(signature);
}

// For open to accept the result, h.from must be the public key of signSecret, and plain must
// repeat the header's req, grant and exp.
std::string seal(const Header &h, const Bytes &signSecret, const Bytes &recipientEncPub, const cbor::Map &plain) {
  const Bytes header = headerBytes(h);
  // The ephemeral secret is drawn before the nonce; swapping the two would change the output under
  // a replaced random source.
  const Bytes e = randomBytes(32);
  const Bytes ePub = x25519Public(e);
  const Bytes nonce = randomBytes(12);
  Bytes body = ePub;
  append(body, nonce);
  append(body, aesGcmSeal(key(x25519(e, recipientEncPub), ePub, recipientEncPub, h.ct), nonce, cbor::encode(plain),
                          header));
  return assemble(header, body, ed25519Sign(signSecret, signedBytes(header, body)));
}

ParsedEnvelope parse(const std::string &text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos)
      break;
    start = dot + 1;
  }
  if (parts.size() != 4 || parts[0] != "tme1")
    throw HarnessError("not an envelope");
  ParsedEnvelope e;
  auto header = unb64u(parts[1]), body = unb64u(parts[2]), sig = unb64u(parts[3]);
  if (!header || !body || !sig)
    throw HarnessError("not an envelope");
  auto m = cbor::decode(*header);
  using K = cbor::Value::Kind;
  // Eight entries and eight required names together rule out unknown keys, so a new header field
  // needs a change here and in headerBytes.
  if (!m || m->size() != 8 || !get(*m, "v", K::Uint) || m->at("v").number != 1 || !get(*m, "ct", K::Text) ||
      !get(*m, "to", K::Bytes) || !get(*m, "exp", K::Uint) || !get(*m, "iat", K::Uint) || !get(*m, "req", K::Bytes) ||
      !get(*m, "from", K::Bytes) || !get(*m, "grant", K::Bytes))
    throw HarnessError("the envelope header is malformed");
  e.header = {m->at("ct").text,       m->at("to").bytes,      m->at("from").bytes, m->at("req").bytes,
              m->at("grant").bytes,   m->at("iat").number,    m->at("exp").number};
  // The received bytes are kept because the signature and the associated data cover them.
  e.headerBytes = *header;
  e.body = *body;
  e.signature = *sig;
  return e;
}

cbor::Map open(const ParsedEnvelope &e, const Bytes &senderPub, const std::string &ct, const Bytes &encSecret,
               int64_t now) {
  if (e.header.from != senderPub || !ed25519Verify(senderPub, signedBytes(e.headerBytes, e.body), e.signature))
    throw HarnessError("the envelope's signature does not verify");
  if (e.header.ct != ct)
    throw HarnessError("unexpected content type " + e.header.ct);
  // The order test comes first so that the unsigned subtraction cannot wrap. With iat 1000 and exp
  // 1300, now may run from 940 to 1300.
  if (e.header.exp < e.header.iat || e.header.exp - e.header.iat > 300 || int64_t(e.header.iat) > now + 60 ||
      now > int64_t(e.header.exp))
    throw HarnessError("the envelope is expired or not yet valid");
  // Ephemeral key, nonce and tag take 60 bytes, so the slices below stay in range.
  if (e.body.size() < 32 + 12 + 16)
    throw HarnessError("the envelope does not open");
  const Bytes ePub(e.body.begin(), e.body.begin() + 32);
  const Bytes nonce(e.body.begin() + 32, e.body.begin() + 44);
  const Bytes sealed(e.body.begin() + 44, e.body.end());
  const Bytes recipientPub = x25519Public(encSecret);
  auto plain = aesGcmOpen(key(x25519(encSecret, ePub), ePub, recipientPub, e.header.ct), nonce, sealed, e.headerBytes);
  if (!plain)
    throw HarnessError("the envelope does not open");
  auto m = cbor::decode(*plain);
  using K = cbor::Value::Kind;
  // Other keys in the plaintext are allowed and reach the caller in the returned map.
  if (!m || !get(*m, "req", K::Bytes) || !get(*m, "grant", K::Bytes) || !get(*m, "exp", K::Uint) ||
      m->at("req").bytes != e.header.req || m->at("grant").bytes != e.header.grant ||
      m->at("exp").number != e.header.exp)
    throw HarnessError("the envelope's content does not match its header");
  return *m;
}

} // namespace harness
