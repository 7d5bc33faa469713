// An identity folder's provenance log as the core keeps it: "log/vlad.bin" (the VLAD bytes)
// and "log/plog.bin" (the serialized signed log). The core never reads or writes "keys" or
// "fill": the secrets it makes are handed to the caller, who stores them.
#pragma once

#include "identity/Plog.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace core::identity {

// A refused request or a damaged identity; the text is meant for the user.
class IdentityError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct PublicIdentity {
  std::string vladHex;  // lower-case
  Bytes logBytes;       // the whole serialized signed log: what gets published
  Bytes primaryPublic;  // Ed25519, named by the head of the log
  Bytes encryptPublic;  // X25519, named by the head of the log
  std::string logId;    // logIdForVlad(vladHex)
  uint64_t headSeq = 0; // seq of the last entry
  Bytes vlad;
  Bytes recoveryPublic; // named by the genesis entry
  std::string headCid;
  std::vector<LogEntry> entries;
};

struct GeneratedSecrets {
  Bytes primary;  // Ed25519 secret, 32 bytes
  Bytes recovery; // Ed25519 secret, 32 bytes
  Bytes encrypt;  // X25519 secret, 32 bytes
};

struct PreparedRotation {
  Bytes entry;
  uint64_t seq = 0;
  Bytes newPrimarySecret;
  Bytes newEncryptSecret;
};

std::string logFolder(const std::string &folder); // folder + "/log"
std::string vladFile(const std::string &folder);  // folder + "/log/vlad.bin"
std::string plogFile(const std::string &folder);  // folder + "/log/plog.bin"

// nullopt when the folder holds no identity (no "log/vlad.bin"). Kept in memory per folder once
// verified, and read again when either file changed (one stat each). Throws IdentityError with a
// clear text for an empty folder path and for a VLAD or log file that is damaged, truncated,
// missing next to the VLAD or does not verify.
std::optional<PublicIdentity> loadIdentity(const std::string &folder);
// As loadIdentity, but a folder without an identity is an IdentityError too.
PublicIdentity requireIdentity(const std::string &folder);

// The log verified against the VLAD, or nullopt when it does not belong to the VLAD, any entry
// fails verification, or either input is malformed. Never throws.
std::optional<PublicIdentity> verifyLog(const std::string &vladHex, const Bytes &logBytes);

// The log id of a VLAD: the content id of its genesis entry (lower-case hex of the digest the
// VLAD carries). Empty for a malformed VLAD. Accepts hex of either case.
std::string logIdForVlad(const std::string &vladHex);
std::optional<Bytes> parseVladHex(const std::string &vladHex);

// Whether a secret is the identity's current primary (Ed25519) or encryption (X25519) secret.
// Never throw; a secret of the wrong length is simply not it.
bool isCurrentPrimary(const PublicIdentity &id, const Bytes &primarySecret);
bool isCurrentEncrypt(const PublicIdentity &id, const Bytes &encryptSecret);
// Throws IdentityError: "the primary secret must be 32 bytes, not N" or "the primary secret is
// not this identity's current primary key".
void requireCurrentPrimary(const PublicIdentity &id, const Bytes &primarySecret);
// Throws IdentityError "the <what> must be 32 bytes, not N".
void requireSecretSize(const Bytes &secret, const char *what);

// Creates the identity: new secrets, the genesis entry, "log/plog.bin" and then
// "log/vlad.bin". Refuses a folder that already holds one. Nothing is left behind on failure.
PublicIdentity generateIdentity(const std::string &folder, GeneratedSecrets &secrets);
// New secrets and the rotation entry naming them, signed by the current primary. Writes nothing.
PreparedRotation prepareRotation(const std::string &folder, const Bytes &currentPrimarySecret);
// Appends a prepared entry after checking it follows the head and is signed by the current
// primary. On any failure the log file is left byte-identical.
PublicIdentity commitRotation(const std::string &folder, const Bytes &entry, uint64_t seq);

} // namespace core::identity
