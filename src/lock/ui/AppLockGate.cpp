#include "AppLockGate.h"

#include "LockCover.h"
#include "LockScreen.h"
#include "PinField.h"
#include "PinPad.h"

#include "lock/AppLock.h"
#include "platform/AppFocus.h"
#include "settings/SettingsController.h"

#include "platform/Clock.h"

#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

AppLockGate::AppLockGate(QWidget *child, QWidget *parent)
    : QWidget(parent), m_child(child), m_cover(new LockCover(this)) {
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
  if (m_locked)
    AppLockState::instance().set(false);
}

void AppLockGate::setLocked(bool value) {
  if (value == m_locked && (value == (m_screen != nullptr)))
    return;
  m_locked = value;
  if (value) {
    // Away from the window, the application has no focus widget, but the window remembers its.
    QWidget *focused = QApplication::focusWidget() ? QApplication::focusWidget() : window()->focusWidget();
    m_focusBefore = focused && m_child->isAncestorOf(focused) ? focused : nullptr;
    // The lock screen's modes are chosen anew each time it shows.
    m_screen = new LockScreen([this] { unlock(); }, this);
    m_screen->setGeometry(rect());
    m_cover->setLockScreen(m_screen);
    m_child->setEnabled(false);
    m_screen->show();
    m_screen->raise();
    m_screen->setFocus(Qt::OtherFocusReason);
    m_cover->engage();
  } else {
    m_cover->release();
    if (m_screen) {
      m_screen->hide();
      m_screen->deleteLater();
      m_screen = nullptr;
    }
    m_child->setEnabled(true);
    restoreFocus();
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
    m_cover->engage();
}

} // namespace tallowmark
