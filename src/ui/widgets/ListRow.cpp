/*
 * Builds a clickable row from child labels and icons, while the button itself paints only the
 * background behind them. The layout decides the size, with a minimum height that depends on
 * whether there is a subtitle. Mouse clicks, Space and Return all end in the inherited clicked
 * signal.
 */
#include "ListRow.h"

#include "ui/Palette.h"
#include "ui/Style.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace tallowmark {

ListRowButton::ListRowButton(IconKind icon, const QString &title, const QString &subtitle, QWidget *parent,
                             bool chevron)
    : QAbstractButton(parent) {
  // The paint override doesn't draw this text; the visible title is the label below, so changing
  // one later doesn't update the other.
  setText(title);
  setAccessibleName(title);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(20, 8, 16, 8);
  row->setSpacing(16);
  if (icon != IconKind::none)
    row->addWidget(new IconView(icon, 22, Tone::secondary, this), 0, Qt::AlignVCenter);
  auto *col = new QVBoxLayout;
  col->setSpacing(1);
  m_title = new QLabel(title, this);
  m_title->setObjectName(QStringLiteral("listRowTitle"));
  m_title->setTextFormat(Qt::PlainText);
  // Lets the mouse through to the row, so pressing on the words counts as pressing the button.
  m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
  setTextRole(m_title, TextRole::body);
  col->addWidget(m_title);
  // Without a subtitle no label is made, and subtitleLabel() returns null.
  if (!subtitle.isEmpty()) {
    m_subtitle = new QLabel(subtitle, this);
    m_subtitle->setObjectName(QStringLiteral("listRowSubtitle"));
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setWordWrap(true);
    m_subtitle->setAttribute(Qt::WA_TransparentForMouseEvents);
    setTextRole(m_subtitle, TextRole::caption, Tone::secondary);
    col->addWidget(m_subtitle);
  }
  row->addLayout(col, 1);
  if (chevron)
    row->addWidget(new IconView(IconKind::chevronRight, 18, Tone::secondary, this), 0, Qt::AlignVCenter);
  setMinimumHeight(m_subtitle ? 60 : 48);
}

QSize ListRowButton::sizeHint() const {
  // The zero width leaves the layout's width alone; only the height is raised, so a layout needing
  // 40 still gives 48 on a one-line row.
  return layout()->sizeHint().expandedTo(QSize(0, minimumHeight()));
}

QSize ListRowButton::minimumSizeHint() const {
  return layout()->minimumSize().expandedTo(QSize(0, minimumHeight()));
}

void ListRowButton::paintEvent(QPaintEvent *) {
  QPainter p(this);
  // Pressed wins over hovered, while the focus tint is laid over either one.
  if (isDown())
    p.fillRect(rect(), withAlpha(TmColors::textPrimary(), 0.1));
  else if (underMouse())
    p.fillRect(rect(), TmColors::field());
  if (hasFocus())
    p.fillRect(rect(), withAlpha(TmColors::accent(), 0.14));
}

void ListRowButton::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
    click();
    // Returning without the base call keeps the key event accepted, so Return doesn't travel on to
    // a parent such as a dialog.
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

} // namespace tallowmark
