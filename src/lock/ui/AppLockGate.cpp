#include "AppLockGate.h"

#include "LockScreen.h"
#include "PinField.h"
#include "PinPad.h"

#include "lock/AppLock.h"
#include "settings/SettingsController.h"
#include "shell/AppFocus.h"

#include "platform/Clock.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

AppLockGate::AppLockGate(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child) {
  setObjectName(QStringLiteral("appLockGate"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_child);
  connect(&AppFocus::instance(), &AppFocus::changed, this, &AppLockGate::onFocusChanged);
  // The settings are loaded before the root is built, so a stored screen lock starts locked.
  setLocked(SettingsController::instance().screenLock);
  connect(&SettingsController::instance(), &SettingsController::changed, this,
          &AppLockGate::onSettingsChanged);
}

AppLockGate::~AppLockGate() {
  if (qApp)
    qApp->removeEventFilter(this);
  if (m_locked)
    AppLockState::instance().set(false);
}

void AppLockGate::setLocked(bool value) {
  if (value == m_locked && (value == (m_screen != nullptr)))
    return;
  m_locked = value;
  if (value) {
    // The lock screen's modes are chosen anew each time it shows.
    QWidget *focused = QApplication::focusWidget();
    m_focusBefore = focused && m_child->isAncestorOf(focused) ? focused : nullptr;
    m_screen = new LockScreen([this] { unlock(); }, this);
    m_screen->setGeometry(rect());
    m_child->setEnabled(false);
    m_screen->show();
    m_screen->raise();
    m_screen->setFocus(Qt::OtherFocusReason);
    // Built before it is placed in the main window (locked at start), the gate would take that
    // window for another one: it covers the others once it is shown inside its window.
    if (isVisible())
      coverOtherWindows();
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
    if (m_screen) {
      m_screen->hide();
      m_screen->deleteLater();
      m_screen = nullptr;
    }
    m_child->setEnabled(true);
    restoreFocus();
    restoreOtherWindows();
  }
  AppLockState::instance().set(value);
}

// The keyboard goes back where it was, or to the content's first Tab stop: without it the
// window would take no keys (nor shortcuts that need a focused widget) until a click.
void AppLockGate::restoreFocus() {
  if (m_focusBefore && m_focusBefore->isVisible() && m_focusBefore->isEnabled()) {
    m_focusBefore->setFocus(Qt::OtherFocusReason);
    return;
  }
  for (QWidget *w = m_child->nextInFocusChain(); w && w != m_child; w = w->nextInFocusChain()) {
    if (m_child->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
}

void AppLockGate::unlock() {
  setLocked(false);
}

void AppLockGate::onSettingsChanged() {
  // Turning screen lock on does not lock at once; turning it off unlocks.
  if (!SettingsController::instance().screenLock && m_locked)
    setLocked(false);
}

void AppLockGate::onFocusChanged() {
  if (!SettingsController::instance().screenLock)
    return;
  const qint64 now = Clock::instance().monotonicMicros();
  if (AppFocus::instance().value()) {
    const std::optional<qint64> lostAt = m_focusLostAt;
    m_focusLostAt.reset();
    if (!m_locked && lostAt && now - *lostAt >= kAwayMicros)
      setLocked(true);
    return;
  }
  // A second loss before the return keeps the first time; a device-owner prompt never starts it.
  if (activePrompts() == 0 && !m_focusLostAt)
    m_focusLostAt = now;
}

void AppLockGate::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  if (m_screen)
    m_screen->setGeometry(rect());
}

void AppLockGate::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  if (m_locked)
    coverOtherWindows();
}

bool AppLockGate::isCoverable(QWidget *w) const {
  if (!w || !w->isWindow() || w == window() || w->isAncestorOf(this) || !w->isVisible())
    return false;
  if (w->property(kLockWindowProperty).toBool())
    return false;
  // Menus, tool tips and the like close by themselves.
  const Qt::WindowType type = w->windowType();
  return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

void AppLockGate::hideWindow(QWidget *w) {
  m_hidden.append(QPointer<QWidget>(w));
  w->hide();
}

void AppLockGate::coverOtherWindows() {
  for (QWidget *w : QApplication::topLevelWidgets())
    if (isCoverable(w))
      hideWindow(w);
}

void AppLockGate::restoreOtherWindows() {
  const QList<QPointer<QWidget>> hidden = std::exchange(m_hidden, {});
  for (const QPointer<QWidget> &w : hidden)
    if (w)
      w->show();
}

bool AppLockGate::eventFilter(QObject *watched, QEvent *event) {
  // A dialog that opens while locked waits hidden until the lock is gone.
  if (m_locked && event->type() == QEvent::Show && watched->isWidgetType()) {
    auto *w = static_cast<QWidget *>(watched);
    if (w->isWindow() && w != window() && !w->isAncestorOf(this)) {
      QPointer<QWidget> weak(w);
      QTimer::singleShot(0, this, [this, weak] {
        if (m_locked && weak && isCoverable(weak))
          hideWindow(weak);
      });
    }
  }
  return QWidget::eventFilter(watched, event);
}

} // namespace tallowmark
