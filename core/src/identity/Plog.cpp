/*
 * Builds, serializes, parses and verifies the entries of the signed log. An entry's bytes field,
 * body followed by signature, is what gets hashed, stored and checked, so it must stay in step
 * with the other fields. Each rotation carries the digest of the entry before it and is signed by
 * the primary key that entry names, while the VLAD fixes the genesis entry by nonce and digest.
 * Parsing checks only the layout; a parsed entry or log means nothing until verifyNext or
 * verifyChain has accepted it.
 */
#include "identity/Plog.h"

#include "crypto/Crypto.h"

#include <cstring>

namespace core::identity {

namespace crypto = core::crypto;
using platform::bridge::WireError;
using platform::bridge::WireReader;
using platform::bridge::WireWriter;

namespace {

constexpr char kEntryMagic[4] = {'T', 'M', 'P', 'E'};
constexpr char kLogMagic[4] = {'T', 'M', 'P', 'L'};
constexpr uint8_t kFormatVersion = 1;
// Magic, version, kind, seq and the previous entry's digest: 14 bytes plus a 32-byte SHA-256
// digest make 46. A rotation adds two public keys and a signature, 46 + 64 + 64 = 174 bytes.
constexpr size_t kHeaderSize = 4 + 1 + 1 + 8 + kDigestSize;
constexpr size_t kGenesisSize = kHeaderSize + kNonceSize + 3 * 32 + 64;
constexpr size_t kRotationSize = kHeaderSize + 2 * 32 + 64;

Bytes take(WireReader &r, size_t n) {
  // Checked before the copy, which reads straight from the buffer. The parse functions catch this
  // error and answer nullopt.
  if (r.remaining() < n)
    throw WireError("short");
  Bytes out(r.position(), r.position() + n);
  for (size_t i = 0; i < n; ++i)
    r.u8();
  return out;
}

// Writes no length: the fields of an entry have fixed sizes, so the kind alone tells where each
// one starts.
void put(WireWriter &w, const Bytes &b) {
  w.raw(b.data(), b.size());
}

// The part the signature covers. parseEntry reads the same fields in the same order, so the two
// must change together.
Bytes unsignedBytes(const LogEntry &e) {
  WireWriter w;
  w.raw(kEntryMagic, 4);
  w.u8(kFormatVersion);
  w.u8(static_cast<uint8_t>(e.kind));
  w.u64(e.seq);
  put(w, e.prev);
  if (e.kind == EntryKind::Genesis) {
    put(w, e.nonce);
    put(w, e.primaryPublic);
    put(w, e.recoveryPublic);
    put(w, e.encryptPublic);
  } else {
    put(w, e.primaryPublic);
    put(w, e.encryptPublic);
  }
  return w.take();
}

// The label and a zero byte go in front of what is signed, so a signature made for an entry does
// not fit the bare body or a message under another label.
Bytes labelled(const uint8_t *body, size_t n) {
  Bytes msg = crypto::bytesOf(kEntryLabel);
  msg.push_back(0);
  msg.insert(msg.end(), body, body + n);
  return msg;
}

// Call it after all other fields are set; a field changed later would no longer match e.bytes or
// the signature.
void sign(LogEntry &e, const Bytes &signer) {
  Bytes body = unsignedBytes(e);
  e.signature = crypto::ed25519Sign(signer, labelled(body.data(), body.size()));
  e.bytes = body;
  e.bytes.insert(e.bytes.end(), e.signature.begin(), e.signature.end());
}

} // namespace

Bytes signedMessage(const Bytes &entryBytes) {
  // Too short an input gives an empty body, where the unsigned subtraction would wrap. A 174-byte
  // rotation gives 110 bytes.
  size_t n = entryBytes.size() >= crypto::kSignatureSize ? entryBytes.size() - crypto::kSignatureSize : 0;
  return labelled(entryBytes.data(), n);
}

LogEntry makeGenesis(const Bytes &nonce, const Bytes &primarySecret, const Bytes &recoveryPublic,
                     const Bytes &encryptPublic) {
  LogEntry e;
  e.kind = EntryKind::Genesis;
  e.seq = 0;
  // There is no earlier entry to name, and verifyChain insists on these zeros.
  e.prev = Bytes(kDigestSize, 0);
  e.nonce = nonce;
  e.primaryPublic = crypto::ed25519PublicFromSecret(primarySecret);
  e.recoveryPublic = recoveryPublic;
  e.encryptPublic = encryptPublic;
  sign(e, primarySecret);
  // Since no lengths are written, this is where a nonce or key of the wrong size shows up.
  if (e.bytes.size() != kGenesisSize)
    throw std::logic_error("genesis entry of the wrong size");
  return e;
}

// The signer is the outgoing primary secret, while primaryPublic belongs to the new one; that
// hands the log from one key to the next.
LogEntry makeRotation(uint64_t seq, const Bytes &prevDigest, const Bytes &primaryPublic,
                      const Bytes &encryptPublic, const Bytes &signer) {
  LogEntry e;
  e.kind = EntryKind::Rotation;
  e.seq = seq;
  e.prev = prevDigest;
  e.primaryPublic = primaryPublic;
  e.encryptPublic = encryptPublic;
  sign(e, signer);
  if (e.bytes.size() != kRotationSize)
    throw std::logic_error("rotation entry of the wrong size");
  return e;
}

std::optional<LogEntry> parseEntry(const Bytes &bytes) {
  try {
    WireReader r(bytes);
    Bytes magic = take(r, 4);
    if (std::memcmp(magic.data(), kEntryMagic, 4) != 0 || r.u8() != kFormatVersion)
      return std::nullopt;
    LogEntry e;
    uint8_t kind = r.u8();
    if (kind == static_cast<uint8_t>(EntryKind::Genesis)) {
      // The kind fixes the exact size, so missing or extra bytes are refused before the fields are
      // read.
      if (bytes.size() != kGenesisSize)
        return std::nullopt;
      e.kind = EntryKind::Genesis;
    } else if (kind == static_cast<uint8_t>(EntryKind::Rotation)) {
      if (bytes.size() != kRotationSize)
        return std::nullopt;
      e.kind = EntryKind::Rotation;
    } else {
      return std::nullopt;
    }
    e.seq = r.u64();
    e.prev = take(r, kDigestSize);
    if (e.kind == EntryKind::Genesis) {
      e.nonce = take(r, kNonceSize);
      e.primaryPublic = take(r, 32);
      e.recoveryPublic = take(r, 32);
      e.encryptPublic = take(r, 32);
    } else {
      e.primaryPublic = take(r, 32);
      e.encryptPublic = take(r, 32);
    }
    e.signature = take(r, crypto::kSignatureSize);
    if (!r.atEnd())
      return std::nullopt;
    // The input is kept as it came, not serialized anew, so digest and signature are checked over
    // the very bytes that were stored.
    e.bytes = bytes;
    return e;
  } catch (const WireError &) {
    return std::nullopt;
  }
}

Bytes serializeLog(const std::vector<LogEntry> &entries) {
  WireWriter w;
  w.raw(kLogMagic, 4);
  w.u8(kFormatVersion);
  w.u32(static_cast<uint32_t>(entries.size()));
  for (const auto &e : entries) {
    w.u32(static_cast<uint32_t>(e.bytes.size()));
    put(w, e.bytes);
  }
  return w.take();
}

std::optional<std::vector<LogEntry>> parseLog(const Bytes &bytes) {
  try {
    WireReader r(bytes);
    Bytes magic = take(r, 4);
    if (std::memcmp(magic.data(), kLogMagic, 4) != 0 || r.u8() != kFormatVersion)
      return std::nullopt;
    uint32_t count = r.u32();
    // Tested before memory is reserved for count entries. A rotation is the smallest entry and
    // takes 4 + 174 = 178 bytes with its length, so 1000 remaining bytes can hold 5 at most, and a
    // larger count is refused.
    if (count == 0 || count > kMaxEntries || count > r.remaining() / (4 + kRotationSize))
      return std::nullopt;
    std::vector<LogEntry> entries;
    entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t len = r.u32();
      // A genesis entry is the largest kind, so a longer length is refused before anything is
      // copied.
      if (len > kGenesisSize)
        return std::nullopt;
      auto e = parseEntry(take(r, len));
      if (!e)
        return std::nullopt;
      entries.push_back(std::move(*e));
    }
    if (!r.atEnd())
      return std::nullopt;
    return entries;
  } catch (const WireError &) {
    return std::nullopt;
  }
}

