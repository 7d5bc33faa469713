/*
 * Wraps a password-style line edit with an optional label above and an error line below. The
 * validator, the length limit and the input hints restrict what can be typed, while a minimum
 * length is left to the code that reads the text. Return is passed on through the callback given
 * at construction, and that code reports problems back through setError().
 */
#include "PinField.h"

#include "ui/Style.h"

#include <QLabel>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

PinField::PinField(Options options, std::function<void()> onEnter, QWidget *parent)
    : QWidget(parent), m_options(std::move(options)) {
  setObjectName(QStringLiteral("pinField"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  if (!m_options.label.isEmpty()) {
    m_label = new QLabel(m_options.label, this);
    m_label->setObjectName(QStringLiteral("pinFieldLabel"));
    m_label->setTextFormat(Qt::PlainText);
    setTextRole(m_label, TextRole::caption, Tone::secondary);
    layout->addWidget(m_label);
  }
  m_edit = new QLineEdit(this);
  m_edit->setObjectName(QStringLiteral("pinInput"));
  m_edit->setEchoMode(QLineEdit::Password);
  // Longer input is cut to this length. The validator below repeats the six as {0,6}, so the two
  // have to change together.
  m_edit->setMaxLength(kMaxDigits);
  // Digits only; surrounding spaces are not typed here, so a pasted " 1234 " is refused whole.
  m_edit->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,6}")), m_edit));
  m_edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhHiddenText | Qt::ImhSensitiveData |
                              Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  m_edit->setPlaceholderText(m_options.hint);
  // With no visible label, the placeholder serves as the name screen readers announce.
  m_edit->setAccessibleName(m_options.label.isEmpty() ? m_options.hint : m_options.label);
  if (m_options.large) {
    m_edit->setAlignment(Qt::AlignCenter);
    m_edit->setMinimumHeight(52);
    setFieldRole(m_edit, FieldRole::pin);
  }
  // QLineEdit emits this for input the validator accepts, and {0,6} accepts an empty field, so the
  // callback must be ready for empty text.
  connect(m_edit, &QLineEdit::returnPressed, this, [onEnter] {
    if (onEnter)
      onEnter();
  });
  layout->addWidget(m_edit);
  m_error = new QLabel(this);
  m_error->setObjectName(QStringLiteral("pinError"));
  m_error->setTextFormat(Qt::PlainText);
  m_error->setWordWrap(true);
  m_error->setAlignment(m_options.large ? Qt::AlignHCenter : Qt::AlignLeft);
  setTextRole(m_error, TextRole::caption, Tone::danger);
  m_error->hide();
  layout->addWidget(m_error);
}

// An empty string hides the line, so it takes no room in the layout.
void PinField::setError(const QString &error) {
  m_error->setText(error);
  m_error->setVisible(!error.isEmpty());
}

// isVisible() is also false while a parent is hidden, so a message set before the field is on
// screen reads as empty until then.
QString PinField::error() const {
  return m_error->isVisible() ? m_error->text() : QString();
}

void PinField::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  // Focus is taken at the first show alone; later shows leave it where the user put it.
  if (m_options.autofocus && !m_focused) {
    m_focused = true;
    // Waits for the event loop so that showing is finished first. With m_edit as context, the call
    // is dropped if the edit is destroyed before then.
    QTimer::singleShot(0, m_edit, [e = m_edit] { e->setFocus(Qt::OtherFocusReason); });
  }
}

} // namespace tallowmark
