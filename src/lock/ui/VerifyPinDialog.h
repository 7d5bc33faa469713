// "Enter your PIN": confirms the owner with the PIN, or with device-owner authentication when
// that is available.
#pragma once

#include "ui/Dialog.h"

#include <functional>
#include <optional>

class QPushButton;

namespace tallowmark {

class PinField;

class VerifyPinDialog : public Dialog {
  Q_OBJECT
public:
  explicit VerifyPinDialog(std::optional<QString> reason = std::nullopt, QWidget *parent = nullptr);

  PinField *field() const { return m_field; }
  QPushButton *biometricsButton() const { return m_biometrics; }
  bool canUseBiometrics() const { return m_canUseBiometrics; }

  // True when confirmed, false when cancelled, nothing when dismissed.
  static QCoro::Task<std::optional<bool>> ask(QWidget *context, std::optional<QString> reason);

protected:
  void showEvent(QShowEvent *e) override;

private:
  QCoro::Task<void> checkBiometrics();
  QCoro::Task<void> submit();
  QCoro::Task<void> biometric();

  std::optional<QString> m_reason;
  PinField *m_field;
  QPushButton *m_biometrics;
  QPushButton *m_continue;
  bool m_canUseBiometrics = false;
  bool m_asked = false;
};

} // namespace tallowmark
