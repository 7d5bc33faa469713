/*
 * Confirms the owner by PIN, or by device authentication once that proves available. The first
 * show starts the availability check, which reveals the extra button. submit() and biometric()
 * each finish the dialog with true on success and otherwise leave it open, with an error under the
 * field where there is one to report. ask() turns the way the dialog closed into confirmed,
 * cancelled or dismissed.
 */
#include "VerifyPinDialog.h"

#include "BackoffLine.h"
#include "PinField.h"

#include "lock/DeviceAuth.h"
#include "lock/PinAttempts.h"
#include "ui/Icons.h"
#include "ui/Style.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

VerifyPinDialog::VerifyPinDialog(std::optional<QString> reason, QWidget *parent)
    : Dialog(QStringLiteral("Enter your PIN"), parent), m_reason(std::move(reason)) {
  setObjectName(QStringLiteral("verifyPinDialog"));
  if (m_reason && !m_reason->isEmpty()) {
    auto *why = new QLabel(*m_reason, this);
    why->setObjectName(QStringLiteral("verifyPinReason"));
    why->setTextFormat(Qt::PlainText);
    why->setWordWrap(true);
    setTextRole(why, TextRole::body, Tone::secondary);
    content()->addWidget(why);
  }
  m_field = new PinField(
      {.large = false, .autofocus = true, .hint = QStringLiteral("PIN"), .label = {}}, [this] { submit(); },
      this);
  content()->addWidget(m_field);
  auto *wait = new BackoffLine(PinAttempts::instance(), this);
  wait->setAlignment(Qt::AlignLeft);
  content()->addWidget(wait);
  m_biometrics = addAction(QStringLiteral("Use biometrics"), {});
  m_biometrics->setObjectName(QStringLiteral("verifyPinBiometrics"));
  m_biometrics->setIcon(glyphIcon(IconKind::fingerprint, Tone::accent, 18));
  m_biometrics->setIconSize(QSize(18, 18));
  // Clears the button's connections to the dialog so that a click starts the prompt and closes
  // nothing by itself. The order matters: after the connect it would remove that one too.
  disconnect(m_biometrics, &QPushButton::clicked, this, nullptr);
  connect(m_biometrics, &QPushButton::clicked, this, [this] { biometric(); });
  // Hidden until checkBiometrics() knows that device authentication can be used.
  m_biometrics->hide();
  // Cancel carries false, a valid value, which lets ask() tell it from a dismissed dialog.
  QPushButton *cancel = addAction(QStringLiteral("Cancel"), false);
  cancel->setObjectName(QStringLiteral("verifyPinCancel"));
  m_continue = addAction(QStringLiteral("Continue"), {}, ActionRole::primary);
  m_continue->setObjectName(QStringLiteral("verifyPinContinue"));
  disconnect(m_continue, &QPushButton::clicked, this, nullptr);
  connect(m_continue, &QPushButton::clicked, this, [this] { submit(); });
  // Covers a back-off that is already running when the dialog opens.
  m_continue->setEnabled(!wait->waiting());
  connect(wait, &BackoffLine::waitingChanged, m_continue,
          [this](bool waiting) { m_continue->setEnabled(!waiting); });
}

void VerifyPinDialog::showEvent(QShowEvent *e) {
  Dialog::showEvent(e);
  // Availability is asked once per dialog, even if it is shown again.
  if (!m_asked) {
    m_asked = true;
    checkBiometrics();
  }
}

QCoro::Task<void> VerifyPinDialog::checkBiometrics() {
  QPointer<VerifyPinDialog> self(this);
  const bool available = co_await isDeviceAuthAvailable();
  // The answer can arrive after the dialog was destroyed or closed; in both cases there is no
  // button left to reveal.
  if (!self || !isVisible())
    co_return;
  m_canUseBiometrics = available;
  m_biometrics->setVisible(available);
  // The dialog was sized before the third action came: it widens to give every action its label.
  if (available) {
    // The layout has to take in the newly shown button first, or the size hint would still be the
    // old one. The dialog grows but does not shrink: at a width of 360, a hint of 420 widens it to
    // 420 and a hint of 300 changes nothing.
    layout()->activate();
    const int wanted = layout()->totalSizeHint().width();
    if (wanted > width())
      resize(wanted, height());
  }
}

QCoro::Task<void> VerifyPinDialog::submit() {
  const QString pin = m_field->text().trimmed();
  // Return in the field bypasses the disabled button, so the back-off is enforced here as well.
  if (!m_continue->isEnabled())
    co_return;
  QPointer<VerifyPinDialog> self(this);
  const PinTry result = co_await PinAttempts::instance().tryPin(pin);
  if (!self)
    co_return;
  switch (result) {
  case PinTry::accepted:
    finish(true);
    break;
  case PinTry::wrong:
    m_field->setError(QStringLiteral("Incorrect PIN"));
    break;
  // The PIN was not judged in either case, so the dialog stays open and its message is left alone.
  case PinTry::waiting:
  case PinTry::busy:
    break;
  }
}

// Uses the caller's reason in the prompt, or a general sentence when it is absent or empty. A
// failed or cancelled prompt does not close the dialog, so the PIN remains as the other way to
// confirm.
QCoro::Task<void> VerifyPinDialog::biometric() {
  QPointer<VerifyPinDialog> self(this);
  const QString reason = m_reason && !m_reason->isEmpty() ? *m_reason : QStringLiteral("Confirm it's you");
  const bool keep = false;
  QObject *context = this;
  const bool ok = co_await promptDeviceOwner(context, reason, keep);
  if (!self)
    co_return;
  if (ok)
    finish(true);
  else
    m_field->setError(QStringLiteral("Biometrics didn't work — enter your PIN."));
}

// The closing value maps to three answers: true for confirmed, false for Cancel, and an invalid
// QVariant, meaning dismissed, to nothing.
QCoro::Task<std::optional<bool>> VerifyPinDialog::ask(QWidget *context, std::optional<QString> reason) {
  auto *dialog = new VerifyPinDialog(reason);
  const QVariant result = co_await dialog->open(context);
  if (!result.isValid())
    co_return std::nullopt;
  co_return result.toBool();
}

} // namespace tallowmark
