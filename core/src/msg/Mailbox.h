// Sealing one message for a recipient's mailbox and opening what arrives in ours.
//
// Seal: sign the content with the sender's primary key, then encrypt it to the recipient's
// current X25519 key with an ephemeral key: key = HKDF-SHA256(shared, salt = ephemeral public
// || recipient public, info = "tallowmark/seal/v1"), AES-256-GCM with the clear header
// (recipient, content type, ephemeral key, nonce) as associated data, so the content type
// cannot be changed without the message failing to open.
#pragma once

#include "crypto/Crypto.h"
#include "identity/IdentityStore.h"
#include "net/Protocol.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace core::msg {

using platform::bridge::Bytes;

// The content type msgSend gives its messages.
inline constexpr const char *kDirectContentType = "text/plain; charset=utf-8";

Bytes sealMessage(const identity::PublicIdentity &sender, const Bytes &primarySecret,
                  const identity::PublicIdentity &recipient, const std::string &contentType,
                  const std::string &body);

struct Incoming {
  std::string itemId; // identifies the mailbox item for the seen-set
  uint64_t sentAtMs = 0;
  std::string sender;
  std::string body;
  std::string contentType;
  bool verified = false;
  std::string error;
};

// Looks up a sender's identity: `fresh` asks for a network lookup rather than the cache.
using SenderLookup =
    std::function<std::optional<identity::PublicIdentity>(const std::string &vlad, bool fresh)>;

// What one drain works out once and shares between its threads: the key objects of the
// encryption secrets and, as each sender's key is first needed, its verification key object.
class DrainKeys {
public:
  // Secrets that do not make a key are left out.
  explicit DrainKeys(const std::vector<Bytes> &encryptSecrets);
  const std::vector<crypto::X25519Secret> &secrets() const { return m_secrets; }
  // As crypto::ed25519Verify. Safe to call from several threads.
  bool verify(const Bytes &primaryPublic, const Bytes &message, const Bytes &signature);

private:
  std::vector<crypto::X25519Secret> m_secrets;
  std::mutex m_mutex;
  std::map<Bytes, std::shared_ptr<const crypto::Ed25519PublicKey>> m_senders;
};

// Opening in two halves, so that a drain can look its senders up while it decrypts: the first
// needs only the drain's keys, the second checks the signature under the sender's key. Neither
// throws: a problem becomes the message's error text.
struct Opened {
  Incoming message;
  bool opened = false; // decrypted and decoded: the signature is still to check
  Bytes signedInput, signature;
};
Opened openSealed(const identity::PublicIdentity &me, const DrainKeys &keys, const Bytes &data);
// Safe to call from several threads when the lookup is.
void checkSender(Opened &opened, DrainKeys &keys, const SenderLookup &lookup);

// Both halves. Never throws: a problem becomes the item's error text. Safe to call from several threads
// when the lookup is.
Incoming openMessage(const identity::PublicIdentity &me, DrainKeys &keys, const Bytes &data,
                     const SenderLookup &lookup);

std::string itemIdOf(const Bytes &data);

} // namespace core::msg
