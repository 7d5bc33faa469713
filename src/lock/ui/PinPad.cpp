/*
 * Takes a PIN from the field and passes it to the callback, without checking it itself. Return and
 * the "Unlock" button share submit(), and the back-off line switches the button off while a wait
 * runs. The result comes back from outside through setError() and refreshWait().
 */
#include "PinPad.h"

#include "BackoffLine.h"
#include "PinField.h"

#include "lock/PinAttempts.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace tallowmark {

PinPad::PinPad(std::function<void(QString)> onSubmit, QWidget *extra, QWidget *parent)
    : QWidget(parent), m_onSubmit(std::move(onSubmit)) {
  setObjectName(QStringLiteral("pinPad"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(12);
  m_field = new PinField(
      {.large = true, .autofocus = true, .hint = QStringLiteral("PIN"), .label = {}}, [this] { submit(); },
      this);
  layout->addWidget(m_field);
  m_unlock = new QPushButton(QStringLiteral("Unlock"), this);
  m_unlock->setObjectName(QStringLiteral("pinUnlock"));
  m_unlock->setMinimumHeight(40);
  connect(m_unlock, &QPushButton::clicked, this, &PinPad::submit);
  m_wait = new BackoffLine(PinAttempts::instance(), this);
  // Read once here because a wait may already be running when the pad is built; the signal below
  // handles the changes after that.
  m_unlock->setEnabled(!m_wait->waiting());
  connect(m_wait, &BackoffLine::waitingChanged, m_unlock,
          [this](bool waiting) { m_unlock->setEnabled(!waiting); });
  layout->addWidget(m_wait);
  layout->addWidget(m_unlock);
  if (extra) {
    // The pad becomes the parent and so the owner of the extra button, which its creator may keep
    // using through a pointer.
    extra->setParent(this);
    layout->addWidget(extra, 0, Qt::AlignHCenter);
  }
  setButtonKind(m_unlock, ButtonKind::filled);
}

void PinPad::setError(const QString &error) {
  m_field->setError(error);
}

QString PinPad::waitText() const {
  return m_wait->waitText();
}

void PinPad::refreshWait() {
  m_wait->refresh();
}

// Return in the field gets here even while the button is disabled, so the button's state is tested
// again to hold back tries during a wait. Blank input is dropped and costs no try.
void PinPad::submit() {
  const QString pin = m_field->text().trimmed();
  if (pin.isEmpty() || !m_unlock->isEnabled())
    return;
  // Called without a test for an empty function, so the pad must be given a callback.
  m_onSubmit(pin);
}

} // namespace tallowmark