// Covers the signature as well as the body, so the next entry's link fixes both.
Bytes entryDigest(const LogEntry &entry) {
  return crypto::sha256(entry.bytes);
}

std::string entryCid(const LogEntry &entry) {
  return crypto::toHex(entryDigest(entry));
}

Bytes makeVlad(const Bytes &nonce, const Bytes &genesisDigest) {
  Bytes v;
  v.reserve(kVladSize);
  v.push_back(kVladVersion);
  v.insert(v.end(), nonce.begin(), nonce.end());
  v.insert(v.end(), genesisDigest.begin(), genesisDigest.end());
  return v;
}

std::optional<VladParts> parseVlad(const Bytes &vlad) {
  // The exact size makes the ranges below valid and leaves precisely the digest after the nonce.
  if (vlad.size() != kVladSize || vlad[0] != kVladVersion)
    return std::nullopt;
  VladParts p;
  p.nonce.assign(vlad.begin() + 1, vlad.begin() + 1 + kNonceSize);
  p.genesisDigest.assign(vlad.begin() + 1 + kNonceSize, vlad.end());
  return p;
}

// Stops at the first failed check and, when why is given, stores that reason; verifyChain passes
// none.
bool verifyNext(const LogEntry &head, const LogEntry &entry, std::string *why) {
  auto refuse = [&](const char *reason) {
    if (why)
      *why = reason;
    return false;
  };
  if (entry.kind != EntryKind::Rotation)
    return refuse("the entry is not a rotation entry");
  // At the largest number head.seq + 1 would wrap to 0, and an entry numbered 0 would seem to
  // follow.
  if (head.seq == UINT64_MAX || entry.seq != head.seq + 1)
    return refuse("the entry does not follow the head of the log (wrong sequence number)");
  if (!crypto::constantTimeEqual(entry.prev, entryDigest(head)))
    return refuse("the entry does not follow the head of the log (stale or foreign entry)");
  // Checked with the head's key, not the entry's own: otherwise anyone could append an entry
  // signed by a key it names itself.
  if (!crypto::ed25519Verify(head.primaryPublic, signedMessage(entry.bytes), entry.signature))
    return refuse("the entry is not signed by the current primary key");
  return true;
}

bool verifyChain(const Bytes &vlad, const std::vector<LogEntry> &entries) {
  auto parts = parseVlad(vlad);
  if (!parts || entries.empty())
    return false;
  const LogEntry &g = entries.front();
  if (g.kind != EntryKind::Genesis || g.seq != 0 || g.prev != Bytes(kDigestSize, 0))
    return false;
  // Ties the log to this VLAD. The signature check below cannot do that, as a genesis entry is
  // signed by the key it names itself.
  if (g.nonce != parts->nonce || !crypto::constantTimeEqual(entryDigest(g), parts->genesisDigest))
    return false;
  if (!crypto::ed25519Verify(g.primaryPublic, signedMessage(g.bytes), g.signature))
    return false;
  // Each entry is checked against the one before it, so the numbers run 0, 1, 2 without gaps, and
  // a second genesis entry is refused by its kind.
  for (size_t i = 1; i < entries.size(); ++i)
    if (!verifyNext(entries[i - 1], entries[i]))
      return false;
  return true;
}

} // namespace core::identity
