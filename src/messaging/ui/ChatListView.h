// The list of conversations of the Messages section: one row per conversation, newest first,
// with a row menu that deletes a chat after a confirmation.
#pragma once

#include "base/ViewModels.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QKeyEvent;
class QListView;
class QStackedLayout;
class QTimer;

namespace tallowmark {

class ChatListModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role {
    RowIdRole = Qt::UserRole + 1,
    KeyRole,
    PreviewRole,
    TimeRole,
    SelectedRole,
    VerifiedRole,
    InitialsRole,
    SwipeRole
  };
  using QAbstractListModel::QAbstractListModel;

  void setRows(QList<Conversation> rows, std::optional<QString> selectedThread);
  // The row at `from` becomes c and moves to `to` (counted before the move).
  void replaceRow(int from, int to, Conversation c);
  // The row being swiped towards the leading edge, and how far (0: none).
  void setSwipe(int row, int offset);
  int swipeRow() const { return m_swipeRow; }
  const Conversation &at(int row) const { return m_rows.at(row); }
  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;

private:
  QList<Conversation> m_rows;
  std::optional<QString> m_selected;
  int m_swipeRow = -1;
  int m_swipeOffset = 0;
};

class ChatListView : public QWidget {
  Q_OBJECT
public:
  using Action = std::function<void(const Conversation &)>;

  ChatListView(Action onOpen, Action onDelete, QWidget *emptyPlaceholder, QWidget *parent = nullptr);

  // Sorted here, newest last message first; hidden rows stay hidden while they are given.
  void setConversations(const QList<Conversation> &conversations,
                        const std::optional<Conversation> &selected);
  // One row given anew (its last message changed), moved to its place by time; the list is not
  // built again. False when no row of that conversation was given.
  bool updateConversation(const Conversation &c);
  // The shown rows.
  QList<Conversation> rows() const;
  bool showsPlaceholder() const;
  QListView *listView() const { return m_list; }
  // The row menu's delete: asks the confirmation, then removes the row.
  void requestDelete(const Conversation &c);

  static QString rowId(const Conversation &c);
  static QString confirmTitle(const Conversation &c);
  static QString confirmText(const Conversation &c);
  // A swipe released past this distance asks to delete.
  static constexpr int kSwipeThreshold = 80;
  static constexpr int kLongPressMs = 500;

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void apply();
  void showMenu(const QPoint &pos);
  bool keyOnRow(QKeyEvent *e);
  static QCoro::Task<void> confirmDelete(QPointer<ChatListView> self, Conversation c);
  void endSwipe();

  Action m_onOpen;
  Action m_onDelete;
  QList<Conversation> m_given;
  std::optional<Conversation> m_selected;
  QSet<QString> m_hidden;
  ChatListModel *m_model;
  QListView *m_list;
  QWidget *m_placeholder;
  QStackedLayout *m_stack;
  QTimer *m_longPress;
  QPoint m_pressPos;
  int m_pressRow = -1;
  bool m_swiping = false;
  bool m_pressConsumed = false;
  bool m_pointerOver = false;
  // A row changed while the pointer was over the list and stayed where it was.
  bool m_orderHeld = false;
};

} // namespace tallowmark
