/*
 * Builds a scroll area around an outer page, which holds a width-limited column where the rows go.
 * Rows from the constructor and later calls are appended to the same layout, so call order is
 * display order.
 */
#include "FormColumn.h"

#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLayout>
#include <QList>
#include <QSizePolicy>
#include <QVBoxLayout>

namespace tallowmark {

FormColumn::FormColumn(const QList<QWidget *> &children, QMargins padding, QWidget *parent)
    : QScrollArea(parent) {
  setScrollsWithFocus(this);
  setObjectName(QStringLiteral("formColumn"));
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  // The page is resized to the viewport; a row whose minimum is wider is clipped, with no bar to
  // reach the rest.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto *outer = new QWidget;
  outer->setObjectName(QStringLiteral("formColumnOuter"));
  // The column takes the width up to 520 between two stretches, and sits at the top.
  auto *page = new QVBoxLayout(outer);
  page->setContentsMargins(0, 0, 0, 0);
  auto *centre = new QHBoxLayout;
  m_column = new QWidget(outer);
  m_column->setObjectName(QStringLiteral("formColumnBody"));
  m_column->setMaximumWidth(520);
  m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  m_layout = new QVBoxLayout(m_column);
  m_layout->setContentsMargins(padding);
  m_layout->setSpacing(12);
  centre->addStretch(1);
  // The 1000 to 1 weights give the column nearly all the width until its cap: in 1000 pixels it
  // takes 520, leaving 240 on each side.
  centre->addWidget(m_column, 1000);
  centre->addStretch(1);
  page->addLayout(centre);
  page->addStretch(1);
  setWidget(outer);
  for (QWidget *w : children)
    addWidget(w);
  viewport()->setAutoFillBackground(false);
  // Comes after setWidget, which turns on background filling for the widget it receives.
  setSurface(outer, SurfaceRole::clear);
}

void FormColumn::addWidget(QWidget *w) {
  m_layout->addWidget(w);
}
void FormColumn::addLayout(QLayout *l) {
  m_layout->addLayout(l);
}

} // namespace tallowmark
