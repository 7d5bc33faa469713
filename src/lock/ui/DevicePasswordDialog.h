// Device-owner authentication of this desktop: the login password of the current user, asked in
// our own dialog that shows the reason, and checked through PAM.
#pragma once

#include "lock/DeviceAuth.h"
#include "lock/PamPasswordCheck.h"
#include "ui/Dialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tallowmark {

class BackoffLine;

class DevicePasswordDialog : public Dialog {
  Q_OBJECT
public:
  DevicePasswordDialog(const QString &reason, PamPasswordCheck check, QWidget *parent = nullptr);

  QLineEdit *passwordField() const { return m_password; }
  QString errorText() const;
  // "Try again in N s" while the wrong-password back-off runs, else empty.
  QString waitText() const;

private:
  QCoro::Task<void> submit();

  PamPasswordCheck m_check;
  QLineEdit *m_password;
  QLabel *m_error;
  BackoffLine *m_wait;
  QPushButton *m_ok;
  bool m_checking = false;
};

class PamDeviceAuth : public DeviceAuth {
public:
  explicit PamDeviceAuth(PamPasswordCheck check = PamPasswordCheck()) : m_check(std::move(check)) {}
  QCoro::Task<bool> isDeviceSupported() override;
  // There is no biometric reader on this desktop.
  QCoro::Task<bool> canCheckBiometrics() override;
  QCoro::Task<bool> authenticate(QObject *context, QString reason, bool keepAcrossBackground) override;

private:
  PamPasswordCheck m_check;
};

} // namespace tallowmark
