/*
 * Keeps the full title in m_full and shows as much of it as the label's current width allows,
 * shortening again on each resize or new title. The actions sit to the right of the title and
 * become children of the header. The background and the bottom line are painted by the header
 * itself.
 */
#include "PaneHeader.h"

#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QList>
#include <QPaintEvent>
#include <QPainter>
#include <QRect>
#include <QResizeEvent>
#include <QSizePolicy>
#include <QString>

namespace tallowmark {

PaneHeader::PaneHeader(const QString &title, const QList<QWidget *> &actions, bool centered, QWidget *parent)
    : QWidget(parent), m_full(title) {
  setObjectName(QStringLiteral("paneHeader"));
  setFixedHeight(60);
  auto *row = new QHBoxLayout(this);
  // The bottom margin of 1 keeps children off the divider, which is painted on the last pixel row,
  // y = 59 of 60.
  row->setContentsMargins(centered ? 0 : 16, 0, 12, 1);
  m_title = new QLabel(this);
  m_title->setObjectName(QStringLiteral("paneHeaderTitle"));
  m_title->setTextFormat(Qt::PlainText);
  m_title->setAlignment(centered ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
  // Ignored keeps the title's length from widening the header; the label takes whatever width the
  // actions leave, and a centred title is centred in that space.
  m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(m_title, 1);
  for (QWidget *a : actions) {
    a->setParent(this);
    row->addWidget(a);
  }
  setTextRole(m_title, TextRole::title);
  elide();
}

void PaneHeader::setTitle(const QString &title) {
  m_full = title;
  elide();
}

void PaneHeader::elide() {
  QFont f = m_title->font();
  f.setPointSizeF(textRoleSize(TextRole::title));
  f.setWeight(QFont::Weight(textRoleWeight(TextRole::title)));
  // Always cut from the full title, never from the label's text, so widening the pane brings the
  // lost letters back.
  m_title->setText(QFontMetrics(f).elidedText(m_full, Qt::ElideRight, std::max(0, m_title->width())));
  m_title->setToolTip(m_full);
}

void PaneHeader::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  elide();
}

void PaneHeader::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.fillRect(rect(), TmColors::background());
  p.fillRect(QRect(0, height() - 1, width(), 1), TmColors::divider());
}

} // namespace tallowmark
