/*
 * Asks for the login password and passes each try through DevicePasswordAttempts, which applies
 * the back-off around the PAM check. PamDeviceAuth::authenticate() opens the dialog and awaits its
 * result; submit() ends it only on an accepted password, so a wrong one leaves it open for another
 * try. The button depends on two states, a running check and a running wait, and is enabled only
 * when neither holds.
 */
#include "DevicePasswordDialog.h"

#include "BackoffLine.h"
#include "LockCover.h"

#include "lock/DevicePasswordAttempts.h"

#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallowmark {

DevicePasswordDialog::DevicePasswordDialog(const QString &reason, PamPasswordCheck check, QWidget *parent)
    : Dialog(reason, parent), m_check(std::move(check)) {
  setObjectName(QStringLiteral("devicePasswordDialog"));
  // Shown over the lock screen too.
  setProperty(LockCover::kLockWindowProperty, true);
  auto *who = new QLabel(QStringLiteral("Password for ") + m_check.user(), this);
  who->setObjectName(QStringLiteral("devicePasswordUser"));
  // Keeps a user name with markup characters from being rendered as rich text.
  who->setTextFormat(Qt::PlainText);
  content()->addWidget(who);
  m_password = new QLineEdit(this);
  m_password->setObjectName(QStringLiteral("devicePassword"));
  m_password->setEchoMode(QLineEdit::Password);
  m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  m_password->setAccessibleName(QStringLiteral("Password"));
  connect(m_password, &QLineEdit::returnPressed, this, [this] { submit(); });
  content()->addWidget(m_password);
  m_error = new QLabel(this);
  m_error->setObjectName(QStringLiteral("devicePasswordError"));
  m_error->hide();
  content()->addWidget(m_error);
  m_wait = new BackoffLine(DevicePasswordAttempts::instance(), this);
  m_wait->setAlignment(Qt::AlignLeft);
  content()->addWidget(m_wait);
  QPushButton *cancel = addAction(QStringLiteral("Cancel"), false);
  cancel->setObjectName(QStringLiteral("devicePasswordCancel"));
  m_ok = addAction(QStringLiteral("Authenticate"), {}, ActionRole::primary);
  m_ok->setObjectName(QStringLiteral("devicePasswordOk"));
  // Drops the button's existing clicked connections to this dialog, so that a click only submits
  // and the dialog stays open until the password has been checked.
  disconnect(m_ok, &QPushButton::clicked, this, nullptr);
  connect(m_ok, &QPushButton::clicked, this, [this] { submit(); });
  // A wait may already run from an earlier dialog, as the attempts object is shared;
  // waitingChanged reports only later changes.
  m_ok->setEnabled(!m_wait->waiting());
  connect(m_wait, &BackoffLine::waitingChanged, m_ok,
          [this] { m_ok->setEnabled(!m_checking && !m_wait->waiting()); });
  setTextRole(who, TextRole::body, Tone::secondary);
  setTextRole(m_error, TextRole::body, Tone::danger);
  m_password->setFocus(Qt::OtherFocusReason);
}

QString DevicePasswordDialog::errorText() const {
  return m_error->isVisible() ? m_error->text() : QString();
}

QString DevicePasswordDialog::waitText() const {
  return m_wait->waitText();
}

QCoro::Task<void> DevicePasswordDialog::submit() {
  // Return in the field comes here without passing the button, so its disabled state is not enough
  // to stop a second try.
  if (m_checking || m_wait->waiting() || m_password->text().isEmpty())
    co_return;
  QPointer<DevicePasswordDialog> self(this);
  m_checking = true;
  m_ok->setEnabled(false);
  const QString password = m_password->text();
  const TryResult result = co_await DevicePasswordAttempts::instance().tryPassword(m_check, password);
  // The dialog may have been destroyed during the check; no member may be touched before this
  // test.
  if (!self)
    co_return;
  m_checking = false;
  // A wrong try may have started a wait meanwhile, in which case the button stays disabled.
  m_ok->setEnabled(!m_wait->waiting());
  if (result == TryResult::accepted) {
    finish(true);
    co_return;
  }
  // A refused try says nothing about the password, so the typed text stays; only a wrong one is
  // cleared.
  if (result != TryResult::wrong)
    co_return;
  m_password->clear();
  m_error->setText(QStringLiteral("Incorrect password"));
  m_error->show();
}

QCoro::Task<bool> PamDeviceAuth::isDeviceSupported() {
  const bool usable = co_await m_check.isUsable();
  co_return usable;
}

QCoro::Task<bool> PamDeviceAuth::canCheckBiometrics() {
  co_return false;
}

QCoro::Task<bool> PamDeviceAuth::authenticate(QObject *context, QString reason, bool) {
  // Our own dialog belongs to this application, so backgrounding never ends it.
  auto *dialog = new DevicePasswordDialog(reason, m_check);
  // A context that is no widget gives null here, and the dialog opens without a widget to lie
  // over.
  QWidget *over = qobject_cast<QWidget *>(context);
  const QVariant result = co_await dialog->open(over);
  // A dialog closed without a result counts as not authenticated.
  co_return result.isValid() && result.toBool();
}

} // namespace tallowmark
