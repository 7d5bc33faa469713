// What our nodes agree on: the private network id, the value types with their lifetimes, the
// keys derived from a VLAD and the layout of the three records we store in the DHT. Header only,
// so that tests can build records (and tampered ones) the way the core does.
//
// Every record is a byte string in the value layout of bridge/Wire.h, starting with a version
// byte. Keys are SHA-1 InfoHashes of a label and the lower-case VLAD hex.
#pragma once

#include "bridge/Wire.h"

#include <opendht/infohash.h>
#include <opendht/value.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace core::net {

using platform::bridge::Bytes;
using platform::bridge::WireReader;
using platform::bridge::WireWriter;

// "TMK1": nodes of another network id ignore us and we ignore them.
inline constexpr uint32_t kNetworkId = 0x544D4B31;

// The built-in bootstrap peer: a full peer on this machine (the headless peer's default).
inline constexpr const char *kDefaultBootstrap = "/ip4/127.0.0.1/udp/1984";
inline constexpr uint16_t kDefaultPeerPort = 1984;

inline constexpr dht::ValueType::Id kIdentityType = 0x7401;
inline constexpr dht::ValueType::Id kMailboxType = 0x7402;
inline constexpr dht::ValueType::Id kFullPeerType = 0x7403;
inline constexpr dht::ValueType::Id kPresenceType = 0x7404;
// What a sender's node puts in place of its own copy of a mailbox item it takes back (see
// DhtNode::withdraw). No node of ours stores one sent to it, and no mailbox read matches one.
inline constexpr dht::ValueType::Id kWithdrawnType = 0x7405;

inline constexpr std::chrono::hours kIdentityLifetime{24 * 7};
inline constexpr std::chrono::hours kMailboxLifetime{24 * 7};
inline constexpr std::chrono::minutes kFullPeerLifetime{10};
inline constexpr std::chrono::minutes kWithdrawnLifetime{1};
// A presence record lives 5 minutes on the storing nodes and is re-signed every 2, so it is gone
// a few minutes after its owner's process is. Tests shorten both with
// AMBREL_CORE_PRESENCE_SECONDS=<lifetime> (the refresh is then a third of it).
inline std::chrono::seconds presenceLifetime() {
  static const std::chrono::seconds lifetime = [] {
    const char *v = std::getenv("AMBREL_CORE_PRESENCE_SECONDS");
    long n = v ? std::strtol(v, nullptr, 10) : 0;
    return std::chrono::seconds(n >= 3 && n <= 300 ? n : 300);
  }();
  return lifetime;
}
inline std::chrono::seconds presenceRefresh() {
  return presenceLifetime() * 2 / 5;
}

// OpenDHT refuses values above dht::MAX_VALUE_SIZE (64 KiB); what we put stays below that with
// room for the value's own framing.
inline constexpr size_t kMaxRecordBytes = 60 * 1024;

inline constexpr uint8_t kRecordVersion = 1;

