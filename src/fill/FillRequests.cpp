/*
 * Takes fill requests from paired browsers through checking, the user's decision and the sealed
 * answer, and later records the browser's report of the outcome. onRequest() checks an item and
 * starts runDecision() without waiting for it; the decisions then run one after another under
 * m_decisionChain, where decide() asks the decider, sends the answer and updates the history entry
 * that onRequest() made. m_pendingByGrant limits the requests waiting per browser, and m_answered
 * links a sent answer to the report that onOutcome() accepts. The journal must be set before items
 * arrive, whereas a missing decider means denial.
 */
#include "fill/FillRequests.h"

#include "base/ErrorText.h"
#include "fill/BrowserRegistry.h"
#include "fill/FillOrigin.h"
#include "fill/OriginPolicy.h"
#include "fill/VaultEntry.h"
#include "fill/VaultStore.h"

#include "ambrel/bindings/Operations.h"
#include "base/TextHelpers.h"
#include "platform/Timer.h"

#include <QDebug>

#include <openssl/crypto.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace tallowmark::fill {

namespace {

// Doubles as the mark of junk: reject() compares the label with this text to decide whether to
// count and limit the entry.
const QString kUnknownBrowser = QStringLiteral("unknown browser");

// Equal length, then every byte compared: the time does not tell where the first difference is.
bool sameBytes(const QByteArray &a, const QByteArray &b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray signKeyOf(const BrowserGrant &grant) {
  try {
    return grant.extSignPubBytes();
  } catch (const std::exception &) {
    // A key that cannot be read becomes an empty array, which equals no sender key that has any
    // bytes, so the comparison fails without a special case.
    return {};
  }
}

QString statusName(GrantStatus status) {
  switch (status) {
  case GrantStatus::active:
    return QStringLiteral("active");
  case GrantStatus::suspended:
    return QStringLiteral("suspended");
  case GrantStatus::revoked:
    return QStringLiteral("revoked");
  case GrantStatus::needsRepair:
    return QStringLiteral("needsRepair");
  }
  return {};
}

// Parts left out stay unset. An empty text is something else: decide() passes an empty password
// when only the username is sent.
ambrel::FillDecision decision(const QString &status, std::optional<QString> reason = std::nullopt,
                              std::optional<QString> username = std::nullopt,
                              std::optional<QString> password = std::nullopt) {
  return ambrel::FillDecision{
      status, std::move(reason), std::move(username), std::move(password), std::nullopt, false};
}

// The texts are taken by value so that the coroutine's own frame holds them while it is suspended,
// even after the prompt that called it is gone.
QCoro::Task<VaultEntry> addLoginTo(VaultStore *store, QString origin, QString username, QString password) {
  const QStringList origins{origin};
  co_return co_await store->add(origins, username, password);
}

// Runs the decider and hands its choice over; none when it failed.
QCoro::Task<void> runDecider(std::shared_ptr<FillDecider> decider, FillPrompt prompt,
                             std::shared_ptr<SharedOutcome<std::optional<FillChoice>>> outcome) {
  std::optional<FillChoice> choice;
  try {
    choice = co_await decider->decide(prompt);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("fill: decider failed: ") + errorText(e);
  }
  // The timer in ask() may have set the outcome already; it can be set once only, and a late
  // choice is dropped.
  if (!outcome->ready())
    outcome->set(choice);
}

} // namespace

FillRequests::FillRequests(FillRequestEnv env) : m_env(std::move(env)) {}

SeenSet &FillRequests::seenFor(const FillVault &vault) {
  const quint64 generation = m_env.generation ? m_env.generation() : 0;
  // Rebuilt when the vault's directory or the generation changes, so ids noted for one vault are
  // not held against another. Without a generation callback the number stays 0 and the directory
  // alone decides.
  if (!m_seen || m_seen->dir() != vault.dir || m_seenGeneration != generation) {
    m_seen = std::make_unique<SeenSet>(vault.dir);
    m_seenGeneration = generation;
  }
  return *m_seen;
}

bool FillRequests::junkAllowed(const QString &relay) {
  const qint64 now = m_env.clock();
  QList<qint64> &times = m_junk[relay];
  // A sliding window per relay. Refused entries are not added to the list, so a steady stream of
  // junk does not prolong its own silence: room returns as soon as the oldest written entry
  // reaches kJunkWindow.
  times.removeIf([now](qint64 t) { return now - t >= kJunkWindow; });
  if (times.size() >= kJunkEntries)
    return false;
  times.append(now);
  return true;
}

QCoro::Task<void> FillRequests::reject(QString relay, QString id, QString reason, QString label) {
  // Junk is counted here and logged by the poll once per answer, never once per item.
  if (label == kUnknownBrowser) {
    ++m_junkCount;
    // The count above rises even when no history entry is written, because the poll reads
    // junkCount() to tell junk from real work.
    if (!junkAllowed(relay))
      co_return;
  }
  co_await journal->add(label, id, QString(), QStringLiteral("rejected: ") + reason, QString(),
                        AuthStatus::failed);
}

// The checks run from cheap to costly: the readable header first, then the grant it names, and the
// opening of the envelope last. Until a grant is found, a refusal counts as junk; after that it
// carries the browser's label. The relay is not told of any of these refusals.
QCoro::Task<void> FillRequests::onRequest(FillVault vault, QString relay, InboxItem item) {
  const QString env = item.env;
  ambrel::EnvelopeHeaderInfo header;
  bool readable = true;
  try {
    header = co_await ambrel::fill::fillEnvelopeHeader(env);
  } catch (const std::exception &) {
    // A flag, because co_await is not allowed inside a catch handler and reject() has to be
    // awaited.
    readable = false;
  }
  if (!readable) {
    // The relay's own id for the item stands in here, as no request id could be read from the
    // header.
    co_await reject(relay, item.reqId, QStringLiteral("malformed"), kUnknownBrowser);
    co_return;
  }
  const QString id = b64u(header.requestId);
  if (header.contentType != kRequestType) {
    co_await reject(relay, id, QStringLiteral("wrong content type"), kUnknownBrowser);
    co_return;
  }
  const ambrel::FillKeys keys = co_await m_env.keysFor(vault);
  if (!sameBytes(header.recipient, keys.inboxKey)) {
    co_await reject(relay, id, QStringLiteral("not for this identity"), kUnknownBrowser);
    co_return;
  }
  BrowserRegistry &registry = BrowserRegistry::forDir(vault.dir);
  const std::optional<BrowserGrant> found = registry.byGrantId(b64u(header.grantId));
  if (!found) {
    co_await reject(relay, id, QStringLiteral("unknown browser"), kUnknownBrowser);
    co_return;
  }
  // A copy, so that later steps do not depend on what the registry does during the awaits.
  const BrowserGrant grant = *found;
  if (grant.status != GrantStatus::active) {
    const QString reason = grant.status == GrantStatus::needsRepair
                               ? QStringLiteral("browser needs re-pair")
                               : QStringLiteral("browser ") + statusName(grant.status);
    co_await reject(relay, id, reason, grant.label);
    co_return;
  }
  const QByteArray browserKey = signKeyOf(grant);
  if (!sameBytes(header.sender, browserKey)) {
    co_await reject(relay, id, QStringLiteral("sender mismatch"), grant.label);
    co_return;
  }
  // A request that expires this very second still passes: with expiry 1000 and clock 1000 it goes
  // on, but decide() uses >= and would end it as expired.
  if (header.expires < m_env.clock()) {
    co_await reject(relay, id, QStringLiteral("expired"), grant.label);
    co_return;
  }
  std::optional<ambrel::OpenedRequest> opened;
  try {
    const QByteArray secret = co_await vault.secrets->encrypt();
    const qint64 now = m_env.clock();
    opened = co_await ambrel::fill::fillOpenRequest(env, browserKey, secret, now);
  } catch (const std::exception &e) {
    // The cause goes to the debug log only; the history just says "invalid".
    qDebug().noquote() << QStringLiteral("fill: request not opened: ") + errorText(e);
  }
  if (!opened) {
    co_await reject(relay, id, QStringLiteral("invalid"), grant.label);
    co_return;
  }
  // Kept while either expiry still lets the request through.
  const qint64 keepUntil = std::max(header.expires, opened->expires);
  // Noted only after the envelope has opened, so an item that fails to open does not use up the id
  // of a genuine request. An id that is already in the set is refused as a replay.
  if (!seenFor(vault).add(id, keepUntil, m_env.clock())) {
    co_await reject(relay, id, QStringLiteral("replayed"), grant.label);
    co_return;
  }
  const Request request{vault, grant, *opened, id};
  const ambrel::OpenedRequest &r = *opened;
  // The history and the error callback get the full reason, whereas the browser is told no more
  // than "error".
  if (const std::optional<QString> problem =
          originPolicyProblem(r.origin, r.secondOrigin, r.thirdOrigin, r.site)) {
    co_await journal->add(grant.label, id, r.origin, QStringLiteral("refused: ") + *problem, r.site,
                          AuthStatus::failed);
    if (m_env.onError)
      m_env.onError(plainText(grant.label) + QStringLiteral(" asked for a login Tallowmark won't fill. ") +
                    *problem);
    co_await respondQuietly(request, decision(QStringLiteral("error")));
    co_return;
  }
  if (m_pendingByGrant.value(grant.grantId) >= kMaxWaitingPerBrowser) {
    co_await journal->add(grant.label, id, r.origin, QStringLiteral("busy"), r.site, AuthStatus::denied);
    co_await respondQuietly(request, decision(QStringLiteral("denied"), QStringLiteral("busy")));
    co_return;
  }
  // Raised before the next await, so that an item arriving from another relay in the meantime
  // already sees this one counted. From here on, each path must lower it again: the handler below
  // or the end of runDecision().
  ++m_pendingByGrant[grant.grantId];
  try {
    co_await journal->add(grant.label, id, r.origin, QStringLiteral("waiting for you"), r.site,
                          AuthStatus::pending);
  } catch (...) {
    // Never queued: the count must not keep the browser busy for good.
    m_pendingByGrant[grant.grantId] = std::max(0, m_pendingByGrant.value(grant.grantId, 1) - 1);
    throw;
  }
  // Deliberately not awaited: the task runs on by itself, and the caller can go on to the next
  // item while the user is still thinking.
  runDecision(request);
}

QCoro::Task<void> FillRequests::runDecision(Request request) {
  // Counted before the lock is taken, so idle() also waits for decisions that are still queued.
  ++m_running;
  co_await m_decisionChain.lock();
  bool failed = false;
  {
    AsyncLockGuard guard(m_decisionChain);
    try {
      co_await decide(request);
    } catch (const std::exception &e) {
      qDebug().noquote() << QStringLiteral("fill: decision failed: ") + errorText(e);
      failed = true;
    }
    // Done outside the handler because it awaits. Without it the entry would stay at "waiting for
    // you" after a failure.
    if (failed) {
      try {
        co_await journal->update(request.id, QStringLiteral("error"), AuthStatus::failed);
      } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("fill: history update failed: ") + errorText(e);
      }
    }
  }
  const QString grantId = request.grant.grantId;
  m_pendingByGrant[grantId] = std::max(0, m_pendingByGrant.value(grantId, 1) - 1);
  // The local pointer keeps the decider alive through the call, even if the member is replaced
  // meanwhile.
  if (const std::shared_ptr<FillDecider> ended = decider)
    ended->decisionEnded();
  if (--m_running == 0)
    m_idle.wakeAll();
}

