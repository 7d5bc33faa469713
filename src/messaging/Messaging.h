// The one-to-one chat transport: connects the core to a bootstrap peer, sends texts, drains the
// identity's mailbox (on the network or in the local full peer's store) and turns what arrives
// into contacts and messages of MessagingStore. State is process-wide and static.
#pragma once

#include "ambrel/bindings/Records.h"
#include "MessagingStore.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tallowmark {

enum class ConnState { offline, connecting, connected };

// Where screens follow the observable parts of the transport.
class MessagingSignals : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

signals:
  void connectionChanged(tallowmark::ConnState state);
  void typingTickChanged(int tick);
  // After either of the two above.
  void changed();
};

// What one drain brought: the count the drain reports, and the one-to-one messages it stored.
struct DrainResult {
  int count = 0;
  QList<MessageRecord> stored;
};

class Messaging {
public:
  // Handles the messages of one content type from one drain; yields how many new messages it
  // stored and appends those it stored to `stored`. The references stay valid until the returned
  // task completes.
  using ContentHandler = std::function<QCoro::Task<int>(const QList<ambrel::IncomingMessage> &incoming,
                                                        const QString &ownerDir, const QString &ownerId,
                                                        QList<MessageRecord> &stored)>;

  static QCoro::Task<bool> ensureConnected(QString folder, QString bootstrap);
  // Signs this identity's presence with its current primary key, when the connection is for
  // folder; the core renews it while the connection stays. Never fails its caller.
  static QCoro::Task<void> announcePresence(QString folder);
  static void markDisconnected();

  // New messages from the network mailbox; 0 when a drain is already running; -1 when not
  // connected or the drain failed.
  static QCoro::Task<int> refresh(QString bootstrap, QString ownerDir, QString ownerId);
  // New messages from the local full peer's store; 0 for a caller that joined a running drain;
  // -1 on failure.
  static QCoro::Task<int> refreshDirect(QString ownerDir, QString ownerId);
  // The same two drains, also giving the records each stored, so a caller can tell its own new
  // messages from those of a drain that overlapped it.
  static QCoro::Task<DrainResult> refreshRecords(QString bootstrap, QString ownerDir, QString ownerId);
  static QCoro::Task<DrainResult> refreshDirectRecords(QString ownerDir, QString ownerId);

  // Each yields none on success, else a message for the user.
  static QCoro::Task<std::optional<QString>> send(QString bootstrap, QString ownerDir, QString ownerId,
                                                  QString peerVladHex, QString text);
  static QCoro::Task<std::optional<QString>> addContact(QString bootstrap, QString nickname, QString ownerDir,
                                                        QString ownerId, QString vladText);
  static QCoro::Task<std::optional<QString>>
  resolveContact(QString bootstrap, QString nickname, QString ownerDir, QString ownerId, QString vladHex);
  // Never fails its caller.
  static QCoro::Task<void> sendControl(QString bootstrap, QString ownerDir, QString peerVladHex,
                                       QString type);

  static bool isPeerTyping(const QString &ownerId, const QString &peerVladHex);

  static ConnState connection();
  static int typingTick();
  static MessagingSignals &notifier();
  static QHash<QString, ContentHandler> &contentHandlers();
  static MessagingStore &store();

  // The avatar accent colour of an id, as ARGB.
  static quint32 accentFor(const QString &id);
  static QString initialsFor(const QString &name);

  // The body of a control message of the given type, and the type of a body that is one.
  static QString controlBody(const QString &type);
  static std::optional<QString> controlType(const QString &body);

  // Forgets every piece of static state; for tests.
  static void resetForTesting();
};

} // namespace tallowmark
