// The provenance log's byte formats: entries, the serialized log and the VLAD. Layouts are
// described in core/README.md; every integer is little-endian.
#pragma once

#include "bridge/Wire.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core::identity {

using Bytes = platform::bridge::Bytes;

inline constexpr char kEntryLabel[] = "tallowmark-plog-entry-v1";
inline constexpr size_t kNonceSize = 16;
inline constexpr size_t kDigestSize = 32;
inline constexpr uint8_t kVladVersion = 1;
inline constexpr size_t kVladSize = 1 + kNonceSize + kDigestSize;
inline constexpr size_t kMaxEntries = 1u << 20;

enum class EntryKind : uint8_t { Genesis = 0, Rotation = 1 };

// One decoded entry. `bytes` is its exact serialized form (what its digest and cid cover).
struct LogEntry {
  EntryKind kind = EntryKind::Genesis;
  uint64_t seq = 0;
  Bytes prev;           // SHA-256 of the previous entry's bytes; 32 zeros in the genesis entry
  Bytes nonce;          // genesis only: the VLAD's nonce
  Bytes primaryPublic;  // Ed25519 key that signs the next entry and challenges
  Bytes recoveryPublic; // genesis only
  Bytes encryptPublic;  // X25519 key that messages are sealed to
  Bytes signature;      // by the primary named before this entry (the genesis signs itself)
  Bytes bytes;
};

// What the signature of an entry covers: the label, a 0 byte, then the entry without its
// signature.
Bytes signedMessage(const Bytes &entryBytes);

// Builds and signs an entry. `signer` is the Ed25519 secret that signs it.
LogEntry makeGenesis(const Bytes &nonce, const Bytes &primarySecret, const Bytes &recoveryPublic,
                     const Bytes &encryptPublic);
LogEntry makeRotation(uint64_t seq, const Bytes &prevDigest, const Bytes &primaryPublic,
                      const Bytes &encryptPublic, const Bytes &signer);

// Reads an entry's structure (no signature check); nullopt for anything malformed.
std::optional<LogEntry> parseEntry(const Bytes &bytes);

// Serialized log: magic, version, count, then each entry with its length.
Bytes serializeLog(const std::vector<LogEntry> &entries);
// Structure only; nullopt for anything malformed, including trailing bytes.
std::optional<std::vector<LogEntry>> parseLog(const Bytes &bytes);

Bytes entryDigest(const LogEntry &entry);
// Content id: lower-case hex of the entry's SHA-256.
std::string entryCid(const LogEntry &entry);

// VLAD bytes: version 1, the genesis nonce, the genesis entry's digest.
Bytes makeVlad(const Bytes &nonce, const Bytes &genesisDigest);
struct VladParts {
  Bytes nonce;
  Bytes genesisDigest;
};
std::optional<VladParts> parseVlad(const Bytes &vlad);

// Checks the whole chain against the VLAD: genesis matches it and signs itself, every later
// entry is a rotation with the next seq, the previous entry's digest, and a valid signature
// by the primary key in force before it. Never throws.
bool verifyChain(const Bytes &vlad, const std::vector<LogEntry> &entries);

// Checks that `entry` may follow `head` (the last entry of a verified chain); the reason in
// `why` when it may not.
bool verifyNext(const LogEntry &head, const LogEntry &entry, std::string *why = nullptr);

} // namespace core::identity
