#include "FirstVisitBadge.h"

#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tallowmark::fill {

FirstVisitBadge::FirstVisitBadge(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("fill-first-visit"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(6, 2, 8, 2);
  row->setSpacing(4);
  row->addWidget(new IconView(IconKind::flag, 14, &TmColors::warning, this));
  m_text = new QLabel(this);
  m_text->setObjectName(QStringLiteral("fill-first-visit-text"));
  m_text->setTextFormat(Qt::PlainText);
  m_text->setText(QStringLiteral("first visit"));
  row->addWidget(m_text);
  onThemeRebuild(this, [this] {
    m_text->setStyleSheet(
        QStringLiteral("color: %1; font-size: 9pt; font-weight: 600;").arg(cssColor(TmColors::warning())));
    update();
  });
}

void FirstVisitBadge::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(TmColors::warning(), 0.14));
  p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
}

} // namespace tallowmark::fill
