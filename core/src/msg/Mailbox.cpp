/*
 * Seals a message into the bytes of one mailbox item and opens such items again. Sealing signs the
 * content, then encrypts content and signature together under an envelope header that stays
 * readable. Opening goes the other way: openSealed decrypts and rebuilds the signed input, then
 * checkSender tests the signature with a key from the lookup. DrainKeys serves both halves; its
 * secrets are fixed once constructed, while its sender keys change under a mutex.
 */
#include "msg/Mailbox.h"

#include "crypto/Crypto.h"
#include "util/WorkerPool.h"

#include <exception>

#include <chrono>
#include <stdexcept>

namespace core::msg {

namespace {

namespace crypto = core::crypto;

Bytes concat(const Bytes &a, const Bytes &b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes aadOf(const net::MailboxEnvelope &e) {
  return concat(crypto::bytesOf("tallowmark/mailbox/v1"), net::encodeEnvelopeHeader(e));
}

Bytes sealKey(const Bytes &shared, const Bytes &ephemeralPublic, const Bytes &recipientPublic) {
  return crypto::hkdfSha256(shared, concat(ephemeralPublic, recipientPublic),
                            crypto::bytesOf("tallowmark/seal/v1"), crypto::kAesKeySize);
}

uint64_t nowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

} // namespace

std::string itemIdOf(const Bytes &data) {
  Bytes digest = crypto::sha256(data);
  // Half of the digest is kept, 16 of 32 bytes, so the id is 32 hex characters. Identical bytes
  // give the same id however often they arrive.
  digest.resize(16);
  return crypto::toHex(digest);
}

Bytes sealMessage(const identity::PublicIdentity &sender, const Bytes &primarySecret,
                  const identity::PublicIdentity &recipient, const std::string &contentType,
                  const std::string &body) {
  net::SealedContent content;
  content.senderVlad = sender.vladHex;
  content.sentAtMs = nowMs();
  content.messageId = crypto::randomBytes(16);
  content.body = body;
  net::MailboxEnvelope env;
  env.recipientVlad = recipient.vladHex;
  env.contentType = contentType;
  env.nonce = crypto::randomBytes(crypto::kGcmNonceSize);
  const Bytes ephemeral = crypto::randomBytes(crypto::kSecretSize);
  // The signature and the key agreement do not depend on each other, and each costs a few
  // scalar multiplications: the signature is made on a thread of the core's pool meanwhile.
  const Bytes signingInput = net::messageSigningInput(content, recipient.vladHex, contentType);
  // One slot per part, so the two parts never write the same element. An exception is held here
  // and rethrown only after finish() has returned, when neither part still uses the locals
  // captured by reference.
  std::exception_ptr failures[2];
  Bytes key;
  util::WorkerPool::Batch(2, 1, [&](size_t part) {
    try {
      if (part == 0) {
        content.signature = crypto::ed25519Sign(primarySecret, signingInput);
      } else {
        const crypto::X25519Secret ephemeralKey(ephemeral); // its public key and the agreement
        env.ephemeralPublic = ephemeralKey.publicKey();
        key = sealKey(ephemeralKey.shared(recipient.encryptPublic), env.ephemeralPublic,
                      recipient.encryptPublic);
      }
    } catch (...) {
      failures[part] = std::current_exception();
    }
  }).finish();
  for (const auto &failure : failures)
    if (failure)
      std::rethrow_exception(failure);
  // Needs the results of both parts: the signature inside the content, and the key with the
  // ephemeral public key, which the associated data covers too.
  env.sealed = crypto::aesGcmSeal(key, env.nonce, net::encodeSealedContent(content), aadOf(env));
  return net::encodeEnvelope(env);
}

namespace {
constexpr size_t kKeptSenders = 4096;
} // namespace

DrainKeys::DrainKeys(const std::vector<Bytes> &encryptSecrets) {
  for (const auto &s : encryptSecrets) {
    try {
      m_secrets.emplace_back(s);
    } catch (const std::exception &) {
    }
  }
}

bool DrainKeys::verify(const Bytes &primaryPublic, const Bytes &message, const Bytes &signature) {
  std::shared_ptr<const crypto::Ed25519PublicKey> key;
  {
    std::lock_guard lock(m_mutex);
    // With 4096 keys kept, a known sender leaves the map alone, while a new one empties it and
    // becomes its only entry.
    if (m_senders.size() >= kKeptSenders && !m_senders.count(primaryPublic))
      m_senders.clear(); // kept across drains: bounded
    auto &slot = m_senders[primaryPublic];
    if (!slot)
      slot = std::make_shared<const crypto::Ed25519PublicKey>(primaryPublic);
    // The copied pointer keeps the key object alive if another thread clears the map, so
    // verification can run outside the lock.
    key = slot;
  }
  return key->verify(message, signature);
}

Opened openSealed(const identity::PublicIdentity &me, const DrainKeys &keys, const Bytes &data) {
  Opened o;
  Incoming &in = o.message;
  in.itemId = itemIdOf(data);
  auto env = net::decodeEnvelope(data);
  if (!env) {
    in.error = "unreadable mailbox item";
    return o;
  }
  in.contentType = env->contentType;
  if (env->recipientVlad != me.vladHex) {
    in.error = "the message is addressed to another identity";
    return o;
  }
  std::optional<Bytes> plain;
  // Each secret is tried in turn until one opens the item. An exception counts as a failure of
  // that secret only, so an unusable ephemeral key ends in the error text below rather than in a
  // throw.
  for (const auto &k : keys.secrets()) {
    try {
      Bytes key = sealKey(k.shared(env->ephemeralPublic), env->ephemeralPublic, k.publicKey());
      plain = crypto::aesGcmOpen(key, env->nonce, env->sealed, aadOf(*env));
    } catch (const std::exception &) {
      plain.reset();
    }
    if (plain)
      break;
  }
  if (!plain) {
    in.error = "the message does not open with this identity's encryption keys";
    return o;
  }
  auto content = net::decodeSealedContent(*plain);
  if (!content) {
    in.error = "the message's sealed content is malformed";
    return o;
  }
  in.sentAtMs = content->sentAtMs;
  // Still only a claim: the signature has not been checked yet, and verified stays false until
  // checkSender sets it.
  in.sender = content->senderVlad;
  in.body = content->body;
  o.signedInput = net::messageSigningInput(*content, env->recipientVlad, env->contentType);
  o.signature = content->signature;
  o.opened = true;
  return o;
}

void checkSender(Opened &o, DrainKeys &keys, const SenderLookup &lookup) {
  if (!o.opened)
    return;
  Incoming &in = o.message;
  auto sender = lookup(in.sender, false);
  bool ok = sender && keys.verify(sender->primaryPublic, o.signedInput, o.signature);
  // A second lookup is made only when the sender was found but the signature failed. If it finds
  // nothing, the earlier identity stays, so the error reports a mismatch rather than an unknown
  // sender.
  if (!ok && sender) {
    // The sender may have rotated keys since we cached their log.
    auto fresh = lookup(in.sender, true);
    ok = fresh && keys.verify(fresh->primaryPublic, o.signedInput, o.signature);
    if (fresh)
      sender = fresh;
  }
  if (!sender)
    in.error = "the sender could not be found on the network to check the signature";
  else if (!ok)
    in.error = "the signature does not match the sender's key";
  in.verified = ok;
}

Incoming openMessage(const identity::PublicIdentity &me, DrainKeys &keys, const Bytes &data,
                     const SenderLookup &lookup) {
  Opened o = openSealed(me, keys, data);
  checkSender(o, keys, lookup);
  return std::move(o.message);
}

} // namespace core::msg
