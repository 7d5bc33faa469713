#include "AppLockGate.h"

#include "LockCover.h"
#include "LockScreen.h"
#include "PinField.h"
#include "PinPad.h"

#include "lock/AppLock.h"
#include "lock/DeviceAuth.h"
#include "platform/AppFocus.h"
#include "settings/SettingsController.h"
#include "ui/MessageBarHost.h"

#include "platform/Clock.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

QList<QPointer<AppLockGate>> &gates() {
  static QList<QPointer<AppLockGate>> list;
  return list;
}

// Whether the widget is part of the content a locked gate holds.
bool behindTheLock(const QObject *o) {
  if (!o || !o->isWidgetType())
    return false;
  const auto *w = static_cast<const QWidget *>(o);
  for (const QPointer<AppLockGate> &g : gates())
    if (g && g->locked() && (w == g->child() || g->child()->isAncestorOf(w)))
      return true;
  return false;
}

// While locked the gate's only accessible child is the lock screen: a screen reader's review
// mode, or any program that reads the tree, finds nothing of the content underneath.
class GateAccessible : public QAccessibleWidget {
public:
  explicit GateAccessible(AppLockGate *gate) : QAccessibleWidget(gate) {}

  int childCount() const override { return locked() ? (screen() ? 1 : 0) : QAccessibleWidget::childCount(); }
  QAccessibleInterface *child(int index) const override {
    if (!locked())
      return QAccessibleWidget::child(index);
    return index == 0 && screen() ? QAccessible::queryAccessibleInterface(screen()) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface *child) const override {
    if (!locked())
      return QAccessibleWidget::indexOfChild(child);
    return child && screen() && child->object() == screen() ? 0 : -1;
  }

private:
  AppLockGate *gate() const { return static_cast<AppLockGate *>(widget()); }
  bool locked() const { return gate()->locked(); }
  QWidget *screen() const { return gate()->lockScreen(); }
};

QAccessibleInterface *gateAccessibleFactory(const QString &key, QObject *object) {
  if (key == QLatin1String(AppLockGate::staticMetaObject.className()) && object && object->isWidgetType())
    return new GateAccessible(static_cast<AppLockGate *>(object));
  return nullptr;
}

QAccessible::UpdateHandler &platformHandler() {
  static QAccessible::UpdateHandler h = nullptr;
  return h;
}

// Changes inside the held content (a message arriving, a name shown) tell no reader anything.
void lockAwareUpdate(QAccessibleEvent *event) {
  if (behindTheLock(event->object()))
    return;
  if (platformHandler()) {
    platformHandler()(event);
    return;
  }
  // The platform's own path: taken for this one event, then ours again.
  QAccessible::installUpdateHandler(nullptr);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(lockAwareUpdate);
}

void installAccessibilityHooks() {
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  QAccessible::installFactory(gateAccessibleFactory);
  platformHandler() = QAccessible::installUpdateHandler(lockAwareUpdate);
}

} // namespace

AppLockGate::AppLockGate(QWidget *child, QWidget *parent)
    : QWidget(parent), m_child(child), m_cover(new LockCover(this)) {
  setObjectName(QStringLiteral("appLockGate"));
  installAccessibilityHooks();
  gates().append(QPointer<AppLockGate>(this));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_child);
  m_lockNow = new QAction(QStringLiteral("Lock Tallowmark"), this);
  m_lockNow->setObjectName(QStringLiteral("lockNowAction"));
  m_lockNow->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  m_lockNow->setShortcutContext(Qt::WindowShortcut);
  connect(m_lockNow, &QAction::triggered, this, &AppLockGate::lockNow);
  addAction(m_lockNow);
  m_lastInputAt = Clock::instance().monotonicMicros();
  m_idleRule = {SettingsController::instance().screenLock,
                SettingsController::instance().lockAfterIdleMinutes};
  qApp->installEventFilter(this);
  connect(&AppFocus::instance(), &AppFocus::changed, this, &AppLockGate::onFocusChanged);
  // The settings are loaded before the root is built, so a stored screen lock starts locked.
  setLocked(SettingsController::instance().screenLock);
  connect(&SettingsController::instance(), &SettingsController::changed, this,
          &AppLockGate::onSettingsChanged);
  updateLockNow();
  armIdle();
  refuseLockWithoutKey();
}

