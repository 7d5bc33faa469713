/*
 * Answers Qt's accessibility queries about a message list with one interface for the list and, on
 * demand, one for a row. The factory at the end makes the list's interface; that one makes row
 * interfaces as child() or childAt() asks for them, registers them with QAccessible and keeps
 * their ids. A row interface holds guarded references to the view and the model index, so it can
 * outlive either and then reports itself as invalid. Text comes from the model, geometry from the
 * view.
 */
#include "MessageListAccessible.h"

#include "MessageListView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWindow>

namespace tallowmark {

namespace {

// One row. It follows its row as rows come before it, and is no longer valid once the row is gone.
class RowAccessible : public QAccessibleInterface {
public:
  RowAccessible(MessageListView *list, const QModelIndex &index) : m_list(list), m_index(index) {}

  bool isValid() const override { return m_list && m_index.isValid(); }
  QObject *object() const override { return nullptr; }
  QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
  QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list); }
  QAccessibleInterface *child(int) const override { return nullptr; }
  QAccessibleInterface *childAt(int, int) const override { return nullptr; }
  QAccessibleInterface *focusChild() const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface *) const override { return -1; }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !isValid())
      return {};
    return m_index.data(Qt::AccessibleTextRole).toString();
  }
  void setText(QAccessible::Text, const QString &) override {}
  QRect rect() const override {
    if (!isValid())
      return {};
    // visualRect() is in viewport coordinates while assistive technology expects screen ones, so
    // the corner is mapped and the size kept.
    const QRect r = m_list->visualRect(m_index);
    return QRect(m_list->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.readOnly = true;
    // A row scrolled out of view is still a child of the list, so its state has to say that it is
    // not on screen.
    if (!isValid() || !m_list->viewport()->rect().intersects(m_list->visualRect(m_index))) {
      s.invisible = true;
      s.offscreen = true;
    }
    return s;
  }
  int row() const { return m_index.row(); }

private:
  QPointer<MessageListView> m_list;
  QPersistentModelIndex m_index;
};

class ListAccessible : public QAccessibleWidget {
public:
  explicit ListAccessible(MessageListView *list) : QAccessibleWidget(list, QAccessible::List) {}
  ~ListAccessible() override {
    // QAccessible's cache owns the registered row interfaces, so they are released through it, by
    // id.
    for (QAccessible::Id id : std::as_const(m_rows))
      QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return list()->model()->rowCount(); }
  QAccessibleInterface *child(int index) const override {
    if (index < 0 || index >= childCount())
      return nullptr;
    // Made when first asked for, and kept while it still stands for that row.
    if (const auto it = m_rows.constFind(index); it != m_rows.constEnd()) {
      auto *row = static_cast<RowAccessible *>(QAccessible::accessibleInterface(*it));
      // Rows inserted above shift the persistent index: the interface made for row 3 says row 8
      // after five rows go in before it, so it is dropped and row 3 gets a new one. A model reset
      // leaves it invalid, with the same result.
      if (row && row->isValid() && row->row() == index)
        return row;
      QAccessible::deleteAccessibleInterface(*it);
      m_rows.remove(index);
    }
    auto *row = new RowAccessible(list(), list()->model()->index(index, 0));
    m_rows.insert(index, QAccessible::registerAccessibleInterface(row));
    return row;
  }
  int indexOfChild(const QAccessibleInterface *child) const override {
    // The cast below needs a RowAccessible, so parent and role are checked first.
    if (!child || child->parent() != this || child->role() != QAccessible::ListItem)
      return -1;
    const int row = static_cast<const RowAccessible *>(child)->row();
    return row >= 0 && row < childCount() ? row : -1;
  }
  QAccessibleInterface *childAt(int x, int y) const override {
    const QModelIndex index = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
  }

private:
  MessageListView *list() const { return static_cast<MessageListView *>(widget()); }

  mutable QHash<int, QAccessible::Id> m_rows;
};

} // namespace

QAccessibleInterface *messageListAccessible(const QString &className, QObject *object) {
  if (className == QLatin1String(MessageListView::staticMetaObject.className()))
    if (auto *list = qobject_cast<MessageListView *>(object))
      return new ListAccessible(list);
  // Null lets Qt go on looking for another interface for the object.
  return nullptr;
}

} // namespace tallowmark
