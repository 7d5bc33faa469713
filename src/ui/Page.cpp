/*
 * Builds a screen with a bar on top, an optional body below and a message bar of its own. The back
 * button and Escape both go through finish(), which asks the nearest navigator above to pop this
 * page along with whatever lies over it. Colours and fonts are assigned as roles through the style
 * helpers.
 */
#include "Page.h"

#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QString>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

Page::Page(const QString &title, QWidget *body, QWidget *parent) : QWidget(parent), m_body(body) {
  setObjectName(QStringLiteral("page"));
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto *bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("pageBar"));
  bar->setFixedHeight(56);
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(8, 0, 12, 0);
  auto *back = new QToolButton(bar);
  back->setObjectName(QStringLiteral("pageBack"));
  back->setText(QStringLiteral("\u2190"));
  back->setToolTip(QStringLiteral("Back"));
  back->setAccessibleName(QStringLiteral("Back"));
  back->setAutoRaise(true);
  connect(back, &QToolButton::clicked, this, [this] { finish({}); });
  m_title = new QLabel(title, bar);
  m_title->setObjectName(QStringLiteral("pageTitle"));
  m_title->setTextFormat(Qt::PlainText);
  m_actions = new QHBoxLayout;
  row->addWidget(back);
  // The stretch gives the title the spare width, which pushes the actions to the right edge.
  row->addWidget(m_title, 1);
  row->addLayout(m_actions);
  outer->addWidget(bar);
  if (m_body) {
    m_body->setParent(this);
    outer->addWidget(m_body, 1);
  }
  setSurface(this, SurfaceRole::page);
  setSurface(bar, SurfaceRole::clear);
  setTextRole(m_title, TextRole::heading);
  setTextRole(back, TextRole::heading);
  // No pointer is kept: the page owns the bar as its child, and MessageBarHost looks it up from
  // there.
  new MessageBarHost(this);
}

void Page::addAction(QWidget *action) {
  m_actions->addWidget(action);
}
void Page::setTitle(const QString &title) {
  m_title->setText(title);
}

void Page::finish(const QVariant &result) {
  if (auto *nav = Navigator::of(this))
    nav->popPage(this, result);
}

void Page::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape) {
    // Escape is consumed even on a root page, where popPage() changes nothing.
    finish({});
    return;
  }
  QWidget::keyPressEvent(e);
}

} // namespace tallowmark
