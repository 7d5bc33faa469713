// The screen lock around the main window content (the navigator with every page on it): while
// locked, the lock screen covers the whole window, the content underneath stays alive, keeps its
// state and takes no input, and LockCover holds back the rest of the window until it unlocks.
#pragma once

#include "platform/Timer.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class QAction;

namespace tallowmark {

class LockCover;
class LockScreen;

class AppLockGate : public QWidget {
  Q_OBJECT
public:
  // Away this long (on the steady clock) locks on return.
  static constexpr qint64 kAwayMicros = 60'000'000;

  explicit AppLockGate(QWidget *child, QWidget *parent = nullptr);
  ~AppLockGate() override;

  bool locked() const { return m_locked; }
  QWidget *child() const { return m_child; }
  LockScreen *lockScreen() const { return m_screen; }
  // "Lock Tallowmark" (Ctrl+L): enabled while App lock is on and the window is unlocked. It is
  // also put into the window's application menu once the gate is shown there.
  QAction *lockNowAction() const { return m_lockNow; }
  // Locks at once when App lock is on.
  void lockNow();

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *e) override;
  void showEvent(QShowEvent *e) override;
  void restoreFocus();

private:
  void setLocked(bool value);
  void unlock();
  void onSettingsChanged();
  void onFocusChanged();
  // App lock on with nothing that can unlock it is no lock: it is turned off and said so.
  QCoro::Task<void> refuseLockWithoutKey();
  void turnOffLockWithoutKey();
  void updateLockNow();
  void armIdle();
  void placeInApplicationMenu();

  QWidget *m_child;
  LockCover *m_cover;
  LockScreen *m_screen = nullptr;
  bool m_locked = false;
  std::optional<qint64> m_focusLostAt;
  // Where the keyboard was in the content when it locked.
  QPointer<QWidget> m_focusBefore;
  QAction *m_lockNow;
  Timer m_idle;
  qint64 m_lastInputAt = 0;        // steady clock
  std::pair<bool, int> m_idleRule; // App lock on, minutes: the rule the idle time was measured for
};

} // namespace tallowmark
