// The Home section: summary figures, the user's VLADs to copy and the chat contacts' presence.
#pragma once

#include "messaging/MessagingStore.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <utility>

class QScrollArea;

class QVBoxLayout;

namespace tallowmark {

class DashboardPeerTile;

struct DashboardActions {
  std::function<void()> onOpenAuth;
  std::function<void()> onOpenMessages;
  std::function<void()> onOpenSign;
  std::function<void(const Contact &)> onOpenContact;
};

class DashboardView : public QWidget {
  Q_OBJECT
public:
  static constexpr int kPresenceIntervalMs = 20'000;

  DashboardView(QString ownerId, QString ownerDir, QString bootstrap, int authPendingCount,
                int signPendingCount, DashboardActions actions, QWidget *parent = nullptr);
  ~DashboardView() override;

  // As if the periodic timer fired.
  void firePresenceTimerForTesting() { onPresenceTimer(); }
  const QTimer &presenceTimer() const { return m_timer; }

protected:
  void showEvent(QShowEvent *event) override;

private:
  void rebuild();
  // The online figure, the refresh button and the banner built again, and each row given its
  // contact's presence, in place: the rows stay.
  void showPresence();
  QWidget *presenceHeader(const QList<Contact> &contacts);
  void onChange();
  void onStoreChange(const MessagingChanges &changes);
  // The unread figure and the contacts' order after messages came or were read, in place.
  void showArrivals();
  QWidget *unreadCard() const;
  void onPresenceChange();
  void onFocus();
  void onPresenceTimer();
  void refreshPresence();
  void copyVlad(const QString &nickname, const QString &vladHex);

  QString m_ownerId;
  QString m_ownerDir;
  QString m_bootstrap;
  int m_authPending;
  int m_signPending;
  DashboardActions m_actions;
  QTimer m_timer;
  QScrollArea *m_scroll = nullptr;
  QWidget *m_content = nullptr;
  QWidget *m_presenceHeader = nullptr;
  QWidget *m_unreadCard = nullptr;
  QVBoxLayout *m_list = nullptr;
  QList<std::pair<QString, DashboardPeerTile *>> m_tiles;
  QList<Contact> m_contacts;
  // Whether the chats were read when the content was built.
  bool m_chatsLoaded = false;
  bool m_presenceQueued = false;
  // Changes that came while the view was hidden: shown once it shows again.
  bool m_rebuildWaits = false;
  bool m_presenceWaits = false;
};

} // namespace tallowmark
