/*
 * Forwards the clicks of its two buttons as denied and approved, and keeps the approve icon in
 * step with m_spin. That timer is both the animation clock and the busy flag, so no separate flag
 * can disagree with it. Being busy doesn't disable either button; callers do that through setDeny
 * and setApprove.
 */
#include "DecisionRow.h"

#include "BusyIndicator.h"

#include "ui/Style.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace tallowmark {

namespace {
constexpr int kGlyph = 18;
} // namespace

DecisionRow::DecisionRow(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("decisionRow"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  m_deny = makeButton(QString(), ButtonKind::tonal, this);
  m_approve = makeButton(QString(), ButtonKind::filled, this);
  m_approve->setIconSize(QSize(kGlyph, kGlyph));
  for (QPushButton *b : {m_deny, m_approve}) {
    // Enter in a field of the sheet must not press either of them.
    b->setAutoDefault(false);
    b->setMinimumHeight(40);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(b, 1);
  }
  connect(m_deny, &QPushButton::clicked, this, &DecisionRow::denied);
  connect(m_approve, &QPushButton::clicked, this, &DecisionRow::approved);
  m_spin.setInterval(80);
  connect(&m_spin, &QTimer::timeout, this, [this] {
    // Steps run 0 to 11 and wrap, so a cycle lasts 12 × 80 = 960 ms.
    m_step = (m_step + 1) % 12;
    showIcon();
  });
  // Needed here because setApprove skips an unchanged icon: a first call with the default check
  // would otherwise leave none drawn.
  showIcon();
}

void DecisionRow::setDeny(const QString &text, bool enabled) {
  m_deny->setText(text);
  m_deny->setEnabled(enabled);
}

void DecisionRow::setApprove(const QString &text, IconKind icon, bool enabled) {
  m_approve->setText(text);
  m_approve->setEnabled(enabled);
  if (icon != m_icon) {
    m_icon = icon;
    showIcon();
  }
}

void DecisionRow::setBusy(bool busy) {
  // Starting a running timer again would restart its interval and delay the next frame.
  if (busy == this->busy())
    return;
  if (busy)
    m_spin.start();
  else
    m_spin.stop();
  // Must follow the start or stop, since showIcon picks the icon by whether the timer runs.
  showIcon();
}

void DecisionRow::showIcon() {
  m_approve->setIcon(busy() ? BusyIndicator::frame(m_step, Tone::onAccent, kGlyph, 2.5)
                            : glyphIcon(m_icon, Tone::onAccent, kGlyph));
}

} // namespace tallowmark
