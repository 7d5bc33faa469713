/*
 * Guards the window with one of three pages: unlock with the device owner's authentication, the
 * PIN pad, or a note that nothing is set up. The first show starts bootstrap(), which finds out
 * what can unlock, picks the page and, where device authentication exists, prompts at once. The
 * buttons and the pad lead to tryBiometric() and submitPin(), and success in either ends in
 * m_onUnlock. Both record their outcome in a few flags and m_error, which refresh() turns into
 * widget state. Each coroutine holds a QPointer to the screen and checks it after waiting, because
 * the screen may be destroyed meanwhile.
 */
#include "LockScreen.h"

#include "PinField.h"
#include "PinPad.h"

#include "lock/DeviceAuth.h"
#include "lock/PinAttempts.h"
#include "settings/SettingsController.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

void styleFilled(QPushButton *b) {
  setButtonKind(b, ButtonKind::filled);
}

void styleText(QPushButton *b) {
  setButtonKind(b, ButtonKind::text);
}

} // namespace

// The pages go into m_modes in a fixed order: unlock 0, PIN pad 1, no authentication 2. refresh()
// selects the last by its index, so a page inserted before it must change that number too.
LockScreen::LockScreen(std::function<void()> onUnlock, std::function<void()> onNothingToCheck,
                       QWidget *parent)
    : QWidget(parent), m_onUnlock(std::move(onUnlock)), m_onNothingToCheck(std::move(onNothingToCheck)) {
  setObjectName(QStringLiteral("lockScreen"));
  setAutoFillBackground(false);
  setSurface(this, SurfaceRole::page);
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(24, 24, 24, 24);
  auto *column = new QWidget(this);
  column->setObjectName(QStringLiteral("lockColumn"));
  column->setMaximumWidth(360);
  auto *layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(14);
  outer->addStretch(1);
  outer->addWidget(column, 0, Qt::AlignHCenter);
  outer->addStretch(1);

  auto *icon = new IconView(IconKind::lockOutline, 56, Tone::accent, column);
  icon->setObjectName(QStringLiteral("lockIcon"));
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  auto *title = new QLabel(QStringLiteral("Tallowmark is locked"), column);
  title->setObjectName(QStringLiteral("lockTitle"));
  title->setAlignment(Qt::AlignHCenter);
  layout->addWidget(title);
  m_line = new QLabel(QStringLiteral("Authenticate to continue."), column);
  m_line->setObjectName(QStringLiteral("lockLine"));
  m_line->setAlignment(Qt::AlignHCenter);
  m_line->setWordWrap(true);
  layout->addWidget(m_line);

  m_modes = new QStackedWidget(column);
  m_modes->setObjectName(QStringLiteral("lockModes"));
  layout->addWidget(m_modes);

  // Unlock mode.
  m_unlockMode = new QWidget(m_modes);
  m_unlockMode->setObjectName(QStringLiteral("lockUnlockMode"));
  auto *u = new QVBoxLayout(m_unlockMode);
  u->setContentsMargins(0, 0, 0, 0);
  u->setSpacing(10);
  auto *progress = new QProgressBar(m_unlockMode);
  progress->setObjectName(QStringLiteral("lockProgress"));
  // A range of 0 to 0 makes QProgressBar show a moving busy indicator instead of a percentage, as
  // the length of a prompt is unknown.
  progress->setRange(0, 0);
  progress->setTextVisible(false);
  progress->setMaximumHeight(4);
  m_progress = progress;
  u->addWidget(m_progress);
  m_unlockButton = new QPushButton(QStringLiteral("Unlock"), m_unlockMode);
  m_unlockButton->setObjectName(QStringLiteral("lockUnlock"));
  styleFilled(m_unlockButton);
  m_unlockButton->setIcon(glyphIcon(IconKind::fingerprint, Tone::onAccent, 18));
  m_unlockButton->setIconSize(QSize(18, 18));
  connect(m_unlockButton, &QPushButton::clicked, this, [this] { tryBiometric(); });
  u->addWidget(m_unlockButton);
  m_usePin = new QPushButton(QStringLiteral("Use PIN"), m_unlockMode);
  m_usePin->setObjectName(QStringLiteral("lockUsePin"));
  styleText(m_usePin);
  connect(m_usePin, &QPushButton::clicked, this, [this] {
    m_showPin = true;
    refresh();
  });
  u->addWidget(m_usePin, 0, Qt::AlignHCenter);
  m_modes->addWidget(m_unlockMode);

  // PIN pad.
  m_useBiometrics = new QPushButton(QStringLiteral("Use biometrics"));
  m_useBiometrics->setObjectName(QStringLiteral("lockUseBiometrics"));
  styleText(m_useBiometrics);
  m_useBiometrics->setIcon(glyphIcon(IconKind::fingerprint, Tone::accent, 18));
  m_useBiometrics->setIconSize(QSize(18, 18));
  connect(m_useBiometrics, &QPushButton::clicked, this, [this] { tryBiometric(); });
  // The biometrics button is created without a parent because the pad adopts it and places it
  // under its own button. It has to exist before this call.
  m_pad = new PinPad([this](QString pin) { submitPin(pin); }, m_useBiometrics, m_modes);
  m_modes->addWidget(m_pad);

  // No authentication set up: nothing here opens the window.
  auto *none = new QWidget(m_modes);
  none->setObjectName(QStringLiteral("lockNoAuthMode"));
  m_modes->addWidget(none);

  setTextRole(title, TextRole::heading);
  setTextRole(m_line, TextRole::body, Tone::secondary);
  // All flags are still false here, so this shows the unlock page with the progress bar hidden and
  // the button enabled.
  refresh();
}

