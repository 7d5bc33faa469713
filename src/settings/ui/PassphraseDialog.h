// The backup passphrase, taken exactly as typed (spaces kept).
#pragma once

#include "ui/Dialog.h"

#include <optional>

class QLabel;
class QLineEdit;

namespace tallowmark {

class PassphraseDialog : public Dialog {
  Q_OBJECT
public:
  // confirm: before a backup (typed twice, "Back up"); else before a restore ("Restore").
  explicit PassphraseDialog(bool confirm, QWidget *parent = nullptr);

  QLineEdit *passphraseField() const { return m_first; }
  QLineEdit *confirmField() const { return m_second; }
  QString errorText() const;

  // The passphrase, or nothing when cancelled or dismissed.
  static QCoro::Task<std::optional<QString>> ask(QWidget *context, bool confirm);

private:
  void submit();

  bool m_confirm;
  QLineEdit *m_first;
  QLineEdit *m_second = nullptr;
  QLabel *m_error;
};

} // namespace tallowmark
