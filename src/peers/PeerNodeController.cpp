/*
 * Keeps the core's node running and mirrors its state in m_info; start and stop take turns on
 * m_nodeOps, and changed() follows each new copy read from the core. A successful start subscribes
 * to the core's event stream. Events are passed on as they come, and those that alter the node's
 * state lead to a delayed read of its information. If the stream ends while m_info says the node
 * runs, a timer subscribes again. A node started without an active identity is restarted once
 * there is one.
 */
#include "PeerNodeController.h"

#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"
#include "base/ErrorText.h"
#include "identity/AppInstance.h"
#include "identity/IdentityController.h"
#include "platform/AtomicFile.h"
#include "settings/SettingsController.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>

namespace tallowmark {

namespace {

// Kinds after which the node's information is worth reading again.
bool changesInfo(ambrel::PeerNodeEventKind kind) {
  using K = ambrel::PeerNodeEventKind;
  switch (kind) {
  case K::modeChanged:
  case K::connectionEstablished:
  case K::connectionClosed:
  case K::externalAddrConfirmed:
  case K::externalAddrExpired:
  case K::reachabilityChanged:
  case K::relayReservationAccepted:
  case K::relayReservationEnded:
  case K::stopped:
  case K::lagged:
    return true;
  default:
    return false;
  }
}

// The active identity's own bootstrap text wins; the default peer from the settings serves when
// there is no identity or its text is empty.
QString bootstrapText() {
  const auto active = IdentityController::instance().active();
  if (active && !active->bootstrap.isEmpty())
    return active->bootstrap;
  return SettingsController::instance().defaultPeer;
}

} // namespace

PeerNodeController &PeerNodeController::instance() {
  static PeerNodeController *controller = new PeerNodeController();
  return *controller;
}

PeerNodeController::PeerNodeController() {
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
  // handle.
  connect(&IdentityController::instance(), &IdentityController::changed, this, [this] {
    if (m_fallback && IdentityController::instance().activeDir())
      followActiveIdentity();
  });
}

QStringList PeerNodeController::splitBootstrap(const QString &text) {
  static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
  return text.split(separators, Qt::SkipEmptyParts);
}

quint16 PeerNodeController::listenPort() {
  return AppInstance::id() ? 0 : kDefaultListenPort;
}

QCoro::Task<void> PeerNodeController::start() {
  if (m_starting || (m_info && m_info->running))
    co_return;
  const auto &identities = IdentityController::instance();
  std::optional<QString> folder = identities.activeDir();
  const bool fallback = !folder && identities.baseDir();
  // A fresh installation has no identity yet, but its first identity publishes through this
  // node (the built-in bootstrap peer is this machine's): it serves from a folder of its own.
  if (fallback) {
    folder = identities.identitiesDir() + QStringLiteral("/default");
    try {
      platform::makeDirectories(*folder);
    } catch (const std::exception &e) {
      qDebug().noquote() << QStringLiteral("PeerNodeController.start failed: ") + errorText(e);
      co_return;
    }
  }
  if (!folder)
    co_return;
  // Set before the first suspension, so a second start that arrives while this one waits for the
  // lock returns at once.
  m_starting = true;
  m_folder = folder;
  m_fallback = fallback;
  co_await m_nodeOps.lock();
  AsyncLockGuard guard(m_nodeOps);
  try {
    const QString bootstrap = bootstrapText();
    // The record key is handed over before the node starts. The inner try keeps a failure here
    // from ending the start: the node then runs without a key set by this call.
    try {
      const QByteArray primary = co_await ambrel::KeyVault::primary(*folder);
      co_await ambrel::peer_node::peerNodeSetRecordKey(*folder, primary);
    } catch (const std::exception &e) {
      qDebug().noquote() << QStringLiteral("PeerNodeController: no peer record key (") + errorText(e) +
                                QLatin1Char(')');
    }
    const QStringList peers = splitBootstrap(bootstrap);
    const ambrel::PeerNodeInfo info = co_await ambrel::peer_node::peerNodeStart(*folder, listenPort(), peers);
    m_info = info;
    // Cleared before the signal, so a listener sees the new information and starting() false
    // together; the assignment at the end serves the failure path.
    m_starting = false;
    emit changed();
    subscribe();
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("PeerNodeController.start failed: ") + errorText(e);
  }
  m_starting = false;
}

QCoro::Task<void> PeerNodeController::stop() {
  co_await m_nodeOps.lock();
  AsyncLockGuard guard(m_nodeOps);
  try {
    co_await ambrel::peer_node::peerNodeStop();
  } catch (const std::exception &) {
    // The read below tells what state the node is in.
  }
  // The lock is still held here. restartForActiveIdentity depends on this read: start returns
  // early while m_info says the node runs, so an old copy would leave the node stopped.
  co_await readInfo();
}

QCoro::Task<void> PeerNodeController::restartForActiveIdentity() {
  co_await stop();
  co_await start();
}

QCoro::Task<void> PeerNodeController::followActiveIdentity() {
  if (m_moving) {
    co_await awaitShared(m_moving);
    co_return;
  }
  const bool nodeUp = m_starting || (m_info && m_info->running);
  if (!m_fallback || !nodeUp || !IdentityController::instance().activeDir())
    co_return;
  auto moving = std::make_shared<SharedOutcome<bool>>();
  m_moving = moving;
  co_await restartForActiveIdentity();
  // Cleared before the outcome is set, so a waiter that resumes and calls again does not join a
  // move that is already over. The local pointer keeps the outcome alive until then.
  m_moving.reset();
  moving->set(true);
}

QCoro::Task<void> PeerNodeController::refresh() {
  co_await readInfo();
}

// A failed read clears m_info, which the checks in this class treat like a node that is not
// running.
QCoro::Task<void> PeerNodeController::readInfo() {
  std::optional<ambrel::PeerNodeInfo> info;
  try {
    info = co_await ambrel::peer_node::peerNodeInfo();
  } catch (const std::exception &) {
    info.reset();
  }
  m_info = info;
  emit changed();
}

QCoro::Task<QSet<QString>> PeerNodeController::knownFullPeers(QStringList vladHexes) {
  if (vladHexes.isEmpty())
    co_return {};
  QSet<QString> known;
  try {
    const QStringList full = co_await ambrel::peer_node::peerNodeFullPeers(vladHexes);
    known = QSet<QString>(full.begin(), full.end());
  } catch (const std::exception &) {
    known.clear();
  }
  co_return known;
}

void PeerNodeController::subscribe() {
  if (m_subscription)
    return;
  std::shared_ptr<ambrel::EventStream<ambrel::PeerNodeEvent>> stream;
  try {
    stream = ambrel::peer_node::peerNodeEvents();
  } catch (const std::exception &e) {
    qDebug().noquote() << QStringLiteral("PeerNodeController: event stream error: ") + errorText(e);
    return;
  }
  m_subscription = stream;
  // The callbacks hold the stream weakly so that they do not keep it alive themselves; the locked
  // pointer tells onStreamEnded which stream ended.
  std::weak_ptr<ambrel::EventStream<ambrel::PeerNodeEvent>> weak = stream;
  stream->listen([this](const ambrel::PeerNodeEvent &event) { onEvent(event); },
                 [this, weak](std::exception_ptr error) {
                   qDebug().noquote()
                       << QStringLiteral("PeerNodeController: event stream error: ") + errorText(error);
                   if (auto s = weak.lock())
                     onStreamEnded(s);
                 },
                 [this, weak] {
                   if (auto s = weak.lock())
                     onStreamEnded(s);
                 });
}

void PeerNodeController::onEvent(const ambrel::PeerNodeEvent &event) {
  m_nextResubscribeMs = kFirstResubscribeMs;
  emit events(event);
  if (changesInfo(event.kind))
    scheduleRefresh();
}

void PeerNodeController::onStreamEnded(
    const std::shared_ptr<ambrel::EventStream<ambrel::PeerNodeEvent>> &stream) {
  // A late end of an earlier stream must not drop the current subscription, and a stream that
  // reports both an error and its end counts once.
  if (m_subscription != stream)
    return;
  m_subscription.reset();
  // A node that still runs must not go deaf: the main window drains its store on these events.
  if (m_info && m_info->running) {
    m_resubscribeTimer.startOnce(m_nextResubscribeMs, [this] {
      if (!m_subscription && m_info && m_info->running)
        subscribe();
    });
    // Doubled after the timer has taken the current value: the waits run 1, 2, 4, 8 and 16
    // seconds, then 30, as 32 is capped.
    m_nextResubscribeMs = std::min(m_nextResubscribeMs * 2, kMaxResubscribeMs);
  }
}

void PeerNodeController::scheduleRefresh() {
  if (m_refreshScheduled)
    return;
  m_refreshScheduled = true;
  // The first event of a burst starts the timer and later ones do not push it back, so a steady
  // flow of events cannot delay the read for ever. The flag falls before the read, so an event
  // during it schedules another.
  m_refreshTimer.startOnce(100, [this] {
    m_refreshScheduled = false;
    refresh();
  });
}

void PeerNodeController::resetForTesting() {
  if (m_subscription)
    m_subscription->cancel();
  m_subscription.reset();
  m_info.reset();
  m_starting = false;
  m_folder.reset();
  m_fallback = false;
  m_moving.reset();
  // Goes together with stopping the timer: a flag left set with no timer running would block every
  // later scheduleRefresh.
  m_refreshScheduled = false;
  m_refreshTimer.stop();
  m_resubscribeTimer.stop();
  m_nextResubscribeMs = kFirstResubscribeMs;
}

} // namespace tallowmark
