// Everything of the window that the lock holds back besides the content it covers: the window's
// other windows (dialogs, sheets, message boxes), open pop-ups, the items of its menu bar and
// every keyboard shortcut. What stays reachable is decided here alone: the lock screen, the
// windows that belong to the lock (its prompts) and "Quit".
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QAction;
class QMenuBar;

namespace tallowmark {

class LockCover : public QObject {
  Q_OBJECT
public:
  // Set on the windows that belong to the lock itself (its prompts), which stay shown.
  static constexpr const char *kLockWindowProperty = "tmLockWindow";

  // gate: the widget whose window is covered.
  explicit LockCover(QWidget *gate);
  ~LockCover() override;

  // The lock screen, which stays usable with everything inside it.
  void setLockScreen(QWidget *screen) { m_screen = screen; }
  bool engaged() const { return m_engaged; }
  // Holds everything back. Called again once the gate is shown in its window: built before it
  // is placed there, the gate cannot tell that window from the others.
  void engage();
  // Gives back what engage() held back.
  void release();

  // Whether input to the object reaches it while locked.
  bool reachableWhileLocked(const QObject *target) const;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  bool isLockWidget(const QWidget *w) const;
  bool isCoverable(const QWidget *w) const;
  QMenuBar *ownMenuBar(QWidget *menuWidget) const;
  void coverWindows();
  void closePopups();
  void disableMenus();
  void disableAction(QAction *action);

  QWidget *m_gate;
  QPointer<QWidget> m_screen;
  bool m_engaged = false;
  QList<QPointer<QWidget>> m_hidden;
  QList<QPointer<QAction>> m_disabled;
};

} // namespace tallowmark
