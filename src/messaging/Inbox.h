// New messages of the active identity, fetched in the background: the mailbox poll every 15 s
// while it is on (the main window turns it on with the Messages section) and the window has
// focus, a drain of the full peer's store whenever the peer stored a message for this identity
// (or lost events), and the announcement of what a drain brought. Nothing runs before the chats
// are read; the load starts both drains once it is done. Widget-free: the window hands it the
// full peer's events and shows what it announces.
#pragma once

#include "identity/OwnerContext.h"
#include "messaging/ChatTransport.h"
#include "messaging/Messaging.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace ambrel {
struct PeerNodeEvent;
}

namespace tallowmark {

class Timer;

class Inbox : public QObject {
  Q_OBJECT
public:
  static constexpr int kPollIntervalMs = 15000;

  // transport: the drains. owner: who acts at the time of asking (the active identity's folder,
  // id and bootstrap; an empty id or folder when there is none). openThread: the thread the user
  // looks at, whose new messages are not announced.
  Inbox(ChatTransport transport, std::function<OwnerContext()> owner,
        std::function<std::optional<QString>()> openThread, QObject *parent = nullptr);
  ~Inbox() override;

  // Looks up the log id of the owner's identity (after every change of the identities); an
  // answer that comes after a later lookup started is dropped.
  QCoro::Task<void> refreshLogId();
  // The log id, once the core gave it: until then every stored message of the full peer drains.
  const std::optional<QString> &logId() const { return m_logId; }
  // The mailbox poll: on polls at once and then on every tick with focus; off stops the timer.
  void setPolling(bool on);
  bool isPolling() const;
  // Whether the window has focus: a tick without it polls nothing, and focus coming back does
  // not poll by itself.
  void setFocused(bool focused) { m_focused = focused; }

  QCoro::Task<void> pollMessages();
  QCoro::Task<void> pollDirect();

  // The title of the notification for what a drain stored, or none when nothing is to be
  // announced (mine, history, unreadable, or in the open thread).
  static std::optional<QString> notificationTitle(const QString &ownerId, const QList<MessageRecord> &stored,
                                                  const std::optional<QString> &openThread,
                                                  MessageRecord *newest = nullptr);

  // An event of the full peer: a message stored for this identity's log (for any log while the
  // log id is not known) or lost events drain the peer's store.
  void onPeerEvent(const ambrel::PeerNodeEvent &event);

signals:
  // What a drain brought that is worth a notification: the newest message's body under its title.
  void announce(const QString &title, const QString &body);

private:
  // The mailbox drain, or the drain of the full peer's store.
  QCoro::Task<void> runDrain(bool direct);
  void notify(const QString &ownerId, const QList<MessageRecord> &stored);
  bool ready() const;

  ChatTransport m_transport;
  std::function<OwnerContext()> m_owner;
  std::function<std::optional<QString>()> m_openThread;
  std::optional<QString> m_logId;
  Timer *m_timer = nullptr;
  bool m_chatsLoaded = false;
  bool m_focused = true;
  // A later owner's lookup supersedes an earlier answer.
  quint64 m_ownerSeq = 0;
};

} // namespace tallowmark
