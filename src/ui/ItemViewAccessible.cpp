/*
 * Gives a marked item view an accessible list whose children stand for its rows.
 * useItemViewAccessible installs one factory for the process and marks the view; Qt then calls the
 * factory when an interface is wanted, and it answers for marked views alone. ListAccessible makes
 * rows on demand in child(), the path by which childAt and focusChild also get theirs, and holds
 * their ids until it goes.
 */
#include "ItemViewAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWindow>

#include <utility>

namespace tallowmark {

namespace {

constexpr const char *kProperty = "tmItemViewAccessible";

// One row. It follows its row as rows come before it, and is no longer valid once the row is gone.
class RowAccessible : public QAccessibleInterface {
public:
  RowAccessible(QAbstractItemView *view, const QModelIndex &index) : m_view(view), m_index(index) {}

  bool isValid() const override { return m_view && m_index.isValid(); }
  QObject *object() const override { return nullptr; }
  QWindow *window() const override { return m_view ? m_view->window()->windowHandle() : nullptr; }
  QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_view); }
  QAccessibleInterface *child(int) const override { return nullptr; }
  QAccessibleInterface *childAt(int, int) const override { return nullptr; }
  QAccessibleInterface *focusChild() const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface *) const override { return -1; }
  QAccessible::Role role() const override { return QAccessible::ListItem; }
  // An empty accessible text falls back to the displayed text, so a model need not supply both.
  QString text(QAccessible::Text t) const override {
    if (t != QAccessible::Name || !isValid())
      return {};
    const QString text = m_index.data(Qt::AccessibleTextRole).toString();
    return text.isEmpty() ? m_index.data(Qt::DisplayRole).toString() : text;
  }
  void setText(QAccessible::Text, const QString &) override {}
  QRect rect() const override {
    if (!isValid())
      return {};
    const QRect r = m_view->visualRect(m_index);
    return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.readOnly = true;
    s.focusable = isValid() && m_view->focusPolicy() != Qt::NoFocus;
    // Comes before the focus test, so a row out of sight is never reported as focused. A partly
    // scrolled row still intersects the viewport and counts as showing.
    if (!isValid() || !m_view->isVisible() ||
        !m_view->viewport()->rect().intersects(m_view->visualRect(m_index))) {
      s.invisible = true;
      s.offscreen = true;
      return s;
    }
    s.focused = m_view->hasFocus() && m_view->currentIndex() == m_index;
    return s;
  }
  int row() const { return m_index.row(); }

private:
  // Becomes null when the view is destroyed, so an interface still held elsewhere reports itself
  // invalid instead of reaching a dead view.
  QPointer<QAbstractItemView> m_view;
  QPersistentModelIndex m_index;
};

class ListAccessible : public QAccessibleWidget {
public:
  explicit ListAccessible(QAbstractItemView *view) : QAccessibleWidget(view, QAccessible::List) {}
  ~ListAccessible() override {
    for (QAccessible::Id id : std::as_const(m_rows))
      QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return view()->model() ? view()->model()->rowCount() : 0; }
  QAccessibleInterface *child(int index) const override {
    if (index < 0 || index >= childCount())
      return nullptr;
    // Made when first asked for, and kept while it still stands for that row.
    if (const auto it = m_rows.constFind(index); it != m_rows.constEnd()) {
      auto *row = static_cast<RowAccessible *>(QAccessible::accessibleInterface(*it));
      // After a row is inserted above row 3, the interface stored under 3 has moved on to row 4;
      // the mismatch drops it and a new one is made for 3.
      if (row && row->isValid() && row->row() == index)
        return row;
      QAccessible::deleteAccessibleInterface(*it);
      m_rows.remove(index);
    }
    auto *row = new RowAccessible(view(), view()->model()->index(index, 0, view()->rootIndex()));
    // Registering hands the interface to Qt, which keeps it until deleteAccessibleInterface; rows
    // have no QObject whose end would remove them.
    m_rows.insert(index, QAccessible::registerAccessibleInterface(row));
    return row;
  }
  int indexOfChild(const QAccessibleInterface *child) const override {
    // The cast below needs these tests: the role tells a row from another child whose parent is
    // this list.
    if (!child || child->parent() != this || child->role() != QAccessible::ListItem)
      return -1;
    const int row = static_cast<const RowAccessible *>(child)->row();
    return row >= 0 && row < childCount() ? row : -1;
  }
  QAccessibleInterface *childAt(int x, int y) const override {
    const QModelIndex index = view()->indexAt(view()->viewport()->mapFromGlobal(QPoint(x, y)));
    return index.isValid() ? child(index.row()) : nullptr;
  }
  QAccessibleInterface *focusChild() const override {
    if (!view()->hasFocus() || !view()->currentIndex().isValid())
      return nullptr;
    return child(view()->currentIndex().row());
  }

private:
  QAbstractItemView *view() const { return static_cast<QAbstractItemView *>(widget()); }

  mutable QHash<int, QAccessible::Id> m_rows;
};

QAccessibleInterface *factory(const QString &, QObject *object) {
  // A null answer lets Qt try its other factories, so unmarked widgets keep their usual interface.
  if (!object || !object->isWidgetType() || !object->property(kProperty).toBool())
    return nullptr;
  if (auto *view = qobject_cast<QAbstractItemView *>(object))
    return new ListAccessible(view);
  return nullptr;
}

} // namespace

void useItemViewAccessible(QAbstractItemView *view) {
  // A function-local static runs this once, however many views are marked.
  static const bool installed = [] {
    QAccessible::installFactory(factory);
    return true;
  }();
  Q_UNUSED(installed);
  view->setProperty(kProperty, true);
}

} // namespace tallowmark
