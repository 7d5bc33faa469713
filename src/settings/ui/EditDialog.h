// One text to edit, with a title; "Save" and Enter give the text trimmed.
#pragma once

#include "ui/Dialog.h"

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace tallowmark {

class EditDialog : public Dialog {
  Q_OBJECT
public:
  // check, when given, refuses a text with an error shown in the dialog (which stays open).
  using Check = std::function<std::optional<QString>(const QString &trimmed)>;
  EditDialog(const QString &title, const QString &value, Check check = {}, QWidget *parent = nullptr);

  QLineEdit *field() const { return m_field; }
  QString errorText() const;

private:
  void save();

  Check m_check;
  QLineEdit *m_field;
  QLabel *m_error;
};

// Shows the dialog; onSaved gets the saved text (it may be empty); a cancelled dialog calls
// nothing.
// maxLength, when above 0, is the most characters the field takes.
QCoro::Task<void> editText(QWidget *context, QString value, std::function<void(QString)> onSaved,
                           QString title, EditDialog::Check check = {}, int maxLength = 0);

} // namespace tallowmark
