/*
 * Asks for a passphrase, once for a restore or twice for a backup. Callers use ask(), which opens
 * the dialog and waits for its result. Enter and the primary button both lead to submit(), which
 * either shows an error and leaves the dialog open or finishes with the text. That text is the
 * only string result, so ask() takes anything else as a cancel.
 */
#include "PassphraseDialog.h"

#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

// The placeholder disappears once something is typed, so the label is also set as the accessible
// name. The hints ask input methods not to show, store or predict the text.
QLineEdit *obscured(const QString &label, QWidget *parent) {
  auto *e = new QLineEdit(parent);
  e->setEchoMode(QLineEdit::Password);
  e->setPlaceholderText(label);
  e->setAccessibleName(label);
  e->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
  return e;
}

} // namespace

PassphraseDialog::PassphraseDialog(bool confirm, QWidget *parent)
    : Dialog(confirm ? QStringLiteral("Set a backup passphrase") : QStringLiteral("Enter passphrase"),
             parent),
      m_confirm(confirm) {
  setObjectName(QStringLiteral("passphraseDialog"));
  m_first = obscured(QStringLiteral("Passphrase"), this);
  m_first->setObjectName(QStringLiteral("passphraseField"));
  content()->addWidget(m_first);
  if (confirm) {
    m_second = obscured(QStringLiteral("Confirm passphrase"), this);
    m_second->setObjectName(QStringLiteral("passphraseConfirm"));
    content()->addWidget(m_second);
    // Enter in the first field only moves on, so the passphrase cannot be submitted before the
    // second field was reached.
    connect(m_first, &QLineEdit::returnPressed, this, [this] { m_second->setFocus(Qt::TabFocusReason); });
    connect(m_second, &QLineEdit::returnPressed, this, &PassphraseDialog::submit);
    auto *note = new QLabel(
        QStringLiteral(
            "This passphrase encrypts your private keys. If you lose it, the backup cannot be recovered."),
        this);
    note->setObjectName(QStringLiteral("passphraseNote"));
    note->setWordWrap(true);
    setTextRole(note, TextRole::caption, Tone::secondary);
    content()->addWidget(note);
  } else {
    connect(m_first, &QLineEdit::returnPressed, this, &PassphraseDialog::submit);
  }
  m_error = new QLabel(this);
  m_error->setObjectName(QStringLiteral("passphraseError"));
  m_error->setTextFormat(Qt::PlainText);
  m_error->hide();
  setTextRole(m_error, TextRole::caption, Tone::danger);
  content()->addWidget(m_error);
  QPushButton *cancel = addAction(QStringLiteral("Cancel"), {});
  cancel->setObjectName(QStringLiteral("passphraseCancel"));
  QPushButton *go =
      addAction(confirm ? QStringLiteral("Back up") : QStringLiteral("Restore"), {}, ActionRole::primary);
  go->setObjectName(QStringLiteral("passphraseSubmit"));
  // Removes what addAction connected from the click to this dialog, so that submit() alone decides
  // whether the dialog closes. It has to come before the connect below, which it would otherwise
  // undo.
  disconnect(go, &QPushButton::clicked, this, nullptr);
  connect(go, &QPushButton::clicked, this, &PassphraseDialog::submit);
  m_first->setFocus(Qt::OtherFocusReason);
}

// isHidden() reflects the label's own hide() and show(), so an error is reported even while the
// dialog itself is not on screen.
QString PassphraseDialog::errorText() const {
  return m_error->isHidden() ? QString() : m_error->text();
}

void PassphraseDialog::submit() {
  // Exactly as typed: a passphrase may begin or end with spaces.
  const QString text = m_first->text();
  QString error;
  // The second field exists only with m_confirm, so that is tested before it is read. "abc " and
  // "abc" do not match, as nothing is trimmed.
  if (text.isEmpty())
    error = QStringLiteral("Enter a passphrase.");
  else if (m_confirm && text != m_second->text())
    error = QStringLiteral("Passphrases do not match.");
  if (!error.isEmpty()) {
    m_error->setText(error);
    m_error->show();
    return;
  }
  finish(text);
}

QCoro::Task<std::optional<QString>> PassphraseDialog::ask(QWidget *context, bool confirm) {
  auto *dialog = new PassphraseDialog(confirm);
  const QVariant result = co_await dialog->open(context);
  if (result.typeId() != QMetaType::QString)
    co_return std::nullopt;
  co_return result.toString();
}

} // namespace tallowmark