// m_noAuth outranks m_showPin: once nothing can unlock, the PIN page is not shown whatever the
// other flag says.
LockScreen::Mode LockScreen::mode() const {
  if (m_noAuth)
    return Mode::noAuth;
  return m_showPin ? Mode::pin : Mode::unlock;
}

// Brings the widgets in line with the flags. It updates the controls of the current page alone, so
// it has to run after every change of a flag, including those that switch the page.
void LockScreen::refresh() {
  const bool hasPin = SettingsController::instance().hasPin();
  m_line->setText(m_noAuth ? QStringLiteral("No authentication is set up on this device.")
                           : QStringLiteral("Authenticate to continue."));
  switch (mode()) {
  case Mode::noAuth:
    m_modes->setCurrentIndex(2);
    break;
  case Mode::pin:
    m_modes->setCurrentWidget(m_pad);
    // An empty m_error hides the message, so clearing the string and refreshing is enough to take
    // it away.
    m_pad->setError(m_error);
    m_useBiometrics->setVisible(m_biometricsAvailable);
    m_useBiometrics->setEnabled(!m_busy);
    break;
  case Mode::unlock:
    m_modes->setCurrentWidget(m_unlockMode);
    m_progress->setVisible(m_busy);
    m_unlockButton->setEnabled(!m_busy);
    // Without a stored PIN the pad could not unlock anything, so the way to it is hidden.
    m_usePin->setVisible(hasPin);
    m_usePin->setEnabled(!m_busy);
    break;
  }
}

void LockScreen::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  // Hiding and showing the screen again does not repeat the check or the automatic prompt.
  if (m_bootstrapped)
    return;
  m_bootstrapped = true;
  // After the first frame; until then the unlock mode shows with nothing running.
  QPointer<LockScreen> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self)
      self->bootstrap();
  });
}

// Chooses the first real page. With device authentication it stays on the unlock page, PIN or not;
// without it, a stored PIN gives the pad, and no PIN gives the no-authentication note.
QCoro::Task<void> LockScreen::bootstrap() {
  QPointer<LockScreen> self(this);
  const bool available = co_await isDeviceAuthAvailable();
  if (!self)
    co_return;
  // Read after the wait, so a PIN set or removed in the meantime counts.
  const bool hasPin = SettingsController::instance().hasPin();
  m_biometricsAvailable = available;
  m_noAuth = !available && !hasPin;
  m_showPin = !available && hasPin;
  refresh();
  if (m_noAuth && m_onNothingToCheck) {
    // The owner of the lock may react by taking this screen away, so no member is touched after
    // the call.
    m_onNothingToCheck();
    co_return;
  }
  if (available)
    co_await tryBiometric();
}

// Runs one device-owner prompt at a time. m_busy is tested and set with no wait between, so a
// second click during a prompt returns at once. Started from the pad, the prompt disables the
// biometrics button but leaves PIN entry open.
QCoro::Task<void> LockScreen::tryBiometric() {
  if (m_busy)
    co_return;
  QPointer<LockScreen> self(this);
  m_busy = true;
  m_error.clear();
  refresh();
  const QString reason = QStringLiteral("Unlock Tallowmark");
  const bool keep = true;
  QObject *context = this;
  const bool ok = co_await promptDeviceOwner(context, reason, keep);
  if (!self)
    co_return;
  // On success m_busy stays set and the page is not refreshed, so this screen starts no further
  // prompt while its owner handles the unlock.
  if (ok) {
    if (m_onUnlock)
      m_onUnlock();
    co_return;
  }
  m_busy = false;
  // A failed or cancelled prompt moves on to the pad when a PIN exists. Otherwise the unlock page
  // stays, with its button enabled again for another try.
  if (SettingsController::instance().hasPin())
    m_showPin = true;
  refresh();
}

// The PIN is taken by value because the coroutine outlives the call that started it; a reference
// could dangle after the first wait.
QCoro::Task<void> LockScreen::submitPin(QString pin) {
  QPointer<LockScreen> self(this);
  const PinTry result = co_await PinAttempts::instance().tryPin(pin);
  if (!self)
    co_return;
  switch (result) {
  case PinTry::accepted:
    if (m_onUnlock)
      m_onUnlock();
    co_return;
  case PinTry::wrong:
    // The typed digits stay in the field.
    m_error = QStringLiteral("Incorrect PIN");
    break;
  // The try was refused because of the back-off, so the PIN was not judged and the error text
  // stays as it was. The pad just reads the remaining wait again.
  case PinTry::waiting:
    m_pad->refreshWait();
    co_return;
  case PinTry::busy:
    co_return;
  }
  refresh();
}

} // namespace tallowmark
