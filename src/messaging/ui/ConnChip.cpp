/*
 * Shows the state of the connection as a coloured dot with a text beside it. The chip keeps no
 * state of its own: refresh() reads ConnectionStatus anew whenever that singleton signals a
 * change, and text() and dotColor() read back what the two child widgets hold.
 */
#include "ConnChip.h"

#include "ChatLayout.h"

#include "messaging/ConnectionStatus.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/StatusDot.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tallowmark {

ConnChip::ConnChip(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("connChip"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(8, 0, 4, 0);
  row->setSpacing(6);
  m_dot = new StatusDot(TmColors::danger(), 8, std::nullopt, this);
  m_label = new QLabel(this);
  m_label->setObjectName(QStringLiteral("connChipText"));
  row->addWidget(m_dot, 0, Qt::AlignVCenter);
  row->addWidget(m_label, 0, Qt::AlignVCenter);
  connect(&ConnectionStatus::instance(), &ConnectionStatus::changed, this, [this] { refresh(); });
  setTextRole(m_label, TextRole::caption, Tone::secondary);
  // The signal tells only of later changes, so the present state is read once here; otherwise the
  // chip would keep an empty text and the danger colour until the next change.
  refresh();
}

QString ConnChip::text() const {
  return m_label->text();
}

QColor ConnChip::dotColor() const {
  return m_dot->color();
}

void ConnChip::refresh() {
  const ConnState state = ConnectionStatus::instance().state();
  switch (state) {
  case ConnState::connected:
    m_dot->setColor(TmColors::online());
    break;
  case ConnState::connecting:
    m_dot->setColor(TmColors::warning());
    break;
  case ConnState::offline:
    m_dot->setColor(TmColors::danger());
    break;
  }
  // Only the text: styling the label again would polish it and lay the header out anew.
  m_label->setText(connStateLabel(state));
}

} // namespace tallowmark
