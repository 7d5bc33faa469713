/*
 * Shows a dialog with one text field whose Save runs an optional check and stays open, with the
 * reason below the field, as long as the check refuses. Enter and the button take the same path,
 * which ends the dialog with the trimmed text. The coroutine at the end opens such a dialog and
 * hands a saved text to its callback.
 */
#include "EditDialog.h"

#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallowmark {

EditDialog::EditDialog(const QString &title, const QString &value, Check check, QWidget *parent)
    : Dialog(title, parent), m_check(std::move(check)) {
  setObjectName(QStringLiteral("editDialog"));
  m_field = new QLineEdit(value, this);
  m_field->setObjectName(QStringLiteral("editField"));
  m_field->setPlaceholderText(title);
  m_field->setAccessibleName(title);
  connect(m_field, &QLineEdit::returnPressed, this, &EditDialog::save);
  content()->addWidget(m_field);
  m_error = new QLabel(this);
  m_error->setObjectName(QStringLiteral("editError"));
  // The reason may quote what the user typed, which must not be taken for markup.
  m_error->setTextFormat(Qt::PlainText);
  m_error->setWordWrap(true);
  m_error->hide();
  content()->addWidget(m_error);
  setTextRole(m_error, TextRole::caption, Tone::danger);
  QPushButton *cancel = addAction(QStringLiteral("Cancel"), {});
  cancel->setObjectName(QStringLiteral("editCancel"));
  QPushButton *saveButton = addAction(QStringLiteral("Save"), {}, ActionRole::primary);
  saveButton->setObjectName(QStringLiteral("editSave"));
  // Removes the click connections from the button to this dialog, so that a click runs save alone
  // and a refusal can keep the dialog open. It must come before the connect below, which it would
  // otherwise undo.
  disconnect(saveButton, &QPushButton::clicked, this, nullptr);
  connect(saveButton, &QPushButton::clicked, this, &EditDialog::save);
  m_field->setFocus(Qt::OtherFocusReason);
}

QString EditDialog::errorText() const {
  return m_error->isHidden() ? QString() : m_error->text();
}

void EditDialog::save() {
  const QString text = m_field->text().trimmed();
  if (m_check) {
    if (const std::optional<QString> refused = m_check(text)) {
      // The typed text stays for the user to mend.
      m_error->setText(*refused);
      m_error->show();
      return;
    }
  }
  finish(text);
}

QCoro::Task<void> editText(QWidget *context, QString value, std::function<void(QString)> onSaved,
                           QString title, EditDialog::Check check, int maxLength) {
  auto *dialog = new EditDialog(title, value, std::move(check));
  // A starting value longer than the limit is cut by this call as well.
  if (maxLength > 0)
    dialog->field()->setMaxLength(maxLength);
  const QVariant result = co_await dialog->open(context);
  // Only a saved text arrives as a string; an empty one still reaches the callback.
  if (result.typeId() == QMetaType::QString && onSaved)
    onSaved(result.toString());
}

} // namespace tallowmark