// The user type of a mailbox item says which copy it is. A sender puts its items with its own
// mark (sendersMarkNow), which is also how its own node keeps them, and how a node that knows
// none of our types (OpenDHT as shipped) keeps them; a storing node of ours that accepts an item
// keeps it with the storing nodes' mark (storedMarkOf). A drain takes every copy; only the full
// peer's listen, which hears a sender's node at once, waits for a copy our storing nodes accepted.
//
// Older senders' marks name one of kMailboxParts parts of the mailbox, from the value id
// ("tallowmark/stored/0" … "/63", "tallowmark/unconfirmed/0" … "/63"), so that a large mailbox can
// be read a part at a time: one answer of OpenDHT carries every value it matches, and an answer of
// megabytes does not make it through UDP. Earlier ones put "tallowmark/unconfirmed" without a
// part, and the oldest no user type at all.
//
// Senders of today name the hour of the put instead of a part ("tallowmark/unconfirmed/t<hour>",
// the hour counted in Unix seconds / kSlotSeconds), and our storing nodes keep the hour in their
// mark ("tallowmark/stored/t<hour>"): a check asks for the hours since its last read alone, which
// any node filters, so what it fetches is what can be new. Older marks are read by the whole read.
inline constexpr int64_t kSlotSeconds = 3600;
inline constexpr const char *kUnconfirmedMark = "tallowmark/unconfirmed";
inline constexpr const char *kStoredMarkPrefix = "tallowmark/stored/";
inline constexpr unsigned kMailboxParts = 64;
inline std::string storedMark(unsigned part) {
  return kStoredMarkPrefix + std::to_string(part);
}
inline std::string storedMarkFor(uint64_t valueId) {
  return storedMark(static_cast<unsigned>(valueId % kMailboxParts));
}
inline std::string unconfirmedMark(unsigned part) {
  return std::string(kUnconfirmedMark) + "/" + std::to_string(part);
}
inline int64_t slotOf(int64_t unixSeconds) {
  return unixSeconds / kSlotSeconds;
}
inline int64_t unixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
inline std::string unconfirmedSlotMark(int64_t slot) {
  return std::string(kUnconfirmedMark) + "/t" + std::to_string(slot);
}
inline std::string storedSlotMark(int64_t slot) {
  return kStoredMarkPrefix + ("t" + std::to_string(slot));
}
// The mark a sender puts an item with now.
inline std::string sendersMarkNow() {
  return unconfirmedSlotMark(slotOf(unixSecondsNow()));
}
// Our storing nodes' mark for a copy put with this user type: the sender's hour kept, else the
// part of its id.
inline std::string storedMarkOf(const std::string &userType, uint64_t valueId) {
  const std::string prefix = std::string(kUnconfirmedMark) + "/t";
  const size_t digits = userType.size() - std::min(userType.size(), prefix.size());
  if (userType.rfind(prefix, 0) == 0 && digits > 0 && digits <= 12 &&
      userType.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
    return kStoredMarkPrefix + userType.substr(prefix.size() - 1);
  return storedMarkFor(valueId);
}
inline bool isStoredMark(const std::string &userType) {
  return userType.rfind(kStoredMarkPrefix, 0) == 0;
}
// Whether the copy is as a sender put it (and so maybe only its own node's).
inline bool isSendersCopy(const std::string &userType) {
  return userType.rfind(kUnconfirmedMark, 0) == 0;
}

// What one of our nodes keeps: per mailbox key (AMBREL_CORE_MAILBOX_ITEMS, 1 to 100,000, sets
// another for tests), per node, and OpenDHT's store size, which holds the node's quota of items
// at their largest common size (a 1 KB text seals to about 1.2 KB) with room for the rest.
inline constexpr size_t kMailboxItemsPerKeyDefault = 20000;
inline constexpr size_t kMailboxItemsPerNode = 200000;
inline constexpr size_t kNodeStoreBytes = size_t{512} * 1024 * 1024;
inline size_t mailboxItemsPerKey() {
  static const size_t items = [] {
    const char *v = std::getenv("AMBREL_CORE_MAILBOX_ITEMS");
    long n = v ? std::strtol(v, nullptr, 10) : 0;
    return n >= 1 && n <= 100000 ? static_cast<size_t>(n) : kMailboxItemsPerKeyDefault;
  }();
  return items;
}

inline dht::InfoHash identityKey(const std::string &vladHex) {
  return dht::InfoHash::get("tallowmark/identity/v1/" + vladHex);
}
inline dht::InfoHash mailboxKey(const std::string &vladHex) {
  return dht::InfoHash::get("tallowmark/mailbox/v1/" + vladHex);
}
inline dht::InfoHash fullPeerKey(const std::string &vladHex) {
  return dht::InfoHash::get("tallowmark/fullpeer/v1/" + vladHex);
}

inline dht::InfoHash presenceKey(const std::string &vladHex) {
  return dht::InfoHash::get("tallowmark/presence/v1/" + vladHex);
}

// A fixed value id per VLAD and record kind, so a newer record replaces the older one where
// the storing node's edit policy agrees.
inline dht::Value::Id fixedValueId(const dht::InfoHash &key) {
  dht::Value::Id id = 0;
  for (size_t i = 0; i < sizeof(id); ++i)
    id = (id << 8) | key[i];
  return id ? id : 1;
}

// The record in data, its fields taken in order by read(reader, record); none when the bytes
// end early, run on or do not parse, or (versioned) start with another version byte.
template <typename Record, typename Read>
std::optional<Record> readRecord(const Bytes &data, bool versioned, Read read) {
  try {
    WireReader r(data);
    if (versioned && r.u8() != kRecordVersion)
      return std::nullopt;
    Record rec;
    read(r, rec);
    r.expectEnd();
    return rec;
  } catch (const platform::bridge::WireError &) {
    return std::nullopt;
  }
}

// ---- identity record: the signed log under identityKey(vlad) --------------------------------

struct IdentityRecord {
  std::string vladHex;
  Bytes logBytes;
};

inline Bytes encodeIdentityRecord(const IdentityRecord &r) {
  WireWriter w;
  w.u8(kRecordVersion);
  w.text(r.vladHex);
  w.bytes(r.logBytes);
  return w.take();
}

inline std::optional<IdentityRecord> decodeIdentityRecord(const Bytes &data) {
  return readRecord<IdentityRecord>(data, true, [](WireReader &r, IdentityRecord &rec) {
    rec.vladHex = r.text();
    rec.logBytes = r.bytes();
  });
}

// ---- mailbox item: one sealed message under mailboxKey(recipient) ---------------------------
//
// The header (version, recipient, content type, ephemeral key, nonce) travels in the clear and
// is the AEAD's associated data; the sealed part holds the sender and the signed body.

struct MailboxEnvelope {
  std::string recipientVlad;
  std::string contentType;
  Bytes ephemeralPublic; // X25519, 32 bytes
  Bytes nonce;           // 12 bytes
  Bytes sealed;          // AES-256-GCM ciphertext and tag
};

inline Bytes encodeEnvelopeHeader(const MailboxEnvelope &e) {
  WireWriter w;
  w.u8(kRecordVersion);
  w.text(e.recipientVlad);
  w.text(e.contentType);
  w.bytes(e.ephemeralPublic);
  w.bytes(e.nonce);
  return w.take();
}

inline Bytes encodeEnvelope(const MailboxEnvelope &e) {
  Bytes out = encodeEnvelopeHeader(e);
  WireWriter w;
  w.bytes(e.sealed);
  out.insert(out.end(), w.data().begin(), w.data().end());
  return out;
}

inline std::optional<MailboxEnvelope> decodeEnvelope(const Bytes &data) {
  return readRecord<MailboxEnvelope>(data, true, [](WireReader &r, MailboxEnvelope &rec) {
    rec.recipientVlad = r.text();
    rec.contentType = r.text();
    rec.ephemeralPublic = r.bytes();
    rec.nonce = r.bytes();
    rec.sealed = r.bytes();
  });
}

// The sealed plaintext: who sent it, when, a random message id, the body and the sender's
// signature over all of it (see messageSigningInput).
struct SealedContent {
  std::string senderVlad;
  uint64_t sentAtMs = 0;
  Bytes messageId; // 16 random bytes
  std::string body;
  Bytes signature; // Ed25519, 64 bytes
};

inline Bytes encodeSealedContent(const SealedContent &c) {
  WireWriter w;
  w.text(c.senderVlad);
  w.u64(c.sentAtMs);
  w.bytes(c.messageId);
  w.text(c.body);
  w.bytes(c.signature);
  return w.take();
}

inline std::optional<SealedContent> decodeSealedContent(const Bytes &data) {
  return readRecord<SealedContent>(data, false, [](WireReader &r, SealedContent &rec) {
    rec.senderVlad = r.text();
    rec.sentAtMs = r.u64();
    rec.messageId = r.bytes();
    rec.body = r.text();
    rec.signature = r.bytes();
  });
}

inline Bytes messageSigningInput(const SealedContent &c, const std::string &recipientVlad,
                                 const std::string &contentType) {
  WireWriter w;
  w.text("tallowmark/message/v1");
  w.text(c.senderVlad);
  w.text(recipientVlad);
  w.text(contentType);
  w.u64(c.sentAtMs);
  w.bytes(c.messageId);
  w.text(c.body);
  return w.take();
}

// ---- full-peer record: "this identity runs a full peer", under fullPeerKey(vlad) ------------
//
// Carries the identity's log so a reader can check the signature without a second lookup.

struct FullPeerRecord {
  std::string vladHex;
  Bytes logBytes;
  std::string nodeId;
  uint64_t issuedAtMs = 0;
  Bytes signature; // by the identity's current primary key
};

inline Bytes fullPeerSigningInput(const FullPeerRecord &r) {
  WireWriter w;
  w.text("tallowmark/fullpeer/v1");
  w.text(r.vladHex);
  w.bytes(r.logBytes);
  w.text(r.nodeId);
  w.u64(r.issuedAtMs);
  return w.take();
}

inline Bytes encodeFullPeerRecord(const FullPeerRecord &r) {
  WireWriter w;
  w.u8(kRecordVersion);
  w.text(r.vladHex);
  w.bytes(r.logBytes);
  w.text(r.nodeId);
  w.u64(r.issuedAtMs);
  w.bytes(r.signature);
  return w.take();
}

inline std::optional<FullPeerRecord> decodeFullPeerRecord(const Bytes &data) {
  return readRecord<FullPeerRecord>(data, true, [](WireReader &r, FullPeerRecord &rec) {
    rec.vladHex = r.text();
    rec.logBytes = r.bytes();
    rec.nodeId = r.text();
    rec.issuedAtMs = r.u64();
    rec.signature = r.bytes();
  });
}

// ---- presence record: "connected now" under presenceKey(vlad) ------------------------------
//
// Signed by the identity's current primary key over the VLAD and the time it was made; a reader
// checks the signature against the identity it resolved and takes only a fresh record, so an
// old record replayed by somebody else shows nobody online for long.

struct PresenceRecord {
  std::string vladHex;
  uint64_t issuedAtMs = 0;
  Bytes signature;
};

inline Bytes presenceSigningInput(const PresenceRecord &r) {
  WireWriter w;
  w.text("tallowmark/presence/v1");
  w.text(r.vladHex);
  w.u64(r.issuedAtMs);
  return w.take();
}

inline Bytes encodePresenceRecord(const PresenceRecord &r) {
  WireWriter w;
  w.u8(kRecordVersion);
  w.text(r.vladHex);
  w.u64(r.issuedAtMs);
  w.bytes(r.signature);
  return w.take();
}

inline std::optional<PresenceRecord> decodePresenceRecord(const Bytes &data) {
  return readRecord<PresenceRecord>(data, true, [](WireReader &r, PresenceRecord &rec) {
    rec.vladHex = r.text();
    rec.issuedAtMs = r.u64();
    rec.signature = r.bytes();
  });
}

} // namespace core::net
