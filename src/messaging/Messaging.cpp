#include "Messaging.h"

#include "ConnectionStatus.h"
#include "ControlMessageCodec.h"
#include "GroupMessaging.h"
#include "MessagingStore.h"
#include "TypingMarks.h"
#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyRotation.h"
#include "ambrel/keys/KeyVault.h"
#include "base/ErrorText.h"
#include "base/TextHelpers.h"
#include "platform/Clock.h"
#include "platform/Coroutines.h"
#include "settings/SettingsController.h"

#include <QDebug>
#include <QHash>

#include <exception>
#include <memory>

namespace tallowmark {

TypingMarks &typingMarksOf(Messaging &messaging) {
  return messaging.m_typing;
}

namespace {

const QString kNotConnected = QStringLiteral("Not connected — check your network and try again.");

struct State {
  std::optional<QString> connectedFolder;
  ConnState connection = ConnState::offline;
  bool draining = false;
  bool directDraining = false;
  bool directAgain = false;
  // folder + "\n" + bootstrap -> the connect in flight for it
  QHash<QString, std::shared_ptr<SharedOutcome<bool>>> connecting;
  QHash<QString, Messaging::ContentHandler> handlers;
  // One delivery at a time per folder (drain, store, confirm), whichever drain asks.
  QHash<QString, std::shared_ptr<AsyncLock>> delivery;
  // Folders whose stored receipts were confirmed to the core in this process.
  QSet<QString> reconciled;
  // Owners whose store may hold sends waiting for a storing node (all, until looked at).
  QSet<QString> noPending;
  bool retrying = false;
  // Folders connected since their last retry: the next one tries every waiting send.
  QSet<QString> retryAllNext;
};

State &state() {
  static State *s = new State();
  return *s;
}

// VLAD hex is case-insensitive; the core may hand it over in either case or with stray blanks.
QString normalisedVlad(const QString &vlad) {
  return vlad.trimmed().toLower();
}

QCoro::Task<void> handleControl(QString ownerId, QString sender, QString type) {
  const auto &settings = SettingsController::instance();
  if (type == QLatin1String("read")) {
    if (settings.readReceipts)
      co_await MessagingStore::instance().markMineRead(ownerId, sender);
  } else if (type == QLatin1String("typing")) {
    if (settings.typingIndicators)
      typingMarksOf(Messaging::notifier()).mark(ownerId, sender);
  }
}

// Aggregate temporaries inside a co_await expression are destroyed twice by g++ 12, so records
// handed to the store are built as named values first.
//
// Everything of one drain is stored in one store batch, so the store writes and notifies once.
QCoro::Task<int> ingest(OwnerContext owner, QList<ambrel::IncomingMessage> incoming, QString receipt,
                        QList<MessageRecord> *stored) {
  const QString &ownerId = owner.id;
  int count = 0;
  auto &store = MessagingStore::instance();
  co_await store.batch([&]() -> QCoro::Task<void> {
    const auto &handlers = state().handlers;
    QStringList handledTypes;
    QHash<QString, QList<ambrel::IncomingMessage>> byType;
    QList<ambrel::IncomingMessage> plain;
    for (const auto &m : incoming) {
      if (handlers.contains(m.contentType)) {
        if (!byType.contains(m.contentType))
          handledTypes.append(m.contentType);
        byType[m.contentType].append(m);
      } else {
        plain.append(m);
      }
    }
    for (const auto &type : handledTypes) {
      // Copied: a handler may replace the table while it runs.
      const Messaging::ContentHandler handler = handlers.value(type);
      const QList<ambrel::IncomingMessage> group = byType.value(type);
      QList<MessageRecord> handled;
      count += co_await handler(group, owner, handled);
      if (stored)
        stored->append(handled);
    }
    // Items the core could not open (a key this identity no longer holds, another recipient,
    // damaged bytes) name no sender and cannot be shown in a thread; each reason is journalled
    // with its count instead.
    QStringList unopened;
    QHash<QString, int> unopenedCount;
    for (const auto &m : plain) {
      const QString sender = normalisedVlad(m.sender);
      if (sender.isEmpty()) {
        const QString reason = m.error.isEmpty() ? QStringLiteral("no sender") : m.error;
        if (!unopenedCount.contains(reason))
          unopened.append(reason);
        ++unopenedCount[reason];
        continue;
      }
      if (const auto type = ControlMessageCodec::decode(m.body)) {
        // Anyone can put a control body in a mailbox; only a verified peer may move our marks.
        if (m.verified)
          co_await handleControl(ownerId, sender, *type);
        continue;
      }
      const auto existing = store.contact(ownerId, sender);
      if (!existing) {
        const Contact contact{ownerId, sender, QString(), m.verified, true};
        co_await store.addOrUpdateContact(contact);
      } else {
        if (existing->verified != m.verified)
          co_await store.setContactVerified(ownerId, sender, m.verified);
        if (!existing->inChatList)
          co_await store.restoreToChatList(ownerId, sender);
      }
      MessageRecord record{ownerId,    sender,  m.body, false,     Clock::instance().stamp(),
                           m.verified, m.error, false,  QString(), false};
      if (stored)
        stored->append(record);
      co_await store.addMessage(std::move(record));
      typingMarksOf(Messaging::notifier()).clear(ownerId, sender);
      ++count;
    }
    if (!unopened.isEmpty()) {
      QStringList parts;
      int total = 0;
      for (const QString &reason : unopened) {
        parts.append(QString::number(unopenedCount.value(reason)) + QStringLiteral(": ") + reason);
        total += unopenedCount.value(reason);
      }
      qDebug().noquote() << QStringLiteral(
                                "Messaging: %1 received item(s) could not be opened and were dropped (%2)")
                                .arg(total)
                                .arg(parts.join(QStringLiteral("; ")));
    }
    // In the same write as the messages: after a crash the store has both or neither. Last, so
    // a handler that fails leaves no receipt for messages that were never stored.
    store.addDeliveryReceipt(ownerId, receipt);
  });
  co_return count;
}

// Exactly once across crashes: the core holds what a drain handed out until we confirm it, and
// we confirm only what our store has on disk. The core syncs what a confirm marks behind its
// answer, so the store keeps a receipt until a later confirm of the folder has answered. At the
// first drain of a folder in a process the receipts the store still holds are confirmed first:
// their messages were stored before the last exit, whether or not the core heard of it.
QCoro::Task<void> reconcile(const QString &ownerId, const QString &ownerDir) {
  auto &s = state();
  if (s.reconciled.contains(ownerDir))
    co_return;
  auto &store = MessagingStore::instance();
  QStringList receipts = store.deliveryReceipts(ownerId);
  if (receipts.isEmpty())
    receipts.append(QString()); // still switches the folder to confirmed delivery
  for (const QString &receipt : receipts) {
    co_await ambrel::msg::msgConfirmDelivery(ownerDir, receipt);
    store.deliveryConfirmed(ownerId, receipt);
  }
  s.reconciled.insert(ownerDir);
}

enum class Mailbox { network, fullPeer };

// One drain under the folder's delivery lock; nullopt when the drain failed (logged).
QCoro::Task<std::optional<int>> deliver(OwnerContext owner, Mailbox from, QList<MessageRecord> *stored) {
  const QString &ownerId = owner.id;
  const QString &ownerDir = owner.dir;
  auto &s = state();
  auto &slot = s.delivery[ownerDir];
  if (!slot)
    slot = std::make_shared<AsyncLock>();
  std::shared_ptr<AsyncLock> lock = slot;
  co_await lock->lock();
  AsyncLockGuard guard(*lock);
  QList<ambrel::IncomingMessage> incoming;
  QString receipt;
  try {
    QByteArray primary;
    QByteArray encrypt;
    if (from == Mailbox::network) {
      primary = co_await ambrel::KeyVault::primary(ownerDir);
      encrypt = co_await ambrel::KeyVault::encrypt(ownerDir);
      co_await ambrel::KeyRotation::registerPreviousKeys(ownerDir);
    } else {
      co_await ambrel::KeyRotation::registerPreviousKeys(ownerDir);
      primary = co_await ambrel::KeyVault::primary(ownerDir);
      encrypt = co_await ambrel::KeyVault::encrypt(ownerDir);
    }
    co_await reconcile(ownerId, ownerDir);
    // The receipt is asked right behind the drain: the module answers its calls in the order they
    // were dispatched, so it is this drain's, and both answers come back in one delivery instead
    // of one round trip after the other. A failed or empty drain's receipt is not used.
    QCoro::Task<QList<ambrel::IncomingMessage>> drained =
        from == Mailbox::network ? ambrel::msg::msgCheck(ownerDir, primary, encrypt)
                                 : ambrel::msg::msgCheckDirect(ownerDir, primary, encrypt);
    QCoro::Task<QString> drainReceipt = ambrel::msg::msgDeliveryReceipt(ownerDir);
    std::exception_ptr drainError;
    try {
      incoming = co_await drained;
    } catch (...) {
      drainError = std::current_exception();
    }
    std::exception_ptr receiptError;
    try {
      receipt = co_await drainReceipt;
    } catch (...) {
      receiptError = std::current_exception();
    }
    if (drainError)
      std::rethrow_exception(drainError);
    if (incoming.isEmpty())
      receipt.clear();
    else if (receiptError)
      std::rethrow_exception(receiptError);
  } catch (const std::exception &e) {
    qDebug().noquote() << (from == Mailbox::network ? QStringLiteral("Messaging: drain failed: ")
                                                    : QStringLiteral("Messaging: direct drain failed: ")) +
                              errorText(e);
    co_return std::nullopt;
  }
  if (incoming.isEmpty())
    co_return 0;
  const int count = co_await ingest(owner, incoming, receipt, stored);
  auto &store = MessagingStore::instance();
  try {
    // The drain is done once its messages are on disk; only then may the core forget them.
    co_await store.saved();
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("Messaging: received messages are not saved yet: ") + errorText(e);
    co_return count;
  }
  if (!receipt.isEmpty()) {
    try {
      co_await ambrel::msg::msgConfirmDelivery(ownerDir, receipt);
      store.deliveryConfirmed(ownerId, receipt);
    } catch (const std::exception &e) {
      // The receipt stays in the store and is confirmed at the next start.
      qDebug().noquote() << QStringLiteral("Messaging: delivery not confirmed: ") + errorText(e);
    }
  }
  co_return count;
}

// Null when the identity is on the network and its log verified, else the message for the user.
QCoro::Task<std::optional<QString>> resolveAndVerify(QString folder, QString bootstrap, QString vladHex) {
  if (!co_await Messaging::ensureConnected(folder, bootstrap))
    co_return kNotConnected;
  std::optional<QString> failure;
  try {
    const ambrel::ResolveResult result = co_await ambrel::net::netResolve(folder, vladHex);
    if (!result.found)
      co_return QStringLiteral("Couldn't find that identity on the network. Is it published?");
    if (!result.verified)
      co_return QStringLiteral("Resolved the identity but its log failed verification.");
  } catch (const std::exception &e) {
    // The core keeps what it resolved on the disk; a disk that fails it is named as such.
    const QString text = errorText(e, QStringLiteral("the contact"));
    failure = text == errorText(e) ? QStringLiteral("Resolve failed: ") + text : text;
  }
  co_return failure;
}

// Not awaited by anybody: a failure is only worth a debug line.
QCoro::Task<void> closeQuietly() {
  try {
    co_await ambrel::net::netDisconnect();
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("Messaging: disconnect failed: ") + errorText(e);
  }
}

// None once the store's changes so far are on disk, else what the user is told.
QCoro::Task<std::optional<QString>> savedOrText(QString subject) {
  try {
    co_await MessagingStore::instance().saved();
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("Messaging: a change is not saved yet: ") + errorText(e);
    co_return errorText(e, subject);
  }
  co_return std::nullopt;
}

} // namespace

QCoro::Task<bool> Messaging::ensureConnected(QString folder, QString bootstrap) {
  auto &s = state();
  if (s.connectedFolder == folder && s.connection == ConnState::connected)
    co_return true;
  if (bootstrap.isEmpty()) {
    setConnection(ConnState::offline);
    co_return false;
  }
  // Callers that ask for the same connection while it is being made wait for that one attempt
  // instead of dialling again.
  const QString key = folder + QLatin1Char('\n') + bootstrap;
  if (auto inFlight = s.connecting.value(key))
    co_return co_await awaitShared(inFlight);
  auto outcome = std::make_shared<SharedOutcome<bool>>();
  s.connecting.insert(key, outcome);

  setConnection(ConnState::connecting);
  bool ok = false;
  try {
    co_await ambrel::net::netConnect(folder, bootstrap);
    s.connectedFolder = folder;
    setConnection(ConnState::connected);
    ok = true;
    co_await announcePresence(folder);
    // Back on the network: every waiting send is tried now, whatever its back-off.
    s.retryAllNext.insert(folder);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("Messaging: connect failed: ") + errorText(e);
    s.connectedFolder.reset();
    setConnection(ConnState::offline);
  }
  if (s.connecting.value(key) == outcome)
    s.connecting.remove(key);
  outcome->set(ok);
  co_return ok;
}

QCoro::Task<void> Messaging::announcePresence(QString folder) {
  const auto &s = state();
  if (s.connectedFolder != folder || s.connection != ConnState::connected)
    co_return;
  // Contacts see this identity online while it stays connected; chatting works without.
  try {
    const QByteArray primary = co_await ambrel::KeyVault::primary(folder);
    co_await ambrel::net::netAnnouncePresence(folder, primary);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("Messaging: presence not announced: ") + errorText(e);
  }
}

void Messaging::markDisconnected() {
  state().connectedFolder.reset();
  ConnectionStatus::instance().forgetCheck();
  setConnection(ConnState::offline);
}

void Messaging::disconnect() {
  closeQuietly();
  markDisconnected();
}

QCoro::Task<int> Messaging::refresh(OwnerContext owner) {
  const DrainResult result = co_await refreshRecords(owner);
  co_return result.count;
}

QCoro::Task<int> Messaging::refreshDirect(OwnerContext owner) {
  const DrainResult result = co_await refreshDirectRecords(owner);
  co_return result.count;
}

QCoro::Task<DrainResult> Messaging::refreshRecords(OwnerContext owner) {
  auto &s = state();
  DrainResult result;
  if (s.draining)
    co_return result;
  s.draining = true;
  struct Clear {
    ~Clear() { state().draining = false; }
  } clear;

  result.count = -1;
  if (!co_await ensureConnected(owner.dir, owner.bootstrap)) {
    ConnectionStatus::instance().checkFinished(false);
    co_return result;
  }
  const std::optional<int> count = co_await deliver(owner, Mailbox::network, &result.stored);
  if (count)
    result.count = *count;
  ConnectionStatus::instance().checkFinished(count.has_value());
  // A drain that answered says the network is there: a good time for the waiting sends.
  if (count)
    co_await retryPending(owner, false);
  co_return result;
}

QCoro::Task<DrainResult> Messaging::refreshDirectRecords(OwnerContext owner) {
  auto &s = state();
  DrainResult result;
  if (s.directDraining) {
    s.directAgain = true;
    co_return result;
  }
  s.directDraining = true;
  int total = 0;
  do {
    s.directAgain = false;
    std::optional<int> count;
    try {
      count = co_await deliver(owner, Mailbox::fullPeer, &result.stored);
    } catch (...) {
      s.directDraining = false;
      throw;
    }
    if (!count) {
      s.directDraining = false;
      result.count = -1;
      co_return result;
    }
    total += *count;
  } while (s.directAgain);
  s.directDraining = false;
  result.count = total;
  co_return result;
}

QCoro::Task<std::optional<QString>> Messaging::send(OwnerContext owner, QString peerVladHex, QString text) {
  const QString &ownerDir = owner.dir;
  const QString body = text.trimmed();
  if (body.isEmpty())
    co_return QStringLiteral("Type a message first.");
  if (!co_await ensureConnected(ownerDir, owner.bootstrap))
    co_return kNotConnected;
  // Sealed, recorded, then put. A send refused before its record is on disk has not left; one a
  // crash cuts short is put again by the core's retries once it was moved to the outbox, or
  // answered as not sent when it was still only sealed.
  const QString subject = QStringLiteral("your message");
  const auto failureOf = [&subject](const std::exception &e) {
    const QString text = errorText(e, subject);
    return text == errorText(e) ? QStringLiteral("Send failed: ") + text : text;
  };
  std::optional<QString> failure;
  QString itemId;
  try {
    const QByteArray primary = co_await ambrel::KeyVault::primary(ownerDir);
    itemId = co_await ambrel::msg::msgSeal(ownerDir, peerVladHex, body, primary);
  } catch (const std::exception &e) {
    failure = failureOf(e);
  }
  if (failure)
    co_return failure;
  MessageRecord record{owner.id, peerVladHex, body,  true,      Clock::instance().stamp(),
                       true,     QString(),   false, QString(), false};
  // Shown as waiting until a storing node confirms it.
  record.pending = itemId;
  state().noPending.remove(owner.id);
  co_await store().addMessage(std::move(record));
  try {
    co_await store().saved();
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("Messaging: a message is not sent, its record is not saved: ") +
                              errorText(e);
    failure = errorText(e, subject);
  }
  if (!failure) {
    QString answer;
    try {
      answer = co_await ambrel::msg::msgSendSealed(ownerDir, itemId);
    } catch (const std::exception &e) {
      // The core fails a send only before its item left for the outbox: nothing was put.
      failure = failureOf(e);
    }
    if (!failure) {
      if (answer.isEmpty()) {
        QHash<QString, std::optional<QString>> sent;
        sent.insert(itemId, std::nullopt);
        // Written behind: should this run end first, the core answers the send as delivered
        // at the next start.
        co_await store().settleSends(owner.id, sent);
      }
      co_return std::nullopt;
    }
  }
  // Nothing left: the record goes and the text goes back to the composer. The sealed item stays
  // with the core, which answers it as not sent should a record of it reach the disk after all.
  co_await store().withdrawSend(owner.id, itemId);
  co_return failure;
}

QCoro::Task<void> Messaging::retryPending(OwnerContext owner, bool everyDue) {
  auto &s = state();
  if (s.retrying || s.noPending.contains(owner.id))
    co_return;
  if (s.connectedFolder != owner.dir || s.connection != ConnState::connected)
    co_return;
  if (store().pendingSends(owner.id).isEmpty()) {
    s.noPending.insert(owner.id);
    co_return;
  }
  s.retrying = true;
  struct Clear {
    ~Clear() { state().retrying = false; }
  } clear;
  const bool all = everyDue || s.retryAllNext.remove(owner.dir);
  QList<ambrel::SendUpdate> updates;
  try {
    updates = co_await ambrel::msg::msgRetryPending(owner.dir, all);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("Messaging: waiting sends not retried: ") + errorText(e);
    co_return;
  }
  QHash<QString, std::optional<QString>> outcomes =
      GroupMessaging::leftoverSends(store().pendingSends(owner.id));
  for (const auto &u : updates)
    outcomes.insert(u.itemId, u.delivered ? std::nullopt : std::optional<QString>(u.error));
  if (!outcomes.isEmpty())
    co_await store().settleSends(owner.id, outcomes);
}

QCoro::Task<void> Messaging::sendControl(OwnerContext owner, QString peerVladHex, QString type) {
  if (peerVladHex.isEmpty())
    co_return;
  if (!co_await ensureConnected(owner.dir, owner.bootstrap))
    co_return;
  try {
    const QByteArray primary = co_await ambrel::KeyVault::primary(owner.dir);
    // One the network has not confirmed yet goes out with the core's retries.
    (void)co_await ambrel::msg::msgSend(owner.dir, peerVladHex, ControlMessageCodec::encode(type), primary);
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("Messaging: control \"") + type +
                              QStringLiteral("\" not delivered: ") + errorText(e);
  }
}

QCoro::Task<std::optional<QString>> Messaging::addContact(OwnerContext owner, QString nickname,
                                                          QString vladText) {
  const QString vlad = normalisedVlad(vladText);
  if (vlad.isEmpty())
    co_return QStringLiteral("Enter the contact's VLAD.");
  if (!looksLikeHex(vlad))
    co_return QStringLiteral("That doesn't look like a VLAD (expected hex).");
  if (auto failure = co_await resolveAndVerify(owner.dir, owner.bootstrap, vlad))
    co_return failure;
  const Contact contact{owner.id, vlad, nickname.trimmed(), false, true, true};
  co_await store().addOrUpdateContact(contact);
  co_return co_await savedOrText(QStringLiteral("the contact"));
}

QCoro::Task<std::optional<QString>> Messaging::resolveContact(OwnerContext owner, QString nickname,
                                                              QString vladHex) {
  const QString &ownerId = owner.id;
  const QString gone = QStringLiteral("That contact no longer exists.");
  if (!store().contact(ownerId, vladHex))
    co_return gone;
  if (auto failure = co_await resolveAndVerify(owner.dir, owner.bootstrap, vladHex))
    co_return failure;
  // The contact may have been deleted while the network answered.
  if (!store().contact(ownerId, vladHex))
    co_return gone;
  co_await store().setContactNickname(ownerId, vladHex, nickname);
  co_return co_await savedOrText(QStringLiteral("the contact"));
}

ConnState Messaging::connection() {
  return state().connection;
}

Messaging &Messaging::notifier() {
  static Messaging *n = new Messaging();
  return *n;
}

void Messaging::setConnection(ConnState next) {
  auto &s = state();
  if (s.connection == next)
    return;
  s.connection = next;
  ConnectionStatus::instance().connectionChanged(next);
  emit notifier().connectionChanged(next);
  emit notifier().changed();
}

const TypingMarks &Messaging::typing() {
  return notifier().m_typing;
}

QHash<QString, Messaging::ContentHandler> &Messaging::contentHandlers() {
  return state().handlers;
}

MessagingStore &Messaging::store() {
  return MessagingStore::instance();
}

void Messaging::resetForTesting() {
  state() = State();
  notifier().m_typing.reset();
  ConnectionStatus::instance().resetForTesting();
}

} // namespace tallowmark
