/*
 * Loads, creates and rotates the identity kept in a folder's VLAD and log files. Every path that
 * yields a PublicIdentity goes through fromEntries, which verifies the whole chain before it fills
 * in a field. Loaded identities are kept in g_known and served again while the file stamps match;
 * generateIdentity and commitRotation write under writeLock and then drop the kept copy. A
 * rotation takes two calls: prepareRotation makes the secrets and a signed entry without writing,
 * and commitRotation checks that entry against the head found at that later moment.
 */
#include "identity/IdentityStore.h"

#include "crypto/Crypto.h"
#include "util/Files.h"

#include <map>
#include <mutex>
#include <set>

namespace core::identity {

namespace crypto = core::crypto;
namespace files = core::files;

namespace {

// Writers of one process take turns, so two commits can never both pass the head check.
std::mutex &writeLock() {
  // Not recursive, so no function called with it held may take it again; loadIdentity does not,
  // which lets commitRotation call it. It is taken before g_knownMutex, never after it.
  static std::mutex m;
  return m;
}

std::optional<PublicIdentity> fromEntries(const Bytes &vlad, std::vector<LogEntry> entries, Bytes logBytes) {
  // Also refuses an empty list and a malformed VLAD, so the uses of back(), front() and parseVlad
  // below need no checks of their own.
  if (!verifyChain(vlad, entries))
    return std::nullopt;
  PublicIdentity id;
  id.vlad = vlad;
  id.vladHex = crypto::toHex(vlad);
  id.logBytes = std::move(logBytes);
  // Taken from the VLAD, so the log id stays the same through every rotation, while headCid
  // changes with each one.
  id.logId = crypto::toHex(parseVlad(vlad)->genesisDigest);
  const LogEntry &head = entries.back();
  id.primaryPublic = head.primaryPublic;
  id.encryptPublic = head.encryptPublic;
  // Rotation entries carry no recovery key, so it has to come from the genesis entry; the head
  // would give an empty one after the first rotation.
  id.recoveryPublic = entries.front().recoveryPublic;
  id.headSeq = head.seq;
  id.headCid = entryCid(head);
  // Moved last, because head refers to an element of this vector.
  id.entries = std::move(entries);
  return id;
}

void requireFolder(const std::string &folder) {
  if (folder.empty())
    throw IdentityError("no identity folder given");
}

// A write killed half-way leaves its temporary behind; the first use of a folder in a process
// removes those of earlier processes from the folders the core writes.
void cleanFolderOnce(const std::string &folder) {
  static std::mutex mutex;
  // Never freed, so it stays usable for calls that run while the process is shutting down.
  static auto *done = new std::set<std::string>();
  {
    std::lock_guard lock(mutex);
    // The folder is marked before the cleanup, which runs outside the lock so that slow file work
    // does not hold up other folders. The path is compared as given: two spellings of one folder
    // count as two.
    if (!done->insert(folder).second)
      return;
  }
  for (const char *sub : {"log", "net", "resolved"})
    files::removeStaleTemporaries(files::join(folder, sub));
}

// The identities read so far, by folder, with the stamps their two files had before they were
// read: a call finds its folder's identity here when neither file changed since (two stats),
// and reads and verifies them again otherwise. Only verified identities are kept.
struct Known {
  files::Stamp vlad, plog;
  PublicIdentity id;
};
// Guards g_known. Held just for a lookup, a store or an erase, not while files are read or
// verified.
std::mutex g_knownMutex;
std::map<std::string, Known> g_known;

void forget(const std::string &folder) {
  std::lock_guard lock(g_knownMutex);
  g_known.erase(folder);
}

} // namespace

std::string logFolder(const std::string &folder) {
  return files::join(folder, "log");
}
std::string vladFile(const std::string &folder) {
  return files::join(logFolder(folder), "vlad.bin");
}
std::string plogFile(const std::string &folder) {
  return files::join(logFolder(folder), "plog.bin");
}

std::optional<PublicIdentity> loadIdentity(const std::string &folder) {
  requireFolder(folder);
  cleanFolderOnce(folder);
  // Stamped before the read: a file replaced while it is read leaves a stamp that no longer
  // matches, so the next call reads it again.
  const files::Stamp vladStamp = files::stampOf(vladFile(folder));
  // Without a VLAD there is no identity to look up, so the second stat is skipped.
  const files::Stamp plogStamp = vladStamp.present ? files::stampOf(plogFile(folder)) : files::Stamp{};
  if (vladStamp.present && plogStamp.present) {
    std::lock_guard lock(g_knownMutex);
    auto it = g_known.find(folder);
    // Both stamps must match, since a rotation replaces only the log file. The identity is copied
    // out under the lock, so a later forget cannot affect the caller's copy.
    if (it != g_known.end() && it->second.vlad == vladStamp && it->second.plog == plogStamp)
      return it->second.id;
  }
  std::optional<Bytes> vlad;
  std::optional<Bytes> log;
  try {
    vlad = files::readFile(vladFile(folder));
    // The one case answered with nullopt; unreadable or damaged files throw instead. Forgetting
    // the folder drops what was kept of an identity whose files have since been removed.
    if (!vlad) {
      forget(folder);
      return std::nullopt;
    }
    log = files::readFile(plogFile(folder));
  } catch (const files::FileError &e) {
    throw IdentityError(std::string("cannot read the identity's log: ") + e.what());
  }
  if (!parseVlad(*vlad))
    throw IdentityError("the identity's VLAD file is damaged: " + vladFile(folder));
  if (!log)
    throw IdentityError("the identity's log file is missing: " + plogFile(folder));
  auto entries = parseLog(*log);
  if (!entries)
    throw IdentityError("the identity's log file is damaged or truncated: " + plogFile(folder));
  auto id = fromEntries(*vlad, std::move(*entries), std::move(*log));
  if (!id)
    throw IdentityError("the identity's log does not verify against its VLAD: " + plogFile(folder));
  // The stamps from before the read are the ones stored. When either was absent or is not settled,
  // the identity is still returned but not kept, so the next call reads the files again.
  if (vladStamp.present && plogStamp.present && files::settled(vladStamp) && files::settled(plogStamp)) {
    std::lock_guard lock(g_knownMutex);
    g_known[folder] = Known{vladStamp, plogStamp, *id};
  }
  return id;
}

PublicIdentity requireIdentity(const std::string &folder) {
  auto id = loadIdentity(folder);
  if (!id)
    throw IdentityError("no identity in " + folder);
  return std::move(*id);
}

// Applies the same parsing and chain checks as loadIdentity to bytes given by the caller, with no
// folder and no kept copy involved. Failures inside the crypto calls become nullopt too.
std::optional<PublicIdentity> verifyLog(const std::string &vladHex, const Bytes &logBytes) {
  try {
    auto vlad = parseVladHex(vladHex);
    if (!vlad)
      return std::nullopt;
    auto entries = parseLog(logBytes);
    if (!entries)
      return std::nullopt;
    return fromEntries(*vlad, std::move(*entries), logBytes);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::optional<Bytes> parseVladHex(const std::string &vladHex) {
  auto vlad = crypto::fromHex(vladHex);
  if (!vlad || !parseVlad(*vlad))
    return std::nullopt;
  return vlad;
}

std::string logIdForVlad(const std::string &vladHex) {
  auto vlad = parseVladHex(vladHex);
  if (!vlad)
    return {};
  // Parsing again cannot fail, because parseVladHex has already accepted these bytes.
  return crypto::toHex(parseVlad(*vlad)->genesisDigest);
}

bool isCurrentPrimary(const PublicIdentity &id, const Bytes &primarySecret) {
  if (primarySecret.size() != crypto::kSecretSize)
    return false;
  try {
    // The identity holds no secrets, so the public key is derived from the given one and compared
    // with the key the head names. A primary from before the last rotation therefore gives false.
    return crypto::constantTimeEqual(crypto::ed25519PublicFromSecret(primarySecret), id.primaryPublic);
  } catch (const crypto::CryptoError &) {
    return false;
  }
}

bool isCurrentEncrypt(const PublicIdentity &id, const Bytes &encryptSecret) {
  if (encryptSecret.size() != crypto::kSecretSize)
    return false;
  try {
    return crypto::constantTimeEqual(crypto::x25519PublicFromSecret(encryptSecret), id.encryptPublic);
  } catch (const crypto::CryptoError &) {
    return false;
  }
}

void requireSecretSize(const Bytes &secret, const char *what) {
  if (secret.size() != crypto::kSecretSize)
    throw IdentityError(std::string("the ") + what + " must be 32 bytes, not " +
                        std::to_string(secret.size()));
}

void requireCurrentPrimary(const PublicIdentity &id, const Bytes &primarySecret) {
  // Tested first so that a wrong length gets its own message; isCurrentPrimary would answer just
  // false for it.
  requireSecretSize(primarySecret, "primary secret");
  if (!isCurrentPrimary(id, primarySecret))
    throw IdentityError("the primary secret is not this identity's current primary key");
}

PublicIdentity generateIdentity(const std::string &folder, GeneratedSecrets &secrets) {
  requireFolder(folder);
  // Held from the existence check to the last write, so two threads cannot both find the folder
  // free and replace each other's files.
  std::lock_guard lock(writeLock());
  // Any VLAD file, even a damaged one, marks the folder as taken: never overwrite an identity.
  if (files::exists(vladFile(folder)))
    throw IdentityError("the folder already holds an identity: " + folder);

  GeneratedSecrets s{crypto::randomBytes(32), crypto::randomBytes(32), crypto::randomBytes(32)};
  Bytes nonce = crypto::randomBytes(kNonceSize);
  // The primary goes in as a secret because it signs the entry; for the other two only the public
  // halves are needed.
  LogEntry genesis = makeGenesis(nonce, s.primary, crypto::ed25519PublicFromSecret(s.recovery),
                                 crypto::x25519PublicFromSecret(s.encrypt));
  // Made after the genesis entry because it carries that entry's digest, signature included. The
  // nonce goes into both, and verifyChain compares them.
  Bytes vlad = makeVlad(nonce, entryDigest(genesis));
  std::vector<LogEntry> entries{genesis};
  Bytes log = serializeLog(entries);

  // The log first: the VLAD file is what marks the folder as holding an identity, so a crash
  // between the two writes leaves no half identity behind.
  try {
    files::writeFileAtomically(plogFile(folder), log);
    try {
      files::writeFileAtomically(vladFile(folder), vlad);
    } catch (...) {
      // The log was written but its VLAD was not, so the log is taken away again before the error
      // goes on to the outer handler.
      files::removeFile(plogFile(folder));
      throw;
    }
  } catch (const files::FileError &e) {
    throw IdentityError(std::string("cannot write the identity's log: ") + e.what());
  }
  forget(folder);
  auto id = fromEntries(vlad, std::move(entries), std::move(log));
  if (!id)
    throw std::logic_error("a freshly made log does not verify");
  // Handed over only once everything is written and verified, so the caller's object is untouched
  // when this function throws.
  secrets = std::move(s);
  return std::move(*id);
}

PreparedRotation prepareRotation(const std::string &folder, const Bytes &currentPrimarySecret) {
  requireSecretSize(currentPrimarySecret, "primary secret");
  PublicIdentity id = requireIdentity(folder);
  requireCurrentPrimary(id, currentPrimarySecret);
  PreparedRotation p;
  p.newPrimarySecret = crypto::randomBytes(32);
  p.newEncryptSecret = crypto::randomBytes(32);
  const LogEntry &head = id.entries.back();
  // One more would wrap round to 0. Otherwise the new entry takes the next number: a head at 4
  // gives an entry at 5.
  if (head.seq == UINT64_MAX)
    throw IdentityError("the identity's log is full");
  // Signed with the current primary, not the new one, since verifyNext checks the signature
  // against the key the head names.
  LogEntry e =
      makeRotation(head.seq + 1, entryDigest(head), crypto::ed25519PublicFromSecret(p.newPrimarySecret),
                   crypto::x25519PublicFromSecret(p.newEncryptSecret), currentPrimarySecret);
  p.entry = e.bytes;
  p.seq = e.seq;
  return p;
}

PublicIdentity commitRotation(const std::string &folder, const Bytes &entryBytes, uint64_t seq) {
  // Taken before the load, so the head checked below is still the head when the log is written.
  std::lock_guard lock(writeLock());
  PublicIdentity id = requireIdentity(folder);
  auto entry = parseEntry(entryBytes);
  if (!entry)
    throw IdentityError("the rotation entry is malformed");
  if (entry->seq != seq)
    throw IdentityError("the sequence number " + std::to_string(seq) + " does not match the entry's " +
                        std::to_string(entry->seq));
  std::string why;
  // Suppose two entries were prepared on a head at seq 3, both numbered 4. Once the first is
  // committed the head is at 4, so the second is refused: 4 is not 4 + 1.
  if (!verifyNext(id.entries.back(), *entry, &why))
    throw IdentityError("cannot commit the rotation: " + why);
  std::vector<LogEntry> entries = id.entries;
  entries.push_back(std::move(*entry));
  Bytes log = serializeLog(entries);
  // The whole new chain is verified in memory before the file is touched. The log is passed as a
  // copy because the write below still needs it.
  auto next = fromEntries(id.vlad, std::move(entries), log);
  if (!next)
    throw IdentityError("cannot commit the rotation: the new log does not verify");
  try {
    // The VLAD depends on the genesis entry alone, so a rotation leaves its file as it is.
    files::writeFileAtomically(plogFile(folder), log);
  } catch (const files::FileError &e) {
    // Dropped after a failed write as well, so the next load goes by what the disk really holds.
    forget(folder);
    throw IdentityError(std::string("cannot write the identity's log: ") + e.what());
  }
  forget(folder);
  return std::move(*next);
}

} // namespace core::identity
