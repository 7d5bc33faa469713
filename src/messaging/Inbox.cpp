/*
 * Starts the two drains of the transport and turns what they stored into at most one announcement
 * per drain. The timer, peer events and the first load of the chats all lead to runDrain, which
 * does nothing until there is an owner and the chats are loaded. Coroutines here can outlive the
 * object, so they hold a guarded pointer and test it after waiting before they touch members.
 */
#include "Inbox.h"

#include "ambrel/bindings/Operations.h"
#include "ambrel/bindings/Records.h"
#include "base/ErrorText.h"
#include "base/TextHelpers.h"
#include "messaging/GroupConversations.h"
#include "messaging/MessagingStore.h"
#include "platform/Timer.h"

#include <QDebug>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace tallowmark {

namespace {

// The owner's group chat whose thread this is.
std::optional<GroupChat> groupForThread(const QString &ownerId, const QString &threadKey) {
  for (const GroupChat &g : MessagingStore::instance().groups(ownerId))
    if (groupThreadKey(g.groupId) == threadKey)
      return g;
  return std::nullopt;
}

} // namespace

Inbox::Inbox(ChatTransport transport, std::function<OwnerContext()> owner,
             std::function<std::optional<QString>()> openThread, QObject *parent)
    : QObject(parent), m_transport(std::move(transport)), m_owner(std::move(owner)),
      m_openThread(std::move(openThread)), m_timer(new Timer(this)) {
  auto &store = MessagingStore::instance();
  // The chats may be loaded already; the handler below then has nothing to start.
  m_chatsLoaded = store.loaded();
  connect(&store, &MessagingStore::changed, this, [this] {
    // The chats were read after the inbox came: the drains that waited for them run now.
    if (!m_chatsLoaded && MessagingStore::instance().loaded()) {
      // Set before the drains, since ready() reads it; it also keeps later store changes from
      // starting them again.
      m_chatsLoaded = true;
      pollDirect();
      if (isPolling())
        pollMessages();
    }
  });
}

Inbox::~Inbox() {
  m_timer->stop();
}

QCoro::Task<void> Inbox::refreshLogId() {
  QPointer<Inbox> self(this);
  m_logId.reset();
  // Raised even when there is no folder, so a lookup still running for the previous owner is
  // dropped too.
  const quint64 seq = ++m_ownerSeq;
  const QString folder = m_owner().dir;
  if (folder.isEmpty())
    co_return;
  std::optional<QString> logId;
  try {
    logId = co_await ambrel::identity::identityLogId(folder);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("peer events: log id lookup failed: ") + errorText(e);
    // The log id stays unset after a failure, so a stored message for any log still starts a
    // drain.
    co_return;
  }
  // A later owner started its own lookup; this answer is for an identity no longer active.
  if (!self || seq != m_ownerSeq)
    co_return;
  m_logId = logId;
}

bool Inbox::isPolling() const {
  return m_timer->isActive();
}

void Inbox::setPolling(bool on) {
  // Asking for the state it already has neither polls again nor restarts the interval.
  if (on == isPolling())
    return;
  if (!on) {
    m_timer->stop();
    return;
  }
  // This first poll does not look at the focus; only the ticks do.
  pollMessages();
  QPointer<Inbox> self(this);
  m_timer->start(kPollIntervalMs, [self] {
    if (self && self->m_focused)
      self->pollMessages();
  });
}

// Neither drain runs before the chats are read: what it stored would be replaced by the stored
// text, and the core told that it was kept.
bool Inbox::ready() const {
  const OwnerContext owner = m_owner();
  return !owner.id.isEmpty() && !owner.dir.isEmpty() && m_chatsLoaded;
}

QCoro::Task<void> Inbox::pollMessages() {
  co_await runDrain(false);
}

QCoro::Task<void> Inbox::pollDirect() {
  co_await runDrain(true);
}

QCoro::Task<void> Inbox::runDrain(bool direct) {
  QPointer<Inbox> self(this);
  if (!ready())
    co_return;
  // Taken before the wait, because the active identity may change during the drain; the
  // notification must use the id the drain ran for.
  const OwnerContext acting = m_owner();
  const DrainResult result = co_await (direct ? m_transport.drainDirect : m_transport.drain)(acting);
  if (self && result.count > 0)
    notify(acting.id, result.stored);
}

void Inbox::onPeerEvent(const ambrel::PeerNodeEvent &event) {
  using Kind = ambrel::PeerNodeEventKind;
  if (event.kind == Kind::lagged ||
      (event.kind == Kind::messageStored && (!m_logId || event.logId == *m_logId)))
    pollDirect();
}

// Works on one drain's messages; newestOut is written only when something is left to announce.
std::optional<QString> Inbox::notificationTitle(const QString &ownerId, const QList<MessageRecord> &stored,
                                                const std::optional<QString> &openThread,
                                                MessageRecord *newestOut) {
  QList<MessageRecord> collected;
  for (const MessageRecord &m : stored) {
    if (m.ownerId != ownerId || m.mine || m.forwarded || !m.error.isEmpty())
      continue;
    if (openThread && m.peerVladHex == *openThread)
      continue;
    collected.append(m);
  }
  if (collected.isEmpty())
    return std::nullopt;
  // Newest first; messages with equal times keep the order they were stored in.
  std::stable_sort(collected.begin(), collected.end(),
                   [](const MessageRecord &a, const MessageRecord &b) { return a.time > b.time; });
  const MessageRecord &newest = collected.first();
  if (newestOut)
    *newestOut = newest;
  QSet<QString> threads;
  for (const auto &m : collected)
    threads.insert(m.peerVladHex);
  // Counts messages, not threads: three messages in two threads give "3 new messages", while three
  // in one thread are titled by the newest.
  if (threads.size() >= 2)
    return QString::number(collected.size()) + QStringLiteral(" new messages");
  // Only a message with a sender is looked up as a group message. If no group matches, the title
  // falls back to the contact and then to the shortened hex.
  if (const auto g = newest.sender.isEmpty() ? std::nullopt : groupForThread(ownerId, newest.peerVladHex))
    return groupMemberName(ownerId, newest.sender) + QStringLiteral(" · ") + g->name;
  if (const auto c = MessagingStore::instance().contact(ownerId, newest.peerVladHex))
    return c->displayName();
  return shortHex(newest.peerVladHex);
}

// Only the records this drain stored: a drain that overlapped it notifies its own.
void Inbox::notify(const QString &ownerId, const QList<MessageRecord> &stored) {
  MessageRecord newest;
  // The open thread is asked for now, after the drain, so a thread opened while it ran is left out
  // as well.
  if (const auto title = notificationTitle(ownerId, stored, m_openThread(), &newest))
    emit announce(*title, newest.body);
}

} // namespace tallowmark