QCoro::Task<void> FillRequests::idle() {
  // Checked again after each wake-up, since a new decision may have begun before this coroutine
  // resumes.
  while (m_running > 0)
    co_await m_idle.wait();
}

// Lets the decider race against a timer, and whichever sets the shared outcome first wins. The
// outcome is shared because the decider may go on running after this has returned.
QCoro::Task<FillChoice> FillRequests::ask(FillPrompt prompt, qint64 seconds) {
  auto outcome = std::make_shared<SharedOutcome<std::optional<FillChoice>>>();
  Timer timer;
  // The cap of one day keeps the milliseconds within an int: 86,400 s is 86,400,000 ms, while 30
  // days would be 2,592,000,000 and overflow.
  timer.start(int(std::min<qint64>(seconds, 24 * 3600) * 1000), [outcome] {
    if (!outcome->ready())
      outcome->set(FillChoice::of(FillChoiceKind::expired));
  });
  runDecider(decider, prompt, outcome);
  const std::optional<FillChoice> choice = co_await awaitShared(outcome);
  // An empty choice means the decider threw. Throwing here lets runDecision() write "error"
  // instead of passing it off as a denial by the user.
  if (!choice)
    throw std::runtime_error("the decider failed");
  co_return *choice;
}

QCoro::Task<void> FillRequests::recordMismatch(Request request) {
  // One request can report its wrong code twice, through the prompt's callback and again as the
  // final choice, yet it must count once. The id is inserted before the first await so that a
  // second call cannot slip in between.
  if (m_mismatchRecorded.contains(request.id))
    co_return;
  m_mismatchRecorded.insert(request.id);
  BrowserRegistry &registry = BrowserRegistry::forDir(request.vault.dir);
  const QString grantId = request.grant.grantId;
  const qint64 now = m_env.clock();
  const bool suspended = co_await registry.recordMismatch(grantId, now);
  if (!suspended)
    co_return;
  // Read again, so the notice shows the grant as it is after the suspension; the request's copy
  // serves if the grant has gone.
  const BrowserGrant grant = registry.byGrantId(grantId).value_or(request.grant);
  // While the prompt is open the notice is only stored; endDeciding() in decide() picks it up.
  if (m_deciding.contains(request.id)) {
    m_heldSuspensions.insert(request.id, grant);
    co_return;
  }
  raiseSuspension(grant);
}

