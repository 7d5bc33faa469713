// The process-wide service of browser fill: which identity's vault is attached, one long poll per
// relay of its active browsers while the window has focus, pairing and the key hand-over.
#pragma once

#include "fill/BrowserGrant.h"
#include "fill/FillEncoding.h"
#include "fill/FillRelayClient.h"
#include "fill/FillRequestHandler.h"
#include "fill/FillSecrets.h"
#include "fill/FillVault.h"

#include "ambrel/bindings/Records.h"
#include "platform/http/HttpClient.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tallowmark {
class IdentityController;
struct IdentityRecord;
} // namespace tallowmark

namespace tallowmark::fill {

// Asked for something that needs a vault identity while none is attached.
class FillStateError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class FillService : public QObject {
  Q_OBJECT

public:
  static FillService &instance();

  static constexpr qint64 kFirstBackoff = 2;
  static constexpr qint64 kMaxBackoff = 60;
  static constexpr int kInboxWait = 25;
  // Items handled from one relay: per answer and per minute. The rest of an answer is dropped.
  static constexpr int kMaxItemsPerAnswer = 50;
  static constexpr int kMaxItemsPerMinute = 200;

  const std::optional<FillVault> &vault() const { return m_vault; }
  quint64 generation() const { return m_generation; }
  bool started() const { return m_started; }
  const QSet<QString> &pollingRelays() const { return m_pollingRelays; }

  // Starts once: follows app focus from now on and starts the missing poll loops.
  void start();
  // Attaches the resolved vault identity; drops the vault when its identity was removed.
  QCoro::Task<void> attachFromIdentities(IdentityController &identities);
  QCoro::Task<void> chooseVaultIdentity(IdentityRecord record, IdentityController &identities);
  QCoro::Task<void> attach(QString dir, QString identityId, QString nickname);
  // Registers the identity with the relay of every active browser, one after another.
  QCoro::Task<void> registerAll();

  // Why a pairing code's relay cannot be used, or none.
  static std::optional<QString> relayProblem(const QString &relay);
  // The extension's pairing code as the core reads it now; throws when it is no code, has expired
  // or names a relay that cannot be used.
  static QCoro::Task<ambrel::ParsedOffer> parseOffer(QString code);
  // The digits both sides show for the offer, with the primary key of the identity in dir.
  static QCoro::Task<QString> pairingSas(ambrel::ParsedOffer offer, QString dir);
  // Registers with the offer's relay, accepts the offer, posts the acceptance and stores the grant.
  QCoro::Task<BrowserGrant> pair(QString label, ambrel::ParsedOffer offer);
  // After a rotation of the attached identity's keys: hands the new keys over to the relays of its
  // browsers (signed with the previous primary key), registers anew and returns the grants that
  // must be paired again because of it.
  QCoro::Task<QList<BrowserGrant>> keysChanged(std::shared_ptr<FillSecrets> previous);
  // The key rotation's follow-up for dir: keysChanged with the primary secret of before when dir
  // is the attached vault's folder, and the labels of the browsers to pair again (none for
  // another folder). Fails with FillStateError when no vault is attached.
  QCoro::Task<QStringList> afterRotation(QString dir, QByteArray previousPrimary);

  // Set and cleared by the main window.
  std::function<void(const BrowserGrant &)> onSuspended;
  std::function<void(const QString &)> onError;
  // Sent on registration; nothing in this application sets it.
  std::optional<QString> pushToken;
  // Time of every check and relay stamp.
  std::function<qint64()> clock = systemNowSeconds;
  // How relay requests of one identity are signed.
  std::function<RelaySigner(std::shared_ptr<FillSecrets>)> signerFor;
  // Requests and outcome reports go here; without one they are logged and dropped.
  void setRequestHandler(std::shared_ptr<FillRequestHandler> handler) { m_handler = std::move(handler); }

  // Shared with request handling.
  FillRelayClient client(const FillVault &vault, const QString &relay);
  QCoro::Task<void> registerAt(FillVault vault, QString relay);
  QCoro::Task<ambrel::FillKeys> keysFor(FillVault vault);
  void kick();
  // The attached vault, or FillStateError.
  const FillVault &requireCtx() const;
  void notifyChanged() { emit changed(); }

  platform::http::HttpClient *httpClient();
  void resetForTesting();

signals:
  void changed();

private:
  FillService();
  void detach();
  bool live(const FillVault &vault, const QString &relay, quint64 generation) const;
  QCoro::Task<void> pollLoop(FillVault vault, QString relay, quint64 generation);
  // Whether the answer was junk: items over a cap, or refused as naming no paired browser.
  QCoro::Task<bool> handleItems(FillVault vault, QString relay, QList<InboxItem> items);
  // How many of n items the relay may still hand over this minute; counts them as taken.
  qsizetype admit(const QString &relay, qsizetype n);
  QCoro::Task<void> checkKeysThenRegister(FillVault vault);
  QCoro::Task<ambrel::FillKeys> computeKeys(FillVault vault);

  std::optional<FillVault> m_vault;
  quint64 m_generation = 0;
  bool m_started = false;
  bool m_followsFocus = false;
  QSet<QString> m_pollingRelays;
  struct Admitted {
    qint64 minute = 0;
    qsizetype items = 0;
  };
  QHash<QString, Admitted> m_admitted;
  std::shared_ptr<FillRequestHandler> m_handler;
  std::unique_ptr<platform::http::HttpClient> m_http;
};

} // namespace tallowmark::fill