AppLockGate::~AppLockGate() {
  gates().removeAll(QPointer<AppLockGate>(this));
  gates().removeAll(QPointer<AppLockGate>());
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
    m_screen = new LockScreen([this] { unlock(); }, [this] { turnOffLockWithoutKey(); }, this);
    m_screen->setGeometry(rect());
    m_cover->setLockScreen(m_screen);
    m_child->setEnabled(false);
    // Hidden, not only covered: nothing of it is painted, grabbed or told to a screen reader.
    m_child->hide();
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
    m_child->show();
    m_child->setEnabled(true);
    restoreFocus();
    // Unlocking is the owner's input; what was typed on the lock screen did not count.
    m_lastInputAt = Clock::instance().monotonicMicros();
  }
  AppLockState::instance().set(value);
  updateLockNow();
  armIdle();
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
  const SettingsController &settings = SettingsController::instance();
  // Turning screen lock on does not lock at once; turning it off unlocks.
  if (!settings.screenLock && m_locked)
    setLocked(false);
  if (settings.screenLock)
    AppLockState::instance().setTurnedOffWithoutKey(false);
  updateLockNow();
  // The idle time counts from the change that turned it on, not from the last input before.
  const std::pair<bool, int> idleRule{settings.screenLock, settings.lockAfterIdleMinutes};
  if (idleRule != m_idleRule) {
    m_idleRule = idleRule;
    m_lastInputAt = Clock::instance().monotonicMicros();
  }
  armIdle();
  // A restore or a load may bring App lock without a PIN.
  if (settings.screenLock && !settings.hasPin())
    refuseLockWithoutKey();
}

QCoro::Task<void> AppLockGate::refuseLockWithoutKey() {
  if (!SettingsController::instance().screenLock || SettingsController::instance().hasPin())
    co_return;
  QPointer<AppLockGate> self(this);
  const bool available = co_await isDeviceAuthAvailable();
  if (!self || available)
    co_return;
  turnOffLockWithoutKey();
}

void AppLockGate::turnOffLockWithoutKey() {
  SettingsController &settings = SettingsController::instance();
  if (!settings.screenLock || settings.hasPin())
    return;
  AppLockState::instance().setTurnedOffWithoutKey(true);
  // Turning it off unlocks (onSettingsChanged): there was never anything to check.
  settings.mutate([](SettingsController &s) { s.screenLock = false; });
  MessageBarHost *bar = MessageBarHost::onScreen(m_child);
  if (!bar)
    bar = MessageBarHost::of(this);
  if (bar)
    bar->showBar(AppLockState::turnedOffWithoutKeyText());
  else
    // Refused while the gate is being built: its window's bar comes with the window.
    QTimer::singleShot(0, this, [this] {
      if (MessageBarHost *later = MessageBarHost::of(this))
        later->showBar(AppLockState::turnedOffWithoutKeyText());
    });
}

void AppLockGate::lockNow() {
  if (SettingsController::instance().screenLock && !m_locked)
    setLocked(true);
}

void AppLockGate::updateLockNow() {
  m_lockNow->setEnabled(SettingsController::instance().screenLock && !m_locked);
}

// The idle timer looks again when the time since the last input could have run out.
void AppLockGate::armIdle() {
  const SettingsController &settings = SettingsController::instance();
  const int minutes = settings.lockAfterIdleMinutes;
  if (!settings.screenLock || minutes <= 0 || m_locked) {
    m_idle.stop();
    return;
  }
  const qint64 limit = qint64(minutes) * 60'000'000;
  const qint64 idle = Clock::instance().monotonicMicros() - m_lastInputAt;
  if (idle >= limit) {
    setLocked(true);
    return;
  }
  m_idle.startOnce(int((limit - idle + 999) / 1000), [this] { armIdle(); });
}

bool AppLockGate::eventFilter(QObject *watched, QEvent *event) {
  switch (event->type()) {
  case QEvent::KeyPress:
  case QEvent::MouseButtonPress:
  case QEvent::MouseMove:
  case QEvent::Wheel:
  case QEvent::TouchBegin:
    // Input anywhere in this window counts; the lock screen's own does not keep it open.
    if (!m_locked && watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == window())
      m_lastInputAt = Clock::instance().monotonicMicros();
    break;
  default:
    break;
  }
  return QWidget::eventFilter(watched, event);
}

void AppLockGate::placeInApplicationMenu() {
  QMenu *menu = window()->findChild<QMenu *>(QStringLiteral("applicationMenu"));
  if (!menu || menu->actions().contains(m_lockNow))
    return;
  // Above Quit and the separator before it, where the menu's own commands end.
  const QList<QAction *> items = menu->actions();
  qsizetype at = items.size();
  for (qsizetype i = 0; i < items.size(); ++i)
    if (items[i]->menuRole() == QAction::QuitRole)
      at = i;
  if (at > 0 && at < items.size() && items[at - 1]->isSeparator())
    --at;
  menu->insertAction(at < items.size() ? items[at] : nullptr, m_lockNow);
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
  placeInApplicationMenu();
  if (m_locked)
    m_cover->engage();
}

} // namespace tallowmark