void FillRequests::raiseSuspension(const BrowserGrant &grant) {
  if (m_env.onSuspended)
    m_env.onSuspended(grant);
  if (m_env.notify)
    m_env.notify();
}

QCoro::Task<void> FillRequests::saveOffered(const Request &request, const QList<VaultEntry> &matches) {
  VaultStore *store = request.vault.store;
  const QString username = request.opened.username.value_or(QString());
  const QString password = request.opened.password.value_or(QString());
  // Only a login of this very origin is replaced; a sibling site's login of the same name stays.
  const std::optional<QString> origin = normalizeOrigin(request.opened.origin);
  std::optional<VaultEntry> target;
  for (const VaultEntry &e : matches) {
    if (e.username == username && origin && e.origins.contains(*origin))
      target = e;
  }
  if (target) {
    // Only the password is set here; everything else is taken from the stored entry.
    VaultEntry::Changes changes;
    changes.password = password;
    VaultEntry changed = target->copyWith(changes);
    co_await store->update(changed);
  } else {
    co_await addLoginTo(store, request.opened.origin, username, password);
  }
}

QCoro::Task<void> FillRequests::decide(Request request) {
  BrowserRegistry &registry = BrowserRegistry::forDir(request.vault.dir);
  // Looked up afresh, since the request may have waited behind others while the browser was
  // suspended or removed. In that case, as with an expired request, the history is updated but no
  // answer is sent.
  const std::optional<BrowserGrant> grant = registry.byGrantId(request.grant.grantId);
  if (!grant || grant->status != GrantStatus::active) {
    co_await journal->update(request.id, QStringLiteral("browser not active"), AuthStatus::failed);
    co_return;
  }
  request.grant = *grant;
  const qint64 expiresAt = request.opened.expires;
  if (m_env.clock() >= expiresAt) {
    co_await journal->update(request.id, QStringLiteral("expired"), AuthStatus::denied);
    co_return;
  }
  VaultStore *store = request.vault.store;
  // Must come before matching(), so that the search runs over a loaded store.
  co_await store->ensureLoaded();
  const ambrel::OpenedRequest &r = request.opened;
  const QList<VaultEntry> matches = store->matching(r.origin, r.site, r.thirdOrigin);

  FillPrompt prompt;
  prompt.request = r;
  prompt.grant = request.grant;
  prompt.vaultNickname = request.vault.nickname;
  prompt.matches = matches;
  // Also true when there is no match at all, because none_of() holds for an empty list.
  prompt.firstVisit =
      std::none_of(matches.begin(), matches.end(), [](const VaultEntry &e) { return e.lastUsedAt; });
  const QString origin = r.origin;
  // Captures copies of the pointer and the origin, not r, which refers into this coroutine's frame
  // and would dangle if the prompt outlived it.
  prompt.addLogin = [store, origin](QString username, QString password) {
    return addLoginTo(store, origin, username, password);
  };
  prompt.onCodeMismatch = [this, request] { recordMismatch(request); };
  prompt.clock = m_env.clock;

  // Stays in force when no decider is set, so the browser then hears "denied".
  FillChoice choice = FillChoice::of(FillChoiceKind::deny);
  if (decider) {
    const qint64 seconds = std::max<qint64>(expiresAt - m_env.clock(), 0);
    // A wrong code counts at once (prompt.onCodeMismatch); the suspension it causes is raised
    // once the decision has ended.
    const QString id = request.id;
    const auto endDeciding = [this, id] {
      m_deciding.remove(id);
      // take() yields a default grant when nothing was held, and its empty id marks that case.
      if (const BrowserGrant held = m_heldSuspensions.take(id); !held.grantId.isEmpty())
        raiseSuspension(held);
    };
    m_deciding.insert(id);
    try {
      choice = co_await ask(prompt, seconds);
    } catch (...) {
      endDeciding();
      throw;
    }
    endDeciding();
  }

  // Starts as a denial by the user, so a case that forgets to set an answer cannot release a
  // login.
  ambrel::FillDecision answer = decision(QStringLiteral("denied"), QStringLiteral("user"));
  QString state;
  AuthStatus status = AuthStatus::denied;
  std::optional<VaultEntry> used;
  switch (choice.kind) {
  case FillChoiceKind::approve:
    // Ends in runDecision() as "error" in the history, with no answer sent.
    if (!choice.entry)
      throw std::runtime_error("an approval without a login");
    used = *choice.entry;
    status = AuthStatus::approved;
    if (r.kind == QLatin1String("fill-username")) {
      answer = decision(QStringLiteral("ok"), std::nullopt, used->username, QString());
      state = QStringLiteral("username sent");
    } else {
      answer = decision(QStringLiteral("ok"), std::nullopt, used->username, used->password);
      state = QStringLiteral("approved");
    }
    break;
  case FillChoiceKind::deny:
    state = QStringLiteral("denied");
    break;
  case FillChoiceKind::codeMismatch:
    answer = decision(QStringLiteral("denied"), QStringLiteral("code-mismatch"));
    state = QStringLiteral("wrong code");
    // The prompt is closed by now, so a suspension is raised at once. If the callback has already
    // counted this request, the call does nothing.
    co_await recordMismatch(request);
    break;
  case FillChoiceKind::noMatch:
    answer = decision(QStringLiteral("no-match"));
    state = QStringLiteral("no saved login");
    break;
  case FillChoiceKind::save:
    if (r.password.value_or(QString()).isEmpty()) {
      // Nothing worth keeping was offered: saving it would wipe a password.
      answer = decision(QStringLiteral("error"));
      state = QStringLiteral("error");
      status = AuthStatus::failed;
    } else {
      co_await saveOffered(request, matches);
      answer = decision(QStringLiteral("saved"));
      state = QStringLiteral("saved");
      status = AuthStatus::approved;
    }
    break;
  case FillChoiceKind::expired:
    co_await journal->update(request.id, QStringLiteral("expired"), AuthStatus::denied);
    co_return;
  }

  // Asked again because the choice, or saving the login, may have used up the remaining time.
  if (m_env.clock() >= expiresAt) {
    co_await journal->update(request.id, QStringLiteral("expired"), AuthStatus::denied);
    co_return;
  }
  co_await send(request, answer);
  // Reached only if send() did not throw. Denials are entered too, but answers from
  // respondQuietly() are not, so reports about those are ignored.
  m_answered.insert(request.id, request.grant.grantId);
  // Delivered: the history says so before anything else can fail.
  co_await journal->update(request.id, state, status);
  const qint64 now = m_env.clock();
  // Each stamp has its own handler: a failure in one neither skips the other nor turns the
  // delivered answer into "error".
  try {
    if (used)
      co_await store->touch(used->id);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("fill: login not stamped: ") + errorText(e);
  }
  try {
    co_await registry.touch(request.grant.grantId, now);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("fill: browser not stamped: ") + errorText(e);
  }
}

