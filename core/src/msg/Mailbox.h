// Sealing one message for a recipient's mailbox and opening what arrives in ours.
//
// Seal: sign the content with the sender's primary key, then encrypt it to the recipient's
// current X25519 key with an ephemeral key: key = HKDF-SHA256(shared, salt = ephemeral public
// || recipient public, info = "tallowmark/seal/v1"), AES-256-GCM with the clear header
// (recipient, content type, ephemeral key, nonce) as associated data, so the content type
// cannot be changed without the message failing to open.
#pragma once

#include "identity/IdentityStore.h"
#include "net/Protocol.h"

#include <functional>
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

// An encryption secret with its public key, worked out once per drain.
struct OpenKey {
  Bytes secret, publicKey;
};
std::vector<OpenKey> openKeys(const std::vector<Bytes> &encryptSecrets);

// Never throws: a problem becomes the item's error text. Safe to call from several threads
// when the lookup is.
Incoming openMessage(const identity::PublicIdentity &me, const std::vector<OpenKey> &keys, const Bytes &data,
                     const SenderLookup &lookup);

std::string itemIdOf(const Bytes &data);

} // namespace core::msg
