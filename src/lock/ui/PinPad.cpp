#include "PinPad.h"

#include "PinField.h"

#include "lock/PinAttempts.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

QString pinWaitText(qint64 ms) {
  if (ms <= 0)
    return QString();
  return QStringLiteral("Try again in %1 s").arg((ms + 999) / 1000);
}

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
  m_wait = new QLabel(this);
  m_wait->setObjectName(QStringLiteral("pinWait"));
  m_wait->setAlignment(Qt::AlignHCenter);
  m_wait->hide();
  layout->addWidget(m_wait);
  m_unlock = new QPushButton(QStringLiteral("Unlock"), this);
  m_unlock->setObjectName(QStringLiteral("pinUnlock"));
  m_unlock->setMinimumHeight(40);
  connect(m_unlock, &QPushButton::clicked, this, &PinPad::submit);
  layout->addWidget(m_unlock);
  if (extra) {
    extra->setParent(this);
    layout->addWidget(extra, 0, Qt::AlignHCenter);
  }
  m_tick = new QTimer(this);
  m_tick->setInterval(250);
  connect(m_tick, &QTimer::timeout, this, &PinPad::refreshWait);
  connect(&PinAttempts::instance(), &PinAttempts::changed, this, &PinPad::refreshWait);
  onThemeRebuild(this, [this] {
    m_unlock->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 8px;"
                       " font-weight: 600; font-size: 13px; } QPushButton:disabled { background: %2; }")
            .arg(cssColor(TmColors::accent()), cssColor(TmColors::divider())));
    m_wait->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(TmColors::textSecondary())));
  });
  refreshWait();
}

void PinPad::setError(const QString &error) {
  m_field->setError(error);
}

QString PinPad::waitText() const {
  return m_wait->isVisible() ? m_wait->text() : QString();
}

void PinPad::refreshWait() {
  const qint64 ms = PinAttempts::instance().waitRemainingMs();
  m_wait->setText(pinWaitText(ms));
  m_wait->setVisible(ms > 0);
  m_unlock->setEnabled(ms <= 0);
  if (ms > 0 && !m_tick->isActive())
    m_tick->start();
  else if (ms <= 0)
    m_tick->stop();
}

void PinPad::submit() {
  const QString pin = m_field->text().trimmed();
  if (pin.isEmpty() || !m_unlock->isEnabled())
    return;
  m_onSubmit(pin);
}

} // namespace tallowmark
