// "Set a PIN": a new PIN of 4 to 6 digits, typed twice.
#pragma once

#include "ui/Dialog.h"

#include <optional>

namespace tallowmark {

class PinField;

class NewPinDialog : public Dialog {
  Q_OBJECT
public:
  explicit NewPinDialog(QWidget *parent = nullptr);

  PinField *pinField() const { return m_pin; }
  PinField *confirmField() const { return m_confirm; }

  // The first refusal of the two entries, or nothing when they make a PIN.
  static std::optional<QString> refusal(const QString &pin, const QString &confirmation);

  // The new PIN, or nothing when cancelled or dismissed.
  static QCoro::Task<std::optional<QString>> ask(QWidget *context);

private:
  void save();

  PinField *m_pin;
  PinField *m_confirm;
};

} // namespace tallowmark
