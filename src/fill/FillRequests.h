// What happens to each inbox item of a relay: a fill request is checked, journalled and either
// refused or queued for the user; a decision is sealed and posted back; a browser's report
// updates the request's history entry.
#pragma once

#include "fill/BrowserGrant.h"
#include "fill/FillDecider.h"
#include "fill/FillJournal.h"
#include "fill/FillRelayClient.h"
#include "fill/FillRequestHandler.h"
#include "fill/FillVault.h"
#include "fill/SeenSet.h"

#include "ambrel/bindings/Records.h"
#include "platform/Coroutines.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace tallowmark::fill {

// What request handling needs of the fill service; each is read at every use.
struct FillRequestEnv {
  std::function<qint64()> clock = systemNowSeconds;
  std::function<QCoro::Task<ambrel::FillKeys>(FillVault vault)> keysFor;
  std::function<FillRelayClient(const FillVault &vault, const QString &relay)> client;
  // The service tells its listeners (a browser was paused).
  std::function<void()> notify;
  // The window's callbacks, when one is set: a browser was just paused; a message for the user.
  std::function<void(const BrowserGrant &grant)> onSuspended;
  std::function<void(const QString &message)> onError;
  // Raised by every attach; a new replay guard comes with each.
  std::function<quint64()> generation;
};

class FillRequests : public FillRequestHandler {
public:
  static inline const QString kRequestType = QStringLiteral("application/vnd.tallowmark.fill-request+cbor");
  static inline const QString kOutcomeType = QStringLiteral("application/vnd.tallowmark.fill-outcome+cbor");
  static constexpr int kMaxWaitingPerBrowser = 3;
  // Rejections that name no known browser: at most this many history entries per relay and window.
  static constexpr int kJunkEntries = 20;
  static constexpr qint64 kJunkWindow = 600;

  explicit FillRequests(FillRequestEnv env);

  std::shared_ptr<FillJournal> journal = std::make_shared<ActivityFillJournal>();
  // None: every accepted request is denied ("user"), as without a window.
  std::shared_ptr<FillDecider> decider;

  // Junk is counted per relay.
  QCoro::Task<void> onRequest(FillVault vault, QString relay, InboxItem item) override;
  QCoro::Task<void> onOutcome(FillVault vault, InboxItem item) override;
  qint64 junkCount() const override { return m_junkCount; }

  int pendingFor(const QString &grantId) const { return m_pendingByGrant.value(grantId); }
  // Completes once every decision accepted so far has ended (tests, benchmarks).
  QCoro::Task<void> idle();

private:
  struct Request {
    FillVault vault;
    BrowserGrant grant;
    ambrel::OpenedRequest opened;
    QString id;
  };

  QCoro::Task<void> runDecision(Request request);
  QCoro::Task<void> decide(Request request);
  QCoro::Task<FillChoice> ask(FillPrompt prompt, qint64 seconds);
  QCoro::Task<void> send(const Request &request, ambrel::FillDecision decision);
  QCoro::Task<void> respondQuietly(Request request, ambrel::FillDecision decision);
  QCoro::Task<void> reject(QString relay, QString id, QString reason, QString label);
  QCoro::Task<void> recordMismatch(Request request);
  void raiseSuspension(const BrowserGrant &grant);
  QCoro::Task<void> saveOffered(const Request &request, const QList<VaultEntry> &matches);
  SeenSet &seenFor(const FillVault &vault);
  bool junkAllowed(const QString &relay);

  FillRequestEnv m_env;
  QHash<QString, int> m_pendingByGrant;
  AsyncLock m_decisionChain;
  int m_running = 0;
  WaitQueue m_idle;
  std::unique_ptr<SeenSet> m_seen;
  quint64 m_seenGeneration = 0;
  // Request id → grant id of the requests answered by a decision in this run; a report counts once.
  QHash<QString, QString> m_answered;
  QSet<QString> m_mismatchRecorded;
  // Requests whose decision is still open, and the suspensions they caused meanwhile: raised when
  // the decision ends, so the prompt never opens over the screen still deciding.
  QSet<QString> m_deciding;
  QHash<QString, BrowserGrant> m_heldSuspensions;
  QHash<QString, QList<qint64>> m_junk;
  qint64 m_junkCount = 0;
};

} // namespace tallowmark::fill
