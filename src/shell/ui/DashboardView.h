// The Home section: summary figures, the user's VLADs to copy and the chat contacts' presence.
#pragma once

#include "messaging/MessagingStore.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QScrollArea;

class QVBoxLayout;

namespace tallowmark {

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

private:
  void rebuild();
  void onChange();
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
  bool m_rebuildQueued = false;
};

} // namespace tallowmark
