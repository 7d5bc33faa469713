/*
 * Serves vault entries to a list view and paints each one as a badge, two lines of text and a copy
 * icon. The model swaps its whole list at once and answers by role; the delegate reads the site
 * and username through those roles and never touches the entries. The copy square is computed in
 * one place, which painting, the tooltip and the click handling in PasswordsView share, so the
 * icon and its active area move together.
 */
#include "fill/ui/LoginListModel.h"

#include "ui/Icons.h"
#include "ui/Palette.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPen>
#include <QToolTip>

namespace tallowmark {

void LoginListModel::setEntries(QList<fill::VaultEntry> entries) {
  // A reset makes the view drop its current index, so the keyboard's row is lost whenever the list
  // is replaced.
  beginResetModel();
  m_entries = std::move(entries);
  endResetModel();
}

int LoginListModel::rowCount(const QModelIndex &parent) const {
  // A valid parent is itself a row, and rows of a flat list have no children.
  return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant LoginListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_entries.size())
    return {};
  const fill::VaultEntry &e = m_entries.at(index.row());
  switch (role) {
  case Qt::DisplayRole:
  case SiteRole:
    return e.displaySite();
  case UserRole:
    return e.username;
  case Qt::AccessibleTextRole:
    return e.displaySite() + QStringLiteral(", ") + e.username;
  default:
    return {};
  }
}

QRect LoginRowDelegate::copyRect(const QRect &row) {
  // In a row 320 wide and 60 high at the origin, right() is 319, so the square starts at x 275 and
  // y 14 and ends at x 306.
  return QRect(row.right() - 44, row.top() + (row.height() - 32) / 2, 32, 32);
}

QString LoginRowDelegate::badgeText(const QString &site) {
  if (site.isEmpty())
    return QStringLiteral("?");
  // A whole character, not half of a surrogate pair.
  const qsizetype n = site.at(0).isHighSurrogate() && site.size() > 1 ? 2 : 1;
  return site.left(n).toUpper();
}

void LoginRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const {
  // The view uses the same painter for the other rows; without the restore at the end, this row's
  // pen, brush and font would leak into them.
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QRect r = option.rect;
  if (option.state & QStyle::State_MouseOver)
    p->fillRect(r, withAlpha(toneColor(Tone::primary), 0.05));
  // The row the keyboard is on.
  if (option.state & QStyle::State_HasFocus) {
    p->setPen(QPen(toneColor(Tone::accent), 2));
    p->setBrush(Qt::NoBrush);
    p->drawRoundedRect(QRectF(r).adjusted(2, 2, -2, -2), 8, 8);
  }
  const QString site = index.data(LoginListModel::SiteRole).toString();
  const QRect badge(r.left() + 16, r.top() + (r.height() - 36) / 2, 36, 36);
  p->setPen(Qt::NoPen);
  p->setBrush(withAlpha(toneColor(Tone::accent), 0.18));
  p->drawEllipse(badge);
  const QFont title = roleFont(TextRole::bodyStrong, option.font);
  p->setFont(title);
  p->setPen(toneColor(Tone::accent));
  p->drawText(badge, Qt::AlignCenter, badgeText(site));
  const int textLeft = badge.right() + 12;
  // In a 320 by 60 row the text starts at x 63 and is 204 wide, which leaves 8 pixels before the
  // copy square. The site sits at the bottom of the upper 22 pixels, the username from 24 pixels
  // down.
  const QRect textBox(textLeft, r.top() + 8, copyRect(r).left() - textLeft - 8, r.height() - 16);
  p->setPen(toneColor(Tone::primary));
  p->drawText(textBox.adjusted(0, 0, 0, -textBox.height() / 2), Qt::AlignLeft | Qt::AlignBottom,
              QFontMetrics(title).elidedText(site, Qt::ElideRight, textBox.width()));
  const QFont caption = roleFont(TextRole::caption, option.font);
  p->setFont(caption);
  p->setPen(toneColor(Tone::secondary));
  p->drawText(textBox.adjusted(0, textBox.height() / 2 + 2, 0, 0), Qt::AlignLeft | Qt::AlignTop,
              QFontMetrics(caption).elidedText(index.data(LoginListModel::UserRole).toString(),
                                               Qt::ElideRight, textBox.width()));
  paintIcon(*p, IconKind::copy, QRectF(copyRect(r)).adjusted(6, 6, -6, -6), toneColor(Tone::secondary));
  p->restore();
}

QSize LoginRowDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
  // The fixed height is what lets PasswordsView turn on uniform item sizes.
  return QSize(320, 60);
}

bool LoginRowDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view,
                                 const QStyleOptionViewItem &option, const QModelIndex &index) {
  if (event->type() == QEvent::ToolTip && copyRect(option.rect).contains(event->pos())) {
    QToolTip::showText(event->globalPos(), QStringLiteral("Copy password"), view);
    return true;
  }
  return QStyledItemDelegate::helpEvent(event, view, option, index);
}

} // namespace tallowmark
