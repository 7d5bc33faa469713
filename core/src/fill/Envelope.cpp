/*
 * Builds, parses and opens a text envelope of four dot-separated parts: a fixed prefix, then
 * header, body and signature in base64url. Sealing encrypts the plaintext with the encoded header
 * as associated data, then signs header and body together. Opening takes two calls: parseEnvelope
 * checks form and sizes without a key, and openEnvelope verifies, checks type and time, decrypts
 * and compares the inner fields with the header. The random bytes for sealing come from
 * fillRandom, whose replaceable source is shared by the process behind one mutex.
 */
#include "fill/Envelope.h"

#include "crypto/Crypto.h"

#include <mutex>

namespace core::fill {

namespace crypto = core::crypto;
using cbor::Value;

namespace {

constexpr char kPrefix[] = "tme1";
constexpr char kSealInfo[] = "tallowmark-fill-seal-v1";
constexpr char kSignLabel[] = "tallowmark-fill-envelope-v1";

std::mutex &randomMutex() {
  static std::mutex m;
  return m;
}
std::function<Bytes(size_t)> &randomSource() {
  static std::function<Bytes(size_t)> source;
  return source;
}

// Signing and verifying both build their message here. The label and its zero byte keep an
// envelope signature from matching a message made under another label.
Bytes signedPart(const Bytes &header, const Bytes &body) {
  Bytes m = crypto::bytesOf(kSignLabel);
  m.push_back(0);
  m.insert(m.end(), header.begin(), header.end());
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

// Derives the AES key from the X25519 result. Both public keys form the salt, ephemeral first, and
// the content type goes into the info, so sender and recipient must pass equal values in the same
// order or the body will not open.
Bytes sealKey(const Bytes &shared, const Bytes &ephemeralPub, const Bytes &recipientPub, const std::string &ct) {
  Bytes salt = ephemeralPub;
  salt.insert(salt.end(), recipientPub.begin(), recipientPub.end());
  Bytes info = crypto::bytesOf(kSealInfo);
  info.push_back(0);
  info.insert(info.end(), ct.begin(), ct.end());
  return crypto::hkdfSha256(shared, salt, info, 32);
}

// Gives null both for a missing key and for a value of another kind. The result points into map,
// which must outlive it.
const Value *field(const cbor::Map &map, const char *key, Value::Kind kind) {
  const auto it = map.find(key);
  return it != map.end() && it->second.kind == kind ? &it->second : nullptr;
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos)
      return parts;
    start = at + 1;
  }
}

} // namespace

// The lock is held while the source runs, so a replacement source must not call fillRandom or the
// setter itself.
Bytes fillRandom(size_t n) {
  std::lock_guard<std::mutex> lock(randomMutex());
  if (randomSource())
    return randomSource()(n);
  return crypto::randomBytes(n);
}

void setFillRandomForTesting(std::function<Bytes(size_t)> source) {
  std::lock_guard<std::mutex> lock(randomMutex());
  randomSource() = std::move(source);
}

// parseEnvelope demands exactly these eight keys and version 1, so a key added here must be added
// there too.
Bytes encodeHeader(const EnvelopeHeader &h) {
  cbor::Map m;
  m["v"] = Value::uint(1);
  m["ct"] = Value::of(h.contentType);
  m["to"] = Value::of(h.to);
  m["exp"] = Value::uint(h.exp);
  m["iat"] = Value::uint(h.iat);
  m["req"] = Value::of(h.req);
  m["from"] = Value::of(h.from);
  m["grant"] = Value::of(h.grant);
  return cbor::encode(m);
}

Envelope parseEnvelope(const std::string &text) {
  if (text.size() > kMaxEnvelopeBytes)
    throw FillError("the envelope is larger than 64 KiB");
  const std::vector<std::string> parts = split(text, '.');
  const FillError malformed("the envelope header is malformed");
  if (parts.size() != 4 || parts[0] != kPrefix)
    throw malformed;
  Envelope e;
  std::optional<Bytes> header = crypto::fromBase64Url(parts[1]);
  std::optional<Bytes> body = crypto::fromBase64Url(parts[2]);
  std::optional<Bytes> sig = crypto::fromBase64Url(parts[3]);
  if (!header || !body || !sig)
    throw malformed;
  const std::optional<cbor::Map> map = cbor::decode(*header);
  if (!map || map->size() != 8)
    throw malformed;
  const Value *v = field(*map, "v", Value::Kind::Uint);
  const Value *ct = field(*map, "ct", Value::Kind::Text);
  const Value *to = field(*map, "to", Value::Kind::Bytes);
  const Value *exp = field(*map, "exp", Value::Kind::Uint);
  const Value *iat = field(*map, "iat", Value::Kind::Uint);
  const Value *req = field(*map, "req", Value::Kind::Bytes);
  const Value *from = field(*map, "from", Value::Kind::Bytes);
  const Value *grant = field(*map, "grant", Value::Kind::Bytes);
  // Times above INT64_MAX are refused because checkLifetime casts them to int64_t, where they
  // would turn negative.
  if (!v || v->number != 1 || !ct || ct->text.size() > 256 || !to || to->bytes.size() != 32 || !exp || !iat ||
      !req || req->bytes.size() != 16 || !from || from->bytes.size() != 32 || !grant || grant->bytes.size() != 16 ||
      exp->number > uint64_t(INT64_MAX) || iat->number > uint64_t(INT64_MAX))
    throw malformed;
  e.header = {ct->text, to->bytes, from->bytes, req->bytes, grant->bytes, iat->number, exp->number};
  // The received bytes are kept as they came, since the signature and the GCM tag cover exactly
  // these and not a re-encoded header.
  e.headerBytes = std::move(*header);
  e.body = std::move(*body);
  e.signature = std::move(*sig);
  return e;
}

