// The one-to-one chat transport: connects the core to a bootstrap peer, sends texts, drains the
// identity's mailbox (on the network or in the local full peer's store) and turns what arrives
// into contacts and messages of MessagingStore, its control messages into read marks and
// typing marks. State is process-wide and static.
#pragma once

#include "ConnState.h"
#include "MessagingStore.h"
#include "TypingMarks.h"
#include "ambrel/bindings/Records.h"
#include "identity/OwnerContext.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tallowmark {

// What one drain brought: the count the drain reports, and the one-to-one messages it stored.
struct DrainResult {
  int count = 0;
  QList<MessageRecord> stored;
};

class Messaging : public QObject {
  Q_OBJECT
public:
  // Handles the messages of one content type from one drain; yields how many new messages it
  // stored and appends those it stored to `stored`. The references stay valid until the returned
  // task completes.
  using ContentHandler =
      std::function<QCoro::Task<int>(const QList<ambrel::IncomingMessage> &incoming,
                                     const OwnerContext &owner, QList<MessageRecord> &stored)>;

  static QCoro::Task<bool> ensureConnected(QString folder, QString bootstrap);
  // Signs this identity's presence with its current primary key, when the connection is for
  // folder; the core renews it while the connection stays. Never fails its caller.
  static QCoro::Task<void> announcePresence(QString folder);
  // Forgets the connection without closing it: the core's node already serves another folder.
  static void markDisconnected();
  // Closes the connection in the background (a failure is only logged) and forgets it; the next
  // send or drain connects again.
  static void disconnect();

  // New messages from the network mailbox; 0 when a drain is already running; -1 when not
  // connected or the drain failed.
  static QCoro::Task<int> refresh(OwnerContext owner);
  // New messages from the local full peer's store (the bootstrap is not used); 0 for a caller
  // that joined a running drain; -1 on failure.
  static QCoro::Task<int> refreshDirect(OwnerContext owner);
  // The same two drains, also giving the records each stored, so a caller can tell its own new
  // messages from those of a drain that overlapped it.
  static QCoro::Task<DrainResult> refreshRecords(OwnerContext owner);
  static QCoro::Task<DrainResult> refreshDirectRecords(OwnerContext owner);

  // Each yields none on success, else a message for the user.
  static QCoro::Task<std::optional<QString>> send(OwnerContext owner, QString peerVladHex, QString text);
  static QCoro::Task<std::optional<QString>> addContact(OwnerContext owner, QString nickname,
                                                        QString vladText);
  static QCoro::Task<std::optional<QString>> resolveContact(OwnerContext owner, QString nickname,
                                                            QString vladHex);
  // Puts again the sends of this identity that no storing node has confirmed yet (those whose
  // back-off is over, or all), and marks those that settled as sent or not sent. Runs after
  // every drain that reached the network; never fails its caller.
  static QCoro::Task<void> retryPending(OwnerContext owner, bool everyDue = false);
  // Sends a control message (ControlMessageCodec) of the given type. Never fails its caller.
  static QCoro::Task<void> sendControl(OwnerContext owner, QString peerVladHex, QString type);

  static ConnState connection();
  // The object that carries the signals below; only the transport emits them.
  static Messaging &notifier();
  // Which peers are typing; the transport's drain alone changes the marks.
  static const TypingMarks &typing();
  static QHash<QString, ContentHandler> &contentHandlers();
  static MessagingStore &store();

  // Forgets every piece of static state, the typing marks too; for tests.
  static void resetForTesting();

signals:
  void connectionChanged(tallowmark::ConnState state);
  void typingTickChanged(int tick);
  // After either of the two above.
  void changed();

private:
  Messaging() = default;
  static void setConnection(ConnState next);
  friend TypingMarks &typingMarksOf(Messaging &messaging);

  TypingMarks m_typing{[this](int tick) {
    emit typingTickChanged(tick);
    emit changed();
  }};
};

} // namespace tallowmark
