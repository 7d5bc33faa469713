// The peers section: this device's full peer, the core's network links, the active identity's
// contacts with their reachability and a feed of recent network activity.
#pragma once

#include "messaging/MessagingStore.h"
#include "peers/PeerNetwork.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace tallowmark {

class ThisPeerCard;

class PeersTabView : public QWidget {
  Q_OBJECT
public:
  static constexpr int kTickIntervalMs = 4'000;
  static constexpr int kPresenceIntervalMs = 20'000;
  static constexpr int kFeedLimit = 20;
  // Activity events within this long lead to one read of the peer list.
  static constexpr int kEventReadMs = 250;

  explicit PeersTabView(std::function<void(const Contact &)> onOpenContact, QWidget *parent = nullptr);
  ~PeersTabView() override;

  const QList<ambrel::PeerInfo> &peers() const { return m_peers; }
  bool loaded() const { return m_loaded; }
  const std::optional<QString> &error() const { return m_error; }
  const QList<ambrel::NetEvent> &feed() const { return m_feed; }
  bool streamAvailable() const { return m_streamAvailable; }
  bool ticking() const { return m_ticking; }

  // As if the timers fired.
  void fireTickTimerForTesting() { onTickTimer(); }
  void firePresenceTimerForTesting() { onPresenceTimer(); }
  // What a pull on the list (the refresh button, F5) does.
  QCoro::Task<void> pull();

private:
  QCoro::Task<void> tick();
  QCoro::Task<void> maintainConnection();
  QCoro::Task<void> refresh();
  QCoro::Task<void> refreshFullPeers();
  // The core lists this device's own node among its links; the node card shows it already.
  void dropOwnNodes();
  void refreshPresence();
  void onTickTimer();
  void onPresenceTimer();
  void onFocus();
  void onEvent(const ambrel::NetEvent &event);
  void openStream();
  void scheduleRedraw();
  void redraw();
  QList<Contact> contacts() const;

  std::function<void(const Contact &)> m_onOpenContact;
  QList<ambrel::PeerInfo> m_peers;
  bool m_loaded = false;
  std::optional<QString> m_error;
  QSet<QString> m_fullPeers;
  QList<ambrel::NetEvent> m_feed;
  bool m_streamAvailable = true;
  QTimer m_tickTimer;
  QTimer m_presenceTimer;
  QTimer m_eventReadTimer;
  std::shared_ptr<peernet::NetEvents> m_subscription;
  bool m_ticking = false;
  bool m_redrawQueued = false;
  bool m_chatsLoaded = MessagingStore::instance().loaded();

  QWidget *m_summary = nullptr;
  ThisPeerCard *m_nodeCard = nullptr;
  QWidget *m_rest = nullptr;
};

} // namespace tallowmark
