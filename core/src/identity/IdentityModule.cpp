// The identity functions of the function table.
#include "Handler.h"
#include "Modules.h"

#include "crypto/Crypto.h"
#include "identity/IdentityStore.h"
#include "identity/LegacyKey.h"
#include "identity/SignChallenge.h"

namespace core {

namespace {

namespace crypto = core::crypto;
using namespace core::identity;

// Begins the replies of generate, commit and plogInfo, so a change to these fields or their order
// changes all three at once.
void writePlogInfo(WireWriter &w, const PublicIdentity &id) {
  w.text(id.vladHex);
  w.text(id.headCid);
  w.u32(static_cast<uint32_t>(id.entries.size()));
}

// The cid is passed in rather than worked out here, so an entry is hashed once however many rows
// it gives.
void writeEntryRow(WireWriter &w, const LogEntry &e, const std::string &cid, const char *key,
                   const Bytes &value) {
  w.u64(e.seq);
  w.text(cid);
  w.text(key);
  w.bytes(value);
  w.flag(false);
}

// One row per key an entry names, in log order.
void writeEntries(WireWriter &w, const std::vector<LogEntry> &entries) {
  size_t rows = 0;
  // The row count is written ahead of the rows, so it is summed first. The 4 and 2 must match the
  // number of writeEntryRow calls in the two branches below: a genesis entry followed by two
  // rotations gives 4 + 2 + 2 = 8 rows.
  for (const auto &e : entries)
    rows += e.kind == EntryKind::Genesis ? 4 : 2;
  w.length(rows);
  for (const auto &e : entries) {
    std::string cid = entryCid(e);
    if (e.kind == EntryKind::Genesis) {
      writeEntryRow(w, e, cid, "/vlad/nonce", e.nonce);
      writeEntryRow(w, e, cid, "/pubkey", e.primaryPublic);
      writeEntryRow(w, e, cid, "/recoverykey", e.recoveryPublic);
      writeEntryRow(w, e, cid, "/enckey", e.encryptPublic);
    } else {
      writeEntryRow(w, e, cid, "/pubkey", e.primaryPublic);
      writeEntryRow(w, e, cid, "/enckey", e.encryptPublic);
    }
  }
}

// The one argument of a call about the identity in a folder.
std::string folderArg(Call &c) {
  std::string folder = c.args.text();
  c.args.expectEnd();
  return folder;
}

// Answers whether the folder holds an identity and, when it does, what write adds of it.
void ifIdentity(Call &c, void (*write)(WireWriter &, const PublicIdentity &)) {
  // A false flag means only that there is no identity. A damaged one makes loadIdentity throw, so
  // it is never answered as absent.
  auto id = loadIdentity(folderArg(c));
  WireWriter w;
  w.flag(id.has_value());
  if (id)
    write(w, *id);
  c.reply.ok(w);
}

// The store writes only the log and the VLAD, so this reply is where the three secrets leave the
// core.
void generate(Call &c) {
  const std::string folder = folderArg(c);
  GeneratedSecrets secrets;
  PublicIdentity id = generateIdentity(folder, secrets);
  WireWriter w;
  writePlogInfo(w, id);
  w.text(id.logId);
  w.bytes(secrets.primary);
  w.bytes(secrets.recovery);
  w.bytes(secrets.encrypt);
  c.reply.ok(w);
}

// Unlike logId and plogInfo, a folder without an identity is an error here, not a false flag.
void currentKeys(Call &c) {
  PublicIdentity id = requireIdentity(folderArg(c));
  WireWriter w;
  w.bytes(id.primaryPublic);
  w.bytes(id.encryptPublic);
  c.reply.ok(w);
}

void logId(Call &c) {
  // The lambda must stay without captures, since ifIdentity takes a plain function pointer.
  ifIdentity(c, [](WireWriter &w, const PublicIdentity &id) { w.text(id.logId); });
}

void plogInfo(Call &c) {
  ifIdentity(c, writePlogInfo);
}

void readEntries(Call &c) {
  auto id = loadIdentity(folderArg(c));
  WireWriter w;
  // A verified log has at least its genesis entry, so zero rows tells the caller that the folder
  // holds no identity.
  writeEntries(w, id ? id->entries : std::vector<LogEntry>{});
  c.reply.ok(w);
}

// Changes nothing on disk. The caller keeps the entry and its seq and hands both back to commit,
// which is what makes the new keys current.
void prepare(Call &c) {
  std::string folder = c.args.text();
  Bytes primary = c.args.bytes();
  c.args.expectEnd();
  PreparedRotation p = prepareRotation(folder, primary);
  WireWriter w;
  w.bytes(p.entry);
  w.u64(p.seq);
  w.bytes(p.newPrimarySecret);
  w.bytes(p.newEncryptSecret);
  c.reply.ok(w);
}

void commit(Call &c) {
  std::string folder = c.args.text();
  Bytes entry = c.args.bytes();
  uint64_t seq = c.args.u64();
  c.args.expectEnd();
  PublicIdentity id = commitRotation(folder, entry, seq);
  WireWriter w;
  writePlogInfo(w, id);
  c.reply.ok(w);
}

void publicKeyOf(Call &c) {
  Bytes secret = c.args.bytes();
  c.args.expectEnd();
  requireSecretSize(secret, "secret");
  WireWriter w;
  w.bytes(crypto::ed25519PublicFromSecret(secret));
  c.reply.ok(w);
}

void reencode(Call &c) {
  std::string text = c.args.text();
  c.args.expectEnd();
  WireWriter w;
  // The decoder throws for anything but a well-formed key of the right size, so a reply holds
  // exactly 32 bytes.
  w.bytes(decodeLegacyKeyFile(text));
  c.reply.ok(w);
}

void signChallenge(Call &c) {
  std::string folder = c.args.text();
  std::string nonce = c.args.text();
  Bytes primary = c.args.bytes();
  c.args.expectEnd();
  // Checked before the folder is read, so a secret of the wrong length is reported even when the
  // folder has no identity.
  requireSecretSize(primary, "primary secret");
  PublicIdentity id = requireIdentity(folder);
  // Only the key named by the head may sign: after a rotation the previous primary is refused,
  // though it is still a valid key.
  requireCurrentPrimary(id, primary);
  std::string signature = signChallengeText(id.vladHex, nonce, primary);
  WireWriter w;
  w.text(kChallengeLabel);
  w.text(id.vladHex);
  w.text(signature);
  c.reply.ok(w);
}

} // namespace

void registerIdentityModule() {
  registerHandler(fn::commitKeyRotation, commit);
  registerHandler(fn::generateIdentity, generate);
  registerHandler(fn::identityCurrentKeys, currentKeys);
  registerHandler(fn::identityLogId, logId);
  registerHandler(fn::plogInfo, plogInfo);
  registerHandler(fn::prepareKeyRotation, prepare);
  registerHandler(fn::publicKeyOf, publicKeyOf);
  registerHandler(fn::readEntries, readEntries);
  registerHandler(fn::reencodeKeyForStorage, reencode);
  registerHandler(fn::signChallenge, signChallenge);
}

} // namespace core
