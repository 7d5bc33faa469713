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
class QSpacerItem;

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
  // Rows built in one pass of the event loop after the first screen.
  static constexpr int kTilesPerPass = 25;

  DashboardView(QString ownerId, QString ownerDir, QString bootstrap, int authPendingCount,
                int signPendingCount, DashboardActions actions, QWidget *parent = nullptr);
  ~DashboardView() override;

  // As if the periodic timer fired.
  void firePresenceTimerForTesting() { onPresenceTimer(); }
  const QTimer &presenceTimer() const { return m_timer; }

protected:
  void showEvent(QShowEvent *event) override;
  bool eventFilter(QObject *watched, QEvent *event) override;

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
  // The parts that show the chats (the unread figure, the online list) built again and swapped
  // in; the summary's other figures and the VLADs stay.
  void showChats();
  // The online list: its heading, the contacts' rows (or that the chats are still being read).
  // The rows that can be in view, down to `reach` below the list's top, are built at once.
  QWidget *peersSection(int reach);
  // The most of the content the window can show at a time.
  int viewHeight() const;
  DashboardPeerTile *peerTile(const Contact &contact);
  // The rows below the first screen, a part in each pass of the event loop from the first paint
  // of the list on; until then their room is kept, so the scroll range is the whole list's.
  void addTilesLater();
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
  QWidget *m_peers = nullptr;
  QWidget *m_presenceHeader = nullptr;
  QWidget *m_unreadCard = nullptr;
  QVBoxLayout *m_list = nullptr;
  // The rows built so far, in the order of m_contacts, from the layout's item m_firstTile on.
  QList<std::pair<QString, DashboardPeerTile *>> m_tiles;
  int m_firstTile = 0;
  QSpacerItem *m_tilesToCome = nullptr;
  int m_tileHeight = 0;
  // Counts the builds: rows still to come of an earlier one are not added.
  quint64 m_build = 0;
  QList<Contact> m_contacts;
  // Whether the chats were read when the content was built.
  bool m_chatsLoaded = false;
  bool m_presenceQueued = false;
  // Changes that came while the view was hidden: shown once it shows again.
  bool m_rebuildWaits = false;
  bool m_presenceWaits = false;
  // Rows still to come while the view is hidden: added once it shows again.
  bool m_tilesWait = false;
};

} // namespace tallowmark
