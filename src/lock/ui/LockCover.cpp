/*
 * Holds back what the gate itself does not cover: other windows, open popups, menu bar actions and
 * shortcuts. engage() deals with what exists at that moment, and the application-wide event filter
 * catches what appears or is enabled later. Both record what they changed in m_hidden and
 * m_disabled, from which release() restores it. isLockWidget() decides what belongs to the lock
 * and is left alone.
 */
#include "LockCover.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>

namespace tallowmark {

LockCover::LockCover(QWidget *gate) : QObject(gate), m_gate(gate) {}

LockCover::~LockCover() {
  if (qApp)
    qApp->removeEventFilter(this);
}

void LockCover::engage() {
  // May be called again while engaged: the filter goes in once, but windows and menus are gone
  // through anew. A gate not yet visible stops below, and its show event calls again.
  if (!m_engaged) {
    m_engaged = true;
    qApp->installEventFilter(this);
  }
  closePopups();
  if (!m_gate->isVisible())
    return;
  coverWindows();
  disableMenus();
}

void LockCover::release() {
  if (!m_engaged)
    return;
  // The flag and the filter go first: show() and setEnabled(true) send events that would otherwise
  // hide and disable the same things again.
  m_engaged = false;
  qApp->removeEventFilter(this);
  for (const QPointer<QAction> &a : std::exchange(m_disabled, {}))
    if (a)
      a->setEnabled(true);
  for (const QPointer<QWidget> &w : std::exchange(m_hidden, {}))
    if (w)
      w->show();
}

bool LockCover::isLockWidget(const QWidget *w) const {
  // The walk crosses window borders, so a dialog whose parent is a lock widget counts too.
  for (; w; w = w->parentWidget()) {
    if (w == m_screen || w->property(kLockWindowProperty).toBool())
      return true;
  }
  return false;
}

bool LockCover::reachableWhileLocked(const QObject *target) const {
  if (const auto *action = qobject_cast<const QAction *>(target)) {
    // Quitting shows nothing of what is behind the lock.
    if (action->menuRole() == QAction::QuitRole)
      return true;
    const QList<QObject *> where = action->associatedObjects();
    // One place outside the lock is enough to block an action shared with the content. The empty
    // test is needed because all_of is true for an empty list.
    return !where.isEmpty() && std::all_of(where.begin(), where.end(), [this](QObject *o) {
      return o->isWidgetType() && isLockWidget(static_cast<QWidget *>(o));
    });
  }
  for (const QObject *o = target; o; o = o->parent())
    if (o->isWidgetType())
      return isLockWidget(static_cast<const QWidget *>(o));
  return false;
}

bool LockCover::isCoverable(const QWidget *w) const {
  // The gate's own window must stay, since the lock screen is shown inside it.
  if (!w || !w->isWindow() || w == m_gate->window() || w->isAncestorOf(m_gate) || !w->isVisible())
    return false;
  if (isLockWidget(w))
    return false;
  // Menus and tool tips close by themselves (closePopups() closes the open ones).
  const Qt::WindowType type = w->windowType();
  return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

void LockCover::coverWindows() {
  for (QWidget *w : QApplication::topLevelWidgets()) {
    if (isCoverable(w)) {
      m_hidden.append(QPointer<QWidget>(w));
      w->hide();
    }
  }
}

void LockCover::closePopups() {
  // A row menu left open in the content would still take a click.
  for (int guard = 0; guard < 16; ++guard) {
    QWidget *popup = QApplication::activePopupWidget();
    if (!popup || isLockWidget(popup))
      return;
    popup->close();
  }
}

QMenuBar *LockCover::ownMenuBar(QWidget *menuWidget) const {
  for (QWidget *w = menuWidget; w; w = w->parentWidget())
    if (auto *bar = qobject_cast<QMenuBar *>(w))
      return bar->window() == m_gate->window() ? bar : nullptr;
  return nullptr;
}

void LockCover::disableAction(QAction *action) {
  // Only the entries of a submenu are disabled, not the submenu itself, so that Quit inside it can
  // still be reached.
  if (QMenu *sub = action->menu()) {
    for (QAction *a : sub->actions())
      disableAction(a);
    return;
  }
  // Actions already disabled are not recorded, so release() does not enable what their owner had
  // turned off. This test also ends the round when setEnabled(false) sends ActionChanged back
  // through eventFilter().
  if (!action->isEnabled() || reachableWhileLocked(action))
    return;
  m_disabled.append(QPointer<QAction>(action));
  action->setEnabled(false);
}

void LockCover::disableMenus() {
  // The search also finds menu bars of child windows, which are hidden as a whole instead.
  for (QMenuBar *bar : m_gate->window()->findChildren<QMenuBar *>())
    if (bar->window() == m_gate->window())
      for (QAction *a : bar->actions())
        disableAction(a);
}

bool LockCover::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::Shortcut:
    // Keys reach nothing behind the lock, whatever the shortcut's context.
    if (!reachableWhileLocked(watched))
      return true;
    break;
  case QEvent::ActionAdded:
  case QEvent::ActionChanged:
    // An item added to the menu bar while locked (or enabled by its owner) waits, too.
    if (watched->isWidgetType() && m_gate->isVisible() && ownMenuBar(static_cast<QWidget *>(watched)))
      if (QAction *a = static_cast<QActionEvent *>(event)->action())
        disableAction(a);
    break;
  case QEvent::Show:
    // A window that opens while locked waits hidden until the lock is gone.
    if (watched->isWidgetType() && static_cast<QWidget *>(watched)->isWindow()) {
      QPointer<QWidget> weak(static_cast<QWidget *>(watched));
      // Hiding waits until the running show() is done. By then the lock may be released or the
      // window gone, so everything is tested again.
      QTimer::singleShot(0, this, [this, weak] {
        if (m_engaged && weak && isCoverable(weak)) {
          m_hidden.append(weak);
          weak->hide();
        }
      });
    }
    break;
  default:
    break;
  }
  return QObject::eventFilter(watched, event);
}

} // namespace tallowmark
