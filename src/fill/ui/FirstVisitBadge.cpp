/*
 * Lays out a small flag icon and a plain-text label in one row and paints a translucent pill
 * behind them.
 */
#include "FirstVisitBadge.h"

#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tallowmark::fill {

FirstVisitBadge::FirstVisitBadge(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fill-first-visit"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 8, 2);
  row->setSpacing(4);
  row->addWidget(new IconView(IconKind::flag, 14, Tone::warning, this));
  m_text = new QLabel(this);
  m_text->setObjectName(QStringLiteral("fillFirstVisitText"));
  m_text->setTextFormat(Qt::PlainText);
  m_text->setText(QStringLiteral("first visit"));
  setTextRole(m_text, TextRole::badge, Tone::warning);
  row->addWidget(m_text);
}

void FirstVisitBadge::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Without this the default pen would draw an outline round the tint.
  p.setPen(Qt::NoPen);
  // The tint of the kit's pills, around the flag as well as the words.
  p.setBrush(withAlpha(toneColor(Tone::warning), 0.15));
  // Half the height as radius turns both ends into semicircles at whatever height the text needs:
  // 22 px tall gives a radius of 11.
  p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

} // namespace tallowmark::fill
