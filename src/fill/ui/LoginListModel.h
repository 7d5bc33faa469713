// The rows of the Passwords list; painted by LoginRowDelegate only as they come into view.
#pragma once

#include "fill/VaultEntry.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

namespace tallowmark {

class LoginListModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role { SiteRole = Qt::UserRole + 1, UserRole };
  using QAbstractListModel::QAbstractListModel;

  void setEntries(QList<fill::VaultEntry> entries);
  const QList<fill::VaultEntry> &entries() const { return m_entries; }
  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;

private:
  QList<fill::VaultEntry> m_entries;
};

// Badge, site and username, and the copy button at the row's end.
class LoginRowDelegate : public QStyledItemDelegate {
  Q_OBJECT
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static QRect copyRect(const QRect &row);
  static QString badgeText(const QString &site);
  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                 const QModelIndex &index) override;
};

} // namespace tallowmark
