/*
 * Keeps one identity's vault attached and runs a long-poll loop for each relay of its active
 * browsers while the service is started and the app has focus. attach loads the browser registry
 * before kick starts the loops; a loop fetches inbox items, caps their number and passes them to
 * the request handler. The generation counter ties the coroutines together: it rises with each
 * attach, detach and reset, and a loop holding an older number ends at its next check. Identity
 * keys are derived on demand and shared through the vault's cache.
 */
#include "fill/FillService.h"

#include "base/ErrorText.h"
#include "fill/BrowserRegistry.h"
#include "fill/FillIdentity.h"
#include "fill/VaultEntry.h"
#include "fill/VaultStore.h"

#include "ambrel/bindings/Operations.h"
#include "identity/IdentityController.h"
#include "platform/AppFocus.h"
#include "platform/Clock.h"
#include "platform/Timer.h"

#include "platform/http/HttpClient.h"
#include <QDebug>

#include <algorithm>
#include <exception>

namespace tallowmark::fill {

namespace {

void log(const QString &line) {
  qDebug().noquote() << line;
}

// Takes the pointer by value, so the coroutine's own frame keeps the secrets alive until the read
// has ended.
QCoro::Task<QByteArray> readPrimary(std::shared_ptr<FillSecrets> secrets) {
  const QByteArray secret = co_await secrets->primary();
  co_return secret;
}

RelaySigner defaultSigner(std::shared_ptr<FillSecrets> secrets) {
  // The lambda is no coroutine itself: captures of a coroutine lambda would be gone if the lambda
  // died during the wait, while readPrimary holds its own copy of the pointer.
  SecretSource source = [secrets] { return readPrimary(secrets); };
  return ffiRelaySigner(source);
}

} // namespace

FillService &FillService::instance() {
  static FillService service;
  return service;
}

FillService::FillService() : signerFor(defaultSigner) {}

platform::http::HttpClient *FillService::httpClient() {
  if (!m_http) {
    m_http = std::make_unique<platform::http::HttpClient>();
    m_http->addAuthorities(FillRelayClient::testRelayAuthorities());
  }
  return m_http.get();
}

// The generation goes up instead of back to zero, so a loop still waiting cannot take a later
// attach for its own. m_followsFocus stays set because the focus connection survives the reset,
// and start() would otherwise connect twice.
void FillService::resetForTesting() {
  m_vault.reset();
  ++m_generation;
  m_started = false;
  m_pollingRelays.clear();
  m_admitted.clear();
  m_handler.reset();
  onSuspended = nullptr;
  onError = nullptr;
  pushToken.reset();
  clock = systemNowSeconds;
  signerFor = defaultSigner;
}

// m_started stays as it is, so the next attach polls again without another start().
void FillService::detach() {
  m_vault.reset();
  ++m_generation;
  m_pollingRelays.clear();
  emit changed();
}

// The reference points into m_vault, which attach and detach replace; a coroutine must copy the
// vault before its first wait, as pair and keysChanged do.
const FillVault &FillService::requireCtx() const {
  if (!m_vault)
    throw FillStateError("No vault identity yet — create an identity first.");
  return *m_vault;
}

QCoro::Task<void> FillService::attachFromIdentities(IdentityController &identities) {
  if (!identities.loaded() || !identities.baseDir())
    co_return;
  // A removed identity's vault must not stay on screen, nor be written into its deleted folder.
  if (m_vault && !identities.byId(m_vault->identityId))
    detach();
  const std::optional<QString> stored = FillIdentity::storedId();
  const std::optional<IdentityRecord> record = FillIdentity::resolve(identities, stored);
  if (!record)
    co_return;
  const QString dir = identities.dirForId(record->id);
  co_await attach(dir, record->id, record->nickname);
}

QCoro::Task<void> FillService::chooseVaultIdentity(IdentityRecord record, IdentityController &identities) {
  // Stored first, so the choice is kept even when attaching throws.
  FillIdentity::store(record.id);
  const QString dir = identities.dirForId(record.id);
  co_await attach(dir, record.id, record.nickname);
}

// Attaching the same folder under the same nickname again does nothing and leaves the running
// loops alone. A new nickname attaches anew, because the vault carries a copy that pairing passes
// on.
QCoro::Task<void> FillService::attach(QString dir, QString identityId, QString nickname) {
  if (m_vault && m_vault->dir == dir && m_vault->nickname == nickname)
    co_return;
  // Raised before the first wait: the earlier loops end at their next check and never touch the
  // new generation's set.
  ++m_generation;
  m_pollingRelays.clear();
  FillVault vault;
  vault.identityId = identityId;
  vault.dir = dir;
  vault.nickname = nickname;
  vault.secrets = std::make_shared<KeyVaultSecrets>(dir);
  vault.store = &VaultStore::forDir(dir);
  vault.registry = &BrowserRegistry::forDir(dir);
  m_vault = vault;
  BrowserRegistry *registry = vault.registry;
  co_await registry->ensureLoaded();
  VaultStore *store = vault.store;
  try {
    // A vault that cannot be read is only logged, and polling starts all the same; an error from
    // the registry above leaves attach instead.
    co_await store->ensureLoaded();
  } catch (const std::exception &e) {
    log(QStringLiteral("fill: vault unavailable: ") + plainText(errorText(e)));
  }
  emit changed();
  kick();
  // Not awaited, so attach ends without waiting for the relays. The coroutine holds its own copy
  // of the vault and logs its errors, as no caller receives them.
  checkKeysThenRegister(vault);
}

void FillService::start() {
  if (m_started)
    return;
  m_started = true;
  if (!m_followsFocus) {
    m_followsFocus = true;
    // kick checks the focus itself, so a change that takes it away starts nothing.
    connect(&AppFocus::instance(), &AppFocus::changed, this, [this] { kick(); });
  }
  kick();
}

void FillService::kick() {
  if (!m_started || !m_vault || !AppFocus::instance().value())
    return;
  const FillVault vault = *m_vault;
  for (const QString &relay : vault.registry->activeRelays()) {
    if (m_pollingRelays.contains(relay))
      continue;
    // Entered before the loop starts, because a QCoro task runs at once up to its first wait: a
    // loop that ended right there would remove the relay first, and a later insert would keep it
    // listed without a loop.
    m_pollingRelays.insert(relay);
    pollLoop(vault, relay, m_generation);
  }
}

// Checked between polls only, so a loop in a long poll or a sleep outlives a loss of focus for a
// while. If focus returns before the check, that loop carries on, and kick starts no second one
// because the relay is still listed.
bool FillService::live(const FillVault &vault, const QString &relay, quint64 generation) const {
  return generation == m_generation && m_started && AppFocus::instance().value() &&
         vault.registry->activeRelays().contains(relay);
}

// Failures and junk back off separately. Failed polls wait 2, 4, 8, 16, 32 and then 60 seconds,
// since 64 is cut to kMaxBackoff. An answered poll sets this series back to 2; the junk series
// goes back only after an answer without junk.
QCoro::Task<void> FillService::pollLoop(FillVault vault, QString relay, quint64 generation) {
  qint64 backoff = kFirstBackoff;
  qint64 junkBackoff = kFirstBackoff;
  try {
    while (live(vault, relay, generation)) {
      bool failed = false;
      bool forbidden = false;
      bool junk = false;
      try {
        FillRelayClient relayClient = client(vault, relay);
        const QList<InboxItem> items = co_await relayClient.inbox(kInboxWait);
        backoff = kFirstBackoff;
        junk = co_await handleItems(vault, relay, items);
      } catch (const RelayException &e) {
        failed = true;
        forbidden = e.status() == 403;
        log(QStringLiteral("fill: poll of ") + relay + QStringLiteral(" failed: ") + plainText(errorText(e)));
      } catch (const std::exception &e) {
        failed = true;
        log(QStringLiteral("fill: poll of ") + relay + QStringLiteral(" failed: ") + plainText(errorText(e)));
      }
      if (!failed && junk) {
        // A relay that answers at once with junk would otherwise be asked again at once.
        co_await sleepFor(std::chrono::seconds(junkBackoff));
        junkBackoff = std::min(junkBackoff * 2, kMaxBackoff);
        continue;
      }
      if (!failed) {
        junkBackoff = kFirstBackoff;
        continue;
      }
      // On 403 the identity is registered again before the next poll. The wait below follows even
      // when that succeeds, so a relay that keeps refusing is not asked in a tight loop.
      if (forbidden) {
        try {
          co_await registerAt(vault, relay);
        } catch (const std::exception &e) {
          log(QStringLiteral("fill: register with ") + relay + QStringLiteral(" failed: ") +
              plainText(errorText(e)));
        }
      }
      co_await sleepFor(std::chrono::seconds(backoff));
      backoff = std::min(backoff * 2, kMaxBackoff);
    }
  } catch (const std::exception &e) {
    log(QStringLiteral("fill: poll loop of ") + relay + QStringLiteral(" ended: ") + plainText(errorText(e)));
  }
  // A loop of an older generation leaves the set alone: the entry may belong to a newer loop, and
  // removing it would let kick start a second one beside it.
  if (generation == m_generation)
    m_pollingRelays.remove(relay);
}

// Counts by clock minute, not by a sliding window. With 180 items taken this minute, an answer of
// 50 gets min(50, 50, 20) = 20; the next minute starts again at 0.
qsizetype FillService::admit(const QString &relay, qsizetype n) {
  const qint64 minute = Clock::instance().now().toSecsSinceEpoch() / 60;
  Admitted &admitted = m_admitted[relay];
  if (admitted.minute != minute)
    admitted = {minute, 0};
  const qsizetype taken = std::min<qsizetype>({n, kMaxItemsPerAnswer, kMaxItemsPerMinute - admitted.items});
  admitted.items += std::max<qsizetype>(0, taken);
  return std::max<qsizetype>(0, taken);
}

// Handles the first items in order and drops the tail over the cap. An item that throws does not
// stop those after it.
QCoro::Task<bool> FillService::handleItems(FillVault vault, QString relay, QList<InboxItem> items) {
  const qsizetype taken = admit(relay, items.size());
  const qsizetype dropped = items.size() - taken;
  // Held for the whole answer: a handler replaced during a wait stays alive, and both junk counts
  // come from the same object.
  const std::shared_ptr<FillRequestHandler> handler = m_handler;
  const qint64 junkBefore = handler ? handler->junkCount() : 0;
  qsizetype failures = 0;
  QString firstFailure;
  for (qsizetype i = 0; i < taken; ++i) {
    const InboxItem one = items.at(i);
    const bool request = one.kind == QLatin1String("request");
    // Other kinds are skipped without counting as failures, though admit has already charged them
    // to the relay.
    if (!request && one.kind != QLatin1String("outcome"))
      continue;
    try {
      if (!handler)
        throw std::runtime_error("request handling not built yet");
      if (request)
        co_await handler->onRequest(vault, relay, one);
      else
        co_await handler->onOutcome(vault, one);
    } catch (const std::exception &e) {
      if (failures++ == 0)
        firstFailure = plainText(errorText(e));
    }
  }
  // For 60 items in a fresh minute with two failures and no junk, the line reports 10 dropped, 0
  // refused and 2 failed, with the text of the first failure.
  const qint64 junk = handler ? handler->junkCount() - junkBefore : 0;
  // One line per answer, whatever the relay sent.
  if (failures == 1 && dropped == 0 && junk == 0)
    log(QStringLiteral("fill: item failed: ") + firstFailure);
  else if (failures > 0 || dropped > 0 || junk > 0)
    log(QStringLiteral("fill: of %1 items from %2, %3 dropped over the cap, %4 refused as junk, %5 failed%6")
            .arg(items.size())
            .arg(relay)
            .arg(dropped)
            .arg(junk)
            .arg(failures)
            .arg(failures > 0 ? QStringLiteral(" (first: ") + firstFailure + QLatin1Char(')') : QString()));
  // Failures alone do not count as junk, so they do not slow the polling.
  co_return dropped > 0 || junk > 0;
}

FillRelayClient FillService::client(const FillVault &vault, const QString &relay) {
  return FillRelayClient(FillRelayClient::parseRelayUri(relay), httpClient(), signerFor(vault.secrets),
                         clock);
}

QCoro::Task<void> FillService::registerAt(FillVault vault, QString relay) {
  const ambrel::FillKeys keys = co_await keysFor(vault);
  FillRelayClient relayClient = client(vault, relay);
  const std::optional<QString> token = pushToken;
  const QByteArray address = keys.inboxKey;
  co_await relayClient.registerIdentity(token, address);
}

QCoro::Task<void> FillService::registerAll() {
  if (!m_vault)
    co_return;
  // Copied because m_vault can be replaced while a relay answers.
  const FillVault vault = *m_vault;
  for (const QString &relay : vault.registry->activeRelays()) {
    try {
      co_await registerAt(vault, relay);
    } catch (const std::exception &e) {
      log(QStringLiteral("fill: register with ") + relay + QStringLiteral(" failed: ") +
          plainText(errorText(e)));
    }
  }
}

// Asking for the keys first lets computeKeys check the grants even when no relay is active, a case
// in which registerAll would not ask for them.
QCoro::Task<void> FillService::checkKeysThenRegister(FillVault vault) {
  try {
    co_await keysFor(vault);
  } catch (const std::exception &e) {
    log(QStringLiteral("fill: identity keys unavailable: ") + plainText(errorText(e)));
  }
  co_await registerAll();
}

// Callers share one computation: the first one runs it, later ones wait for its outcome and get
// the same error if it fails. A waiter that finds the cache emptied again, as keysChanged does,
// falls through and computes for itself.
QCoro::Task<ambrel::FillKeys> FillService::keysFor(FillVault vault) {
  const std::shared_ptr<FillKeysCache> cache = vault.keys;
  // Copied into a const local: QCoro's return_value moves from a non-const lvalue, which would
  // empty the cache.
  if (cache->keys) {
    const ambrel::FillKeys cached = *cache->keys;
    co_return cached;
  }
  if (cache->computation) {
    const auto running = cache->computation;
    const std::exception_ptr error = co_await awaitShared(running);
    if (error)
      std::rethrow_exception(error);
    if (cache->keys) {
      const ambrel::FillKeys cached = *cache->keys;
      co_return cached;
    }
  }
  const auto outcome = std::make_shared<SharedOutcome<std::exception_ptr>>();
  // Set before the first wait, so callers arriving meanwhile join this computation.
  cache->computation = outcome;
  std::exception_ptr error;
  ambrel::FillKeys keys;
  try {
    keys = co_await computeKeys(vault);
  } catch (...) {
    error = std::current_exception();
  }
  // Skipped when the cache was reset or taken over during the wait, so outdated keys are not
  // stored. A failure clears the slot, and the next caller tries again.
  if (cache->computation == outcome) {
    if (error)
      cache->computation.reset();
    else
      cache->keys = keys;
  }
  // Comes after the cache is filled, because woken waiters look for the keys there.
  outcome->set(error);
  if (error)
    std::rethrow_exception(error);
  co_return keys;
}

// Derives the keys and compares them with those the grants were paired under; the user is told
// which browsers need pairing again. Cached keys skip this check.
QCoro::Task<ambrel::FillKeys> FillService::computeKeys(FillVault vault) {
  const QByteArray primary = co_await vault.secrets->primary();
  const QByteArray encrypt = co_await vault.secrets->encrypt();
  const QString dir = vault.dir;
  const ambrel::FillKeys keys = co_await ambrel::fill::fillIdentityKeys(dir, primary, encrypt);
  const QString encPub = b64u(keys.idEncPub);
  const QString signPub = b64u(keys.idSignPub);
  const QList<BrowserGrant> repaired = co_await vault.registry->reconcileKeys(encPub, signPub);
  if (!repaired.isEmpty()) {
    QStringList labels;
    for (const BrowserGrant &g : repaired)
      labels << plainText(g.label);
    if (onError)
      onError(
          QStringLiteral("Your identity's keys changed, so ") + labels.join(QStringLiteral(", ")) +
          QStringLiteral(" must be paired again. Open Settings → Browsers and pair it from the browser."));
    emit changed();
  }
  co_return keys;
}

} // namespace tallowmark::fill
