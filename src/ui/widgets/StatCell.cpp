/*
 * Stacks a value over its caption, both as plain, left-aligned text. The highlight is turned into
 * a tone once, in the constructor, so setValue() replaces the text and leaves the styling as it
 * was.
 */
#include "StatCell.h"

#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QString>
#include <QVBoxLayout>

namespace tallowmark {

StatCell::StatCell(const QString &value, const QString &label, bool highlighted, QWidget *parent)
    : QWidget(parent), m_highlighted(highlighted) {
  setObjectName(QStringLiteral("statCell"));
  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  m_value = new QLabel(value, this);
  m_value->setObjectName(QStringLiteral("statValue"));
  m_value->setTextFormat(Qt::PlainText);
  m_label = new QLabel(label, this);
  m_label->setObjectName(QStringLiteral("statLabel"));
  m_label->setTextFormat(Qt::PlainText);
  column->addWidget(m_value, 0, Qt::AlignLeft);
  column->addWidget(m_label, 0, Qt::AlignLeft);
  // Soaks up spare height, so that value and caption stay together at the top of a taller cell.
  column->addStretch(1);
  setTextRole(m_value, TextRole::display, m_highlighted ? Tone::primary : Tone::secondary);
  setTextRole(m_label, TextRole::caption, Tone::secondary);
}

void StatCell::setValue(const QString &value) {
  m_value->setText(value);
}

} // namespace tallowmark