// Both times must fit int64_t. With iat 1000 and exp 1300 the span of 300 is just allowed; now may
// then run from 940, because of the 60 s skew, to 1300 inclusive, and 1301 is expired.
void checkLifetime(uint64_t iat, uint64_t exp, int64_t now, const std::string &what) {
  if (exp < iat || exp - iat > uint64_t(kMaxLifetime))
    throw FillError(what + "'s lifetime is longer than 300 s");
  if (int64_t(iat) > now + kMaxClockSkew)
    throw FillError(what + " was issued in the future");
  if (now > int64_t(exp))
    throw FillError(what + " expired");
}

// Does not look into the plaintext: the caller must put in req, grant and exp equal to the
// header's, or openEnvelope refuses the result.
std::string sealEnvelope(const EnvelopeHeader &header, const Bytes &signSecret, const Bytes &recipientEncPub,
                         const cbor::Map &plaintext) {
  const Bytes headerBytes = encodeHeader(header);
  // Drawn before the nonce; a replaced source that reproduces vectors depends on this order.
  const Bytes ephemeral = fillRandom(32);
  const Bytes ephemeralPub = crypto::x25519PublicFromSecret(ephemeral);
  const Bytes nonce = fillRandom(crypto::kGcmNonceSize);
  const Bytes shared = crypto::x25519Shared(ephemeral, recipientEncPub);
  const Bytes key = sealKey(shared, ephemeralPub, recipientEncPub, header.contentType);
  // The body is the 32-byte ephemeral public key, the nonce, then the ciphertext with its tag;
  // openEnvelope cuts it at the same offsets.
  Bytes body = ephemeralPub;
  body.insert(body.end(), nonce.begin(), nonce.end());
  const Bytes sealed = crypto::aesGcmSeal(key, nonce, cbor::encode(plaintext), headerBytes);
  body.insert(body.end(), sealed.begin(), sealed.end());
  const Bytes signature = crypto::ed25519Sign(signSecret, signedPart(headerBytes, body));
  const std::string text = std::string(kPrefix) + "." + crypto::toBase64Url(headerBytes) + "." +
                           crypto::toBase64Url(body) + "." + crypto::toBase64Url(signature);
  if (text.size() > kMaxEnvelopeBytes)
    throw FillError("the envelope is larger than 64 KiB");
  return text;
}

// The sender and signature checks come first, so the type, the times and the body are judged only
// once the signature covers them. The order also decides which message a caller sees when several
// rules fail.
cbor::Map openEnvelope(const Envelope &e, const Bytes &senderPub, const std::string &contentType,
                       const Bytes &recipientEncSecret, int64_t now) {
  if (!crypto::constantTimeEqual(e.header.from, senderPub))
    throw FillError("the envelope is not from this browser");
  if (!crypto::ed25519Verify(senderPub, signedPart(e.headerBytes, e.body), e.signature))
    throw FillError("the envelope's signature does not verify");
  if (e.header.contentType != contentType)
    throw FillError("the envelope has content type " + e.header.contentType + ", not " + contentType);
  checkLifetime(e.header.iat, e.header.exp, now, "the envelope");
  const FillError closed("the envelope does not open with this identity's key");
  // Must precede the iterator ranges below, which would run past the end of a shorter body.
  if (e.body.size() < 32 + crypto::kGcmNonceSize + crypto::kGcmTagSize)
    throw closed;
  const Bytes ephemeralPub(e.body.begin(), e.body.begin() + 32);
  const Bytes nonce(e.body.begin() + 32, e.body.begin() + 32 + crypto::kGcmNonceSize);
  const Bytes sealed(e.body.begin() + 32 + crypto::kGcmNonceSize, e.body.end());
  const Bytes recipientPub = crypto::x25519PublicFromSecret(recipientEncSecret);
  Bytes shared;
  try {
    shared = crypto::x25519Shared(recipientEncSecret, ephemeralPub);
  } catch (const crypto::CryptoError &) {
    throw closed;
  }
  const std::optional<Bytes> plain =
      crypto::aesGcmOpen(sealKey(shared, ephemeralPub, recipientPub, e.header.contentType), nonce, sealed,
                         e.headerBytes);
  if (!plain)
    throw closed;
  std::optional<cbor::Map> map = cbor::decode(*plain);
  const Value *req = map ? field(*map, "req", Value::Kind::Bytes) : nullptr;
  const Value *grant = map ? field(*map, "grant", Value::Kind::Bytes) : nullptr;
  const Value *exp = map ? field(*map, "exp", Value::Kind::Uint) : nullptr;
  if (!req || !grant || !exp)
    throw FillError("the envelope's content is malformed");
  // iat is not compared here because outcome reports carry none inside; openRequest compares it
  // itself.
  if (req->bytes != e.header.req || grant->bytes != e.header.grant || exp->number != e.header.exp)
    throw FillError("the envelope's inner fields do not match its header");
  return std::move(*map);
}

} // namespace core::fill
