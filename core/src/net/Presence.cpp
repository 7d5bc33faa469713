// Presence: a short-lived signed record that says "this identity is connected now". An identity
// record stays on the network for days after its owner left; this one is gone minutes after the
// owner's process stops re-signing it.
#include "net/Connection.h"

#include "crypto/Crypto.h"
#include "identity/IdentityStore.h"
#include "net/Protocol.h"
#include "net/Resolver.h"

#include <openssl/crypto.h>

#include <stdexcept>

namespace core::net {

namespace {

uint64_t wallMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Clocks of two machines differ; a record from a little ahead is still taken.
constexpr uint64_t kSkewMs = 60'000;

bool fresh(const PresenceRecord &r, uint64_t now) {
  const auto lifetimeMs = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(presenceLifetime()).count());
  return r.issuedAtMs + lifetimeMs >= now && r.issuedAtMs <= now + kSkewMs;
}

// The freshest record of the VLAD that verifies against the key, or 0.
uint64_t verifiedAt(const std::vector<PresenceRecord> &records, const Bytes &primaryPublic) {
  uint64_t best = 0;
  for (const auto &r : records)
    if (r.issuedAtMs > best && crypto::ed25519Verify(primaryPublic, presenceSigningInput(r), r.signature))
      best = r.issuedAtMs;
  return best;
}

} // namespace

void Connection::forgetPresenceLocked() {
  if (!m_presenceSecret.empty())
    OPENSSL_cleanse(m_presenceSecret.data(), m_presenceSecret.size());
  m_presenceSecret.clear();
  m_presenceFolder.clear();
  m_presenceVlad.clear();
}

bool Connection::putPresence(const std::shared_ptr<DhtNode> &node, const std::string &vladHex,
                             const Bytes &secret, bool wait) {
  PresenceRecord rec;
  rec.vladHex = vladHex;
  rec.issuedAtMs = wallMs();
  rec.signature = crypto::ed25519Sign(secret, presenceSigningInput(rec));
  auto key = presenceKey(vladHex);
  auto value = std::make_shared<dht::Value>(kPresenceType, encodePresenceRecord(rec), fixedValueId(key));
  if (wait)
    return node->put(key, value, kConnectTimeout);
  node->putAsync(key, value);
  return true;
}

void Connection::announcePresence(const std::string &folder, const Bytes &primarySecret) {
  identity::requireSecretSize(primarySecret, "primary secret");
  auto id = identity::requireIdentity(folder);
  identity::requireCurrentPrimary(id, primarySecret);
  std::shared_ptr<DhtNode> node;
  {
    std::lock_guard lock(m_mutex);
    if (!m_node || !m_connected)
      throw std::runtime_error("not connected to the network: connect first");
    if (m_folder != folder)
      throw std::runtime_error("the connection is for another identity folder");
    node = m_node;
    forgetPresenceLocked();
    m_presenceFolder = folder;
    m_presenceVlad = id.vladHex;
    m_presenceSecret = primarySecret;
    m_presenceAt = std::chrono::steady_clock::now();
  }
  // The first one is waited for, so a contact who looks right after this finds it; the renewals
  // are not.
  if (!putPresence(node, id.vladHex, primarySecret, true))
    throw std::runtime_error("no peer stored the presence of " + shortVlad(id.vladHex) + " within " +
                             std::to_string(kConnectTimeout.count() / 1000) + " s");
  event("presence", "announced " + shortVlad(id.vladHex));
}

PresenceAnswer Connection::presence(const std::string &folder, const std::string &vladHex) {
  auto node = requireNode();
  auto got = node->get(presenceKey(vladHex), kPresenceType, kLookupTimeout);
  if (!got.complete && got.values.empty())
    throw std::runtime_error("the presence of " + shortVlad(vladHex) + " could not be read: the network did not answer within " +
                             std::to_string(kLookupTimeout.count() / 1000) + " s");
  const uint64_t now = wallMs();
  std::vector<PresenceRecord> records;
  for (const auto &v : got.values) {
    auto rec = decodePresenceRecord(v->data);
    if (rec && rec->vladHex == vladHex && fresh(*rec, now))
      records.push_back(std::move(*rec));
  }
  PresenceAnswer answer;
  if (records.empty())
    return answer;
  // Checked against the key the identity names now: the cached identity first, a fresh lookup
  // when that one does not verify (its owner may have rotated keys since).
  uint64_t at = 0;
  if (auto cached = cachedIdentity(folder, vladHex))
    at = verifiedAt(records, cached->primaryPublic);
  if (!at) {
    auto out = resolveOnNetwork(*node, vladHex);
    if (out.identity) {
      storeResolved(folder, *out.identity);
      at = verifiedAt(records, out.identity->primaryPublic);
    }
  }
  answer.online = at != 0;
  answer.lastSeenMs = at;
  return answer;
}

} // namespace core::net
