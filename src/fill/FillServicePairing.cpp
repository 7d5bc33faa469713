// Pairing a browser and handing the identity's new keys over to its browsers' relays.
#include "fill/FillService.h"

#include "base/ErrorText.h"
#include "fill/BrowserRegistry.h"
#include "fill/UriParser.h"
#include "fill/VaultEntry.h"

#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <stdexcept>

namespace tallowmark::fill {

namespace {

const char *const kBoundToOtherKey = "This relay still knows your identity by its previous keys. Pairing "
                                     "through it works again once that expires "
                                     "(up to 30 days), or pick another relay in the browser.";

// The secrets of before a rotation: only the primary one signs the hand-over.
class PreviousSecrets : public FillSecrets {
public:
  explicit PreviousSecrets(QByteArray primary) : m_primary(std::move(primary)) {}
  // Copied first: QCoro moves a co_returned non-const lvalue, which would empty the member.
  QCoro::Task<QByteArray> primary() override {
    const QByteArray secret = m_primary;
    co_return secret;
  }
  // The co_return after the throw makes this a coroutine, so the error reaches whoever awaits the
  // task instead of being thrown at the call. Signing reads only the primary secret and does not
  // come here.
  QCoro::Task<QByteArray> encrypt() override {
    throw std::logic_error("the previous encryption secret is not kept");
    co_return QByteArray();
  }

private:
  QByteArray m_primary;
};

// Makes two spellings of a folder comparable as text: /a/b/../c/ and /a/c both give /a/c. Symbolic
// links are not resolved.
QString cleanDir(const QString &dir) {
  return QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
}

} // namespace

// Without an attached vault the folder check is passed over, and keysChanged throws the
// FillStateError. For another folder the list comes back empty and no relay is contacted.
QCoro::Task<QStringList> FillService::afterRotation(QString dir, QByteArray previousPrimary) {
  QStringList labels;
  // Only the attached vault's browsers know this identity.
  if (m_vault && cleanDir(m_vault->dir) != cleanDir(dir))
    co_return labels;
  const std::shared_ptr<FillSecrets> previous = std::make_shared<PreviousSecrets>(previousPrimary);
  const QList<BrowserGrant> repaired = co_await keysChanged(previous);
  for (const BrowserGrant &g : repaired)
    labels << plainText(g.label);
  co_return labels;
}

// Looks at the text only and contacts nothing. A missing host is reported before a wrong scheme.
std::optional<QString> FillService::relayProblem(const QString &relay) {
  const std::optional<ParsedUri> uri = parseUri(relay);
  if (!uri || uri->host.isEmpty())
    return QStringLiteral("The pairing code has no valid relay");
  if (uri->scheme == QLatin1String("https"))
    return std::nullopt;
  return QStringLiteral("The relay must use https");
}

QCoro::Task<ambrel::ParsedOffer> FillService::parseOffer(QString code) {
  // A static method has no instance whose clock it could read, so expiry is judged by system time.
  const qint64 now = systemNowSeconds();
  const ambrel::ParsedOffer offer = co_await ambrel::fill::fillParseOffer(code, now);
  if (const std::optional<QString> problem = relayProblem(offer.relay))
    throw std::runtime_error(problem->toStdString());
  co_return offer;
}

QCoro::Task<QString> FillService::pairingSas(ambrel::ParsedOffer offer, QString dir) {
  // Read from the given folder, not from the attached vault, so the digits can be shown for an
  // identity that is not attached.
  const QByteArray primary = co_await ambrel::KeyVault::primary(dir);
  co_return co_await ambrel::fill::fillPairingSas(offer, primary);
}

// The order limits what a failure leaves behind: registration comes before the offer is accepted,
// and the grant is stored only after the acceptance was posted. The vault is a copy, so an attach
// during a wait cannot move the pairing to another identity.
QCoro::Task<BrowserGrant> FillService::pair(QString label, ambrel::ParsedOffer offer) {
  const FillVault vault = requireCtx();
  // Checked again because the offer is the caller's and need not come from parseOffer.
  if (const std::optional<QString> problem = relayProblem(offer.relay))
    throw std::runtime_error(problem->toStdString());
  const QString cleanLabel = plainText(label.trimmed());
  // Read once, so the acceptance and the stored grant carry the same time.
  const qint64 now = clock();
  const ambrel::FillKeys keys = co_await keysFor(vault);
  bool boundToOther = false;
  try {
    co_await registerAt(vault, offer.relay);
  } catch (const RelayException &e) {
    // Only this refusal gets a message of its own; other relay errors go to the caller unchanged.
    if (e.error() != QLatin1String("bound-to-other-key"))
      throw;
    boundToOther = true;
  }
  if (boundToOther)
    throw std::runtime_error(kBoundToOtherKey);
  const QByteArray primary = co_await vault.secrets->primary();
  const QByteArray encrypt = co_await vault.secrets->encrypt();
  const QString dir = vault.dir;
  const QString nickname = vault.nickname;
  const ambrel::PairAccepted accepted =
      co_await ambrel::fill::fillPairAccept(dir, offer, nickname, cleanLabel, primary, encrypt, now);
  FillRelayClient relayClient = client(vault, offer.relay);
  const QString envelope = accepted.pairingEnvelope;
  const QByteArray pairingId = offer.pairingId;
  co_await relayClient.postPairing(envelope, pairingId);

  BrowserGrant grant;
  grant.grantId = b64u(accepted.grantId);
  grant.label = cleanLabel;
  grant.browser = plainText(offer.browserName);
  grant.extSignPub = b64u(offer.extSignPub);
  grant.extEncPub = b64u(offer.extEncPub);
  grant.relay = offer.relay;
  grant.createdAt = now;
  // Kept in the same text form that computeKeys hands to reconcileKeys.
  grant.idSignPub = b64u(keys.idSignPub);
  grant.idEncPub = b64u(keys.idEncPub);
  grant.status = GrantStatus::active;
  // One write replaces the extension's needs-repair grants with the new one; a failed write
  // keeps them.
  co_await vault.registry->addPaired(grant);
  emit changed();
  // Needs the stored grant, since kick takes its relays from the registry; a relay that already
  // has a loop gets no second one.
  kick();
  co_return grant;
}

// Records the grants' states, replaces the cached keys, hands the new ones over relay by relay,
// registers and then compares the states. The order matters: keysFor may mark grants for repair,
// so the states must be noted before it.
QCoro::Task<QList<BrowserGrant>> FillService::keysChanged(std::shared_ptr<FillSecrets> previous) {
  const FillVault vault = requireCtx();
  BrowserRegistry *registry = vault.registry;
  co_await registry->ensureLoaded();
  QHash<QString, GrantStatus> before;
  QStringList relays;
  for (const BrowserGrant &g : registry->grants()) {
    before.insert(g.grantId, g.status);
    // Grants already waiting for repair count too; a relay shared by several browsers is listed
    // once.
    if (g.status != GrantStatus::revoked && !relays.contains(g.relay))
      relays.append(g.relay);
  }
  // A computation begun before the rotation must not leave the previous keys in the cache.
  const std::shared_ptr<FillKeysCache> cache = vault.keys;
  if (cache->computation && !cache->computation->ready()) {
    // Held in a local because a failing computation clears the cache's pointer. Its error is
    // ignored, as the result is thrown away either way.
    const auto running = cache->computation;
    co_await awaitShared(running);
  }
  cache->computation.reset();
  cache->keys.reset();
  const ambrel::FillKeys keys = co_await keysFor(vault);

  for (const QString &relay : relays) {
    try {
      // Built by hand because client() would sign with the vault's present secrets, while the
      // hand-over must be signed with the previous primary key.
      FillRelayClient relayClient(FillRelayClient::parseRelayUri(relay), httpClient(), signerFor(previous),
                                  clock);
      const QByteArray signPub = keys.idSignPub;
      const QByteArray address = keys.inboxKey;
      co_await relayClient.handover(signPub, address);
    } catch (const std::exception &e) {
      qDebug().noquote() << QStringLiteral("fill: handover at ") + relay + QStringLiteral(" failed: ") +
                                plainText(errorText(e));
    }
  }
  // Comes after the hand-over, because a relay still bound to the previous key refuses a
  // registration under the new one. A relay whose hand-over failed is tried here too if a browser
  // on it is active.
  co_await registerAll();

  QList<BrowserGrant> repaired;
  for (const BrowserGrant &g : registry->grants()) {
    if (g.status != GrantStatus::needsRepair)
      continue;
    // Only grants that changed during this call are returned: one that was active before is
    // listed, one that already needed repair is not. A grant unknown at the start is listed as
    // well.
    const auto it = before.constFind(g.grantId);
    if (it == before.constEnd() || *it != GrantStatus::needsRepair)
      repaired.append(g);
  }
  co_return repaired;
}

} // namespace tallowmark::fill
