/*
 * Collects a new PIN in two fields and hands it back once both agree. Return in the first field
 * moves to the second, and Return there or the Save button runs save(). That checks the entries
 * with refusal() and either shows the reason and keeps the dialog open, or finishes with the
 * trimmed PIN, which ask() passes to its caller. Nothing is stored here.
 */
#include "NewPinDialog.h"

#include "PinField.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallowmark {

NewPinDialog::NewPinDialog(QWidget *parent) : Dialog(QStringLiteral("Set a PIN"), parent) {
  setObjectName(QStringLiteral("newPinDialog"));
  // The callback uses m_confirm, which is assigned further down. That works because it runs on a
  // key press, after the constructor is done.
  m_pin = new PinField(
      {.large = false, .autofocus = true, .hint = {}, .label = QStringLiteral("New PIN (4–6 digits)")},
      [this] { m_confirm->edit()->setFocus(Qt::TabFocusReason); }, this);
  m_pin->setObjectName(QStringLiteral("newPinField"));
  m_confirm = new PinField(
      {.large = false, .autofocus = false, .hint = {}, .label = QStringLiteral("Confirm PIN")},
      [this] { save(); }, this);
  m_confirm->setObjectName(QStringLiteral("confirmPinField"));
  content()->addWidget(m_pin);
  content()->addWidget(m_confirm);
  QPushButton *cancel = addAction(QStringLiteral("Cancel"), {});
  cancel->setObjectName(QStringLiteral("newPinCancel"));
  QPushButton *saveButton = addAction(QStringLiteral("Save"), {}, ActionRole::primary);
  saveButton->setObjectName(QStringLiteral("newPinSave"));
  // Removes every connection from this button to the dialog, so a click closes it only through
  // save(). It must come before the connect below, which it would otherwise undo.
  disconnect(saveButton, &QPushButton::clicked, this, nullptr);
  connect(saveButton, &QPushButton::clicked, this, &NewPinDialog::save);
}

// Checks length, then digits, then equality, and reports the first failure: "12a" is refused for
// its length, "12a4" for the letter. Both entries are trimmed, so "1234" and "1234 " match. The
// comparison with '0' to '9' keeps out digits of other scripts.
std::optional<QString> NewPinDialog::refusal(const QString &pinText, const QString &confirmation) {
  const QString pin = pinText.trimmed();
  if (pin.size() < 4 || pin.size() > 6)
    return QStringLiteral("PIN must be 4–6 digits");
  for (QChar c : pin)
    if (c < QLatin1Char('0') || c > QLatin1Char('9'))
      return QStringLiteral("PIN must be digits only");
  if (pin != confirmation.trimmed())
    return QStringLiteral("PINs do not match");
  return std::nullopt;
}

void NewPinDialog::save() {
  if (const std::optional<QString> refused = refusal(m_pin->text(), m_confirm->text())) {
    m_confirm->setError(*refused);
    // The keyboard goes to the field to fix: the new PIN itself unless only the confirmation
    // differs.
    const bool pinIsFine = !refusal(m_pin->text(), m_pin->text());
    // Comparing the PIN with itself above leaves just the length and digit checks. "1234" with
    // "1235" therefore selects the confirmation, "12" with "12" the new PIN.
    QLineEdit *fix = pinIsFine ? m_confirm->edit() : m_pin->edit();
    fix->setFocus(Qt::OtherFocusReason);
    fix->selectAll();
    return;
  }
  finish(m_pin->text().trimmed());
}

QCoro::Task<std::optional<QString>> NewPinDialog::ask(QWidget *context) {
  auto *dialog = new NewPinDialog;
  const QVariant result = co_await dialog->open(context);
  // Cancel finishes with an invalid QVariant, so it comes out as no PIN.
  if (!result.isValid() || result.typeId() != QMetaType::QString)
    co_return std::nullopt;
  co_return result.toString();
}

} // namespace tallowmark