// Seals the answer for the opened request with the vault's primary secret and posts it to the
// relay stored in the grant. The request comes by reference, so callers must await this and keep
// the request alive until it ends.
QCoro::Task<void> FillRequests::send(const Request &request, ambrel::FillDecision answer) {
  const QByteArray primary = co_await request.vault.secrets->primary();
  const ambrel::OpenedRequest opened = request.opened;
  const qint64 now = m_env.clock();
  const QString sealed = co_await ambrel::fill::fillSealResponse(opened, answer, primary, now);
  FillRelayClient client = m_env.client(request.vault, request.grant.relay);
  const QByteArray requestId = opened.requestId;
  co_await client.postResponse(sealed, requestId);
}

// For refusals made before any decision. A failure to deliver is only logged, so it cannot disturb
// onRequest(), which has already written the history entry.
QCoro::Task<void> FillRequests::respondQuietly(Request request, ambrel::FillDecision answer) {
  if (m_env.clock() >= request.opened.expires)
    co_return;
  try {
    co_await send(request, answer);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("fill: response failed: ") + errorText(e);
  }
}

QCoro::Task<void> FillRequests::onOutcome(FillVault vault, InboxItem item) {
  const QString env = item.env;
  const ambrel::EnvelopeHeaderInfo header = co_await ambrel::fill::fillEnvelopeHeader(env);
  if (header.contentType != kOutcomeType)
    co_return;
  const std::optional<BrowserGrant> grant =
      BrowserRegistry::forDir(vault.dir).byGrantId(b64u(header.grantId));
  // A suspended browser may still report, since it can have been suspended after its answer went
  // out.
  if (!grant || grant->status == GrantStatus::revoked || grant->status == GrantStatus::needsRepair)
    co_return;
  const QByteArray browserKey = signKeyOf(*grant);
  if (!sameBytes(header.sender, browserKey))
    co_return;
  // Only a report about a request this browser made and this run answered, and only once.
  if (m_answered.value(b64u(header.requestId)) != grant->grantId)
    co_return;
  const QByteArray secret = co_await vault.secrets->encrypt();
  const qint64 now = m_env.clock();
  const ambrel::OutcomeInfo outcome = co_await ambrel::fill::fillOpenOutcome(env, browserKey, secret, now);
  const QString id = b64u(outcome.requestId);
  // Checked again on the opened content: its request id need not be the one in the header, and
  // another report may have used up the entry during the awaits.
  if (m_answered.value(id) != grant->grantId)
    co_return;
  // Removed before the next await, so a second copy of the report finds nothing to match.
  m_answered.remove(id);
  const QString result = plainText(outcome.outcome);
  // Replaces the state written when the answer was sent; "filled" alone keeps the entry approved,
  // and any other text marks it failed.
  co_await journal->update(id, result,
                           result == QLatin1String("filled") ? AuthStatus::approved : AuthStatus::failed);
}

} // namespace tallowmark::fill
