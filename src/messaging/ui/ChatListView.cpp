/*
 * Shows conversations as painted rows and lets a click, key, swipe or long press act on one. The
 * given conversations stay sorted in m_given; apply() leaves out the ids in m_hidden, hands the
 * rest to the model and picks the list or the placeholder, and the delegate paints each row from
 * the model's roles. updateConversation() is the short path that changes or moves one row without
 * that rebuild. Mouse and key events pass through an event filter before the list handles them.
 * Every way of deleting ends in confirmDelete(), which hides the row and then calls m_onDelete.
 */
#include "ChatListView.h"

#include "ChatLayout.h"
#include "ui/Icons.h"
#include "ui/Style.h"
#include "ui/widgets/Avatar.h"

#include "base/TimeLabels.h"
#include "settings/SettingsController.h"
#include "ui/Dialog.h"
#include "ui/ItemViewAccessible.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/Palette.h"
#include "ui/Theme.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace tallowmark {

namespace {
// Your own message "ok" reads "You: ok", one from somebody else just "ok". The painted preview and
// the accessible text both come from here, so they mark the sender alike.
QString previewText(const Conversation &c) {
  return (c.last().mine ? QStringLiteral("You: ") : QString()) + c.last().text;
}

// Holds no state of its own: what differs between rows comes from the model's roles, and the
// density is read from the settings at each call.
class ChatRowDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  static bool compact() { return SettingsController::instance().compactChatList; }

  // The list has uniform item sizes, so one hint stands for all rows and the height must not
  // depend on the index. A change of the compact setting needs a new layout, which the view's
  // constructor arranges.
  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
    return {300, compact() ? 56 : 76};
  }

  void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override {
    // The swipe below sets a clip and shifts the origin; without the save and the restore at the
    // end both would carry over to the rows painted next.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QRect r = opt.rect;
    const int swipe = index.data(ChatListModel::SwipeRole).toInt();
    if (swipe > 0) {
      // The uncovered trailing side shows what releasing does.
      const QRect behind(r.right() + 1 - swipe, r.top(), swipe, r.height());
      p->fillRect(behind, TmColors::danger());
      if (swipe >= 32)
        paintIcon(*p, IconKind::trash, QRectF(behind.right() - 16 - 22, r.center().y() - 11, 22, 22),
                  toneColor(Tone::onAccent));
      // The clip is set before the shift, so it is in unshifted coordinates. In a row 300 wide
      // swiped by 100, painting is limited to x 0 to 199, and what stood at x 100 now shows at 0,
      // leaving the red strip uncovered.
      p->setClipRect(QRect(r.left(), r.top(), r.width() - swipe, r.height()));
      p->translate(-swipe, 0);
    }
    if (index.data(ChatListModel::SelectedRole).toBool())
      p->fillRect(r, TmColors::surface());
    const bool small = compact();
    const int radius = small ? 22 : 26;
    const QRectF avatar(r.left() + 12, r.center().y() - radius + 1, radius * 2, radius * 2);
    Avatar::paint(*p, avatar, index.data(ChatListModel::InitialsRole).toString(),
                  QColor::fromRgba(index.data(Qt::DecorationRole).toUInt()));

    // With the row starting at 0 the text begins at 76 (12 + 52 + 12), or at 68 (12 + 44 + 12) in
    // the compact list.
    const int textLeft = int(avatar.right()) + 12;
    const QString time = index.data(ChatListModel::TimeRole).toString();
    const QFont timeFont = roleFont(TextRole::caption, opt.font);
    const int timeWidth = QFontMetrics(timeFont).horizontalAdvance(time);
    // The time is measured first because the name gets only what it leaves over: 16 of margin at
    // the right edge and 8 between the two.
    const int textRight = r.right() - 16 - timeWidth - 8;
    const int top = r.top() + (small ? 8 : 14);

    const QFont nameFont = roleFont(TextRole::bodyStrong, opt.font);
    p->setFont(nameFont);
    p->setPen(TmColors::textPrimary());
    const QFontMetrics nm(nameFont);
    // The 18 kept free is the verified mark with its gap (14 + 4), held back for unverified names
    // too. On a very narrow row the difference goes below zero, hence the floor of 0.
    QString name = nm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                 std::max(0, textRight - textLeft - 18));
    p->drawText(QPoint(textLeft, top + nm.ascent()), name);
    if (index.data(ChatListModel::VerifiedRole).toBool()) {
      // Placed after the elided name, not the full one, so the mark follows the text that is
      // really drawn.
      const QRectF mark(textLeft + nm.horizontalAdvance(name) + 4, top + 1, 14, 14);
      paintIcon(*p, IconKind::verified, mark, toneColor(Tone::accent));
    }
    p->setFont(timeFont);
    p->setPen(TmColors::textSecondary());
    p->drawText(QRect(r.right() - 16 - timeWidth, top, timeWidth, 20), Qt::AlignRight | Qt::AlignTop, time);

    const QFont previewFont = roleFont(TextRole::caption, opt.font);
    p->setFont(previewFont);
    const QFontMetrics pm(previewFont);
    const int lines = small ? 1 : 2;
    // The preview runs below the time as well, so it reaches to the right margin and not just to
    // textRight.
    const QRect previewBox(textLeft, top + nm.height() + 2, r.right() - 16 - textLeft,
                           pm.lineSpacing() * lines);
    QString preview = index.data(ChatListModel::PreviewRole).toString();
    // Line breaks become spaces so that a message of many short lines still fills the one or two
    // lines there are.
    preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
    p->setPen(TmColors::textSecondary());
    paintLines(p, preview, previewFont, previewBox.width(), lines, previewBox.topLeft());
    // The divider leaves the avatar column free.
    p->fillRect(QRect(textLeft, r.bottom(), r.right() - textLeft, 1), TmColors::divider());
    // The row the keyboard is on.
    if (opt.state & QStyle::State_HasFocus)
      paintFocusRing(*p, QRectF(r).adjusted(2, 2, -2, -2), 8);
    p->restore();
  }
};
} // namespace

// An offset of 0 or less ends the swipe, whatever the row. The former row is remembered first and
// repainted along with the new one; otherwise a row whose swipe ended would stay drawn shifted. A
// row number outside the list is kept but not announced.
void ChatListModel::setSwipe(int row, int offset) {
  const int before = m_swipeRow;
  m_swipeRow = offset > 0 ? row : -1;
  m_swipeOffset = offset > 0 ? offset : 0;
  for (int r : {before, m_swipeRow})
    if (r >= 0 && r < m_rows.size())
      emit dataChanged(index(r), index(r));
}

// The swipe is dropped because its row number may stand for another conversation in the new list.
// The reset also makes the view lose its current index, which apply() puts back.
void ChatListModel::setRows(QList<Conversation> rows, std::optional<QString> selectedThread) {
  beginResetModel();
  m_swipeRow = -1;
  m_swipeOffset = 0;
  m_rows = std::move(rows);
  m_selected = std::move(selectedThread);
  endResetModel();
}

namespace {
// Where a row is once the row at `from` moved to `to`.
int movedRow(int row, int from, int to) {
  // Moving 1 to 3 gives 1 to 3, 2 to 1 and 3 to 2; moving 3 to 1 gives 3 to 1, 1 to 2 and 2 to 3.
  // Rows outside that span keep their number.
  if (row == from)
    return to;
  if (from < row && row <= to)
    return row - 1;
  if (to <= row && row < from)
    return row + 1;
  return row;
}
} // namespace

// The row ends up at index `to`, and both numbers must be valid rows. The model is changed between
// the begin and end calls so that views keep their current index and scroll position on the right
// rows.
void ChatListModel::replaceRow(int from, int to, Conversation c) {
  if (from != to) {
    // Qt wants the row to insert before, counted while the moved row is still in place: moving 1
    // down to 3 passes 4, moving 3 up to 1 passes 1.
    beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to);
    m_rows.move(from, to);
    m_swipeRow = m_swipeRow < 0 ? -1 : movedRow(m_swipeRow, from, to);
    endMoveRows();
  }
  m_rows[to] = std::move(c);
  emit dataChanged(index(to), index(to));
}

int ChatListModel::rowCount(const QModelIndex &parent) const {
  // A flat list: only the invisible root has rows.
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ChatListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size())
    return {};
  const Conversation &c = m_rows.at(index.row());
  switch (role) {
  case Qt::DisplayRole:
    return c.name;
  case Qt::AccessibleTextRole:
    return c.name + QStringLiteral(", ") + previewText(c);
  case Qt::DecorationRole:
    // The delegate reads this as a number for QColor::fromRgba, so it must stay convertible to an
    // unsigned integer.
    return Avatar::accentFor(c.avatarId());
  case RowIdRole:
    return ChatListView::rowId(c);
  case KeyRole:
    return QStringLiteral("chat-") + ChatListView::rowId(c);
  case InitialsRole:
    return Avatar::initialsFor(c.name);
  case PreviewRole:
    return previewText(c);
  case TimeRole:
    return fmtListTime(c.updatedAt());
  case SelectedRole:
    return m_selected && *m_selected == c.threadKey;
  case VerifiedRole:
    return c.verified;
  case SwipeRole:
    return index.row() == m_swipeRow ? m_swipeOffset : 0;
  default:
    return {};
  }
}

ChatListView::ChatListView(Action onOpen, Action onDelete, QWidget *emptyPlaceholder, QWidget *parent)
    : QWidget(parent), m_onOpen(std::move(onOpen)), m_onDelete(std::move(onDelete)),
      m_placeholder(emptyPlaceholder) {
  setObjectName(QStringLiteral("chatList"));
  m_stack = new QStackedLayout(this);
  m_stack->setContentsMargins(0, 0, 0, 0);
  m_model = new ChatListModel(this);
  m_list = new QListView(this);
  m_list->setObjectName(QStringLiteral("chatListRows"));
  useItemViewAccessible(m_list);
  m_list->setAccessibleName(QStringLiteral("Chats"));
  m_list->setModel(m_model);
  m_list->setItemDelegate(new ChatRowDelegate(m_list));
  m_list->setFrameShape(QFrame::NoFrame);
  m_list->setUniformItemSizes(true);
  m_list->setSelectionMode(QAbstractItemView::NoSelection);
  m_list->setContextMenuPolicy(Qt::CustomContextMenu);
  m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  m_list->viewport()->setAutoFillBackground(false);
  setSurface(m_list, SurfaceRole::clear);
  // The list emits this from a mouse release it receives. The event filter swallows the release
  // that ends a swipe or a long press, so neither opens the row as well.
  connect(m_list, &QListView::clicked, this, [this](const QModelIndex &i) {
    if (i.isValid() && m_onOpen)
      m_onOpen(m_model->at(i.row()));
  });
  connect(m_list, &QWidget::customContextMenuRequested, this, &ChatListView::showMenu);
  // Two filters are needed: mouse, enter and leave events go to the viewport, while key presses go
  // to the list itself.
  m_list->viewport()->installEventFilter(this);
  m_list->installEventFilter(this);
  m_longPress = new QTimer(this);
  m_longPress->setSingleShot(true);
  m_longPress->setInterval(kLongPressMs);
  connect(m_longPress, &QTimer::timeout, this, [this] {
    // Set before the menu opens, so that the rest of this press neither starts a swipe nor counts
    // as a click when the button is let go.
    m_pressConsumed = true;
    showMenu(m_pressPos);
  });
  // The order of the two pages matters: apply() and showsPlaceholder() count on the list being 0
  // and the placeholder 1.
  m_stack->addWidget(m_list);
  // The placeholder scrolls like the list would.
  auto *holder = new QWidget;
  auto *scroll = makeScrollArea(holder, this);
  scroll->setObjectName(QStringLiteral("chatListEmpty"));
  auto *col = new QVBoxLayout(holder);
  col->setContentsMargins(0, 0, 0, 0);
  if (m_placeholder)
    col->addWidget(m_placeholder);
  col->addStretch(1);
  m_stack->addWidget(scroll);
  // Row heights change between 56 and 76 with this setting, and the list keeps its old layout
  // until told to lay out again.
  connect(&SettingsController::instance(), &SettingsController::changed, m_list,
          [this](const SettingsFields &fields) {
            if (fields.has(SettingsField::compactChatList))
              m_list->doItemsLayout();
          });
  apply();
}

// The identity of a row throughout this view. The owner is part of it, so the same thread key
// under two owners makes two rows.
QString ChatListView::rowId(const Conversation &c) {
  return c.ownerId + QLatin1Char('|') + c.threadKey;
}

// A set group id picks the wording here and in confirmText(), so title and text speak of the same
// kind of chat.
QString ChatListView::confirmTitle(const Conversation &c) {
  return c.groupId ? QStringLiteral("Delete group chat?") : QStringLiteral("Remove from chat list?");
}

QString ChatListView::confirmText(const Conversation &c) {
  if (c.groupId)
    return QStringLiteral("You'll leave \"") + c.name +
           QStringLiteral("\" (if you haven't already) and its message history is deleted from this device.");
  return QStringLiteral("This deletes your conversation with ") + c.name +
         QStringLiteral(" and its message history from this device. ") + c.name +
         QStringLiteral(" stays in your Network Peers list.");
}

void ChatListView::setConversations(const QList<Conversation> &conversations,
                                    const std::optional<Conversation> &selected) {
  m_given = conversations;
  // Stable, so conversations with the same time keep the order they were given in.
  std::stable_sort(m_given.begin(), m_given.end(), [](const Conversation &a, const Conversation &b) {
    return a.updatedAt() > b.updatedAt();
  });
  m_selected = selected;
  apply();
}

bool ChatListView::updateConversation(const Conversation &c) {
  const QString id = rowId(c);
  const auto was =
      std::find_if(m_given.cbegin(), m_given.cend(), [&id](const Conversation &g) { return rowId(g) == id; });
  if (was == m_given.cend())
    return false;
  // Taken out first so that the search for its place does not meet the old entry. With 50, 40, 40
  // left and c now at 40, the place is 1, ahead of its equals.
  m_given.erase(was);
  // Newest first; a row changed now goes before the others of its time.
  const auto place = std::find_if(m_given.cbegin(), m_given.cend(),
                                  [&c](const Conversation &g) { return !(g.updatedAt() > c.updatedAt()); });
  const qsizetype givenAt = place - m_given.cbegin();
  m_given.insert(givenAt, c);
  // A hidden conversation is brought up to date in m_given only; it has no row in the model to
  // change.
  if (m_hidden.contains(id))
    return true;
  int from = -1;
  for (int i = 0; i < m_model->rowCount(); ++i)
    if (rowId(m_model->at(i)) == id) {
      from = i;
      break;
    }
  if (from < 0)
    return true;
  // Turns the place in m_given into a model row by leaving out hidden entries: place 3 with one
  // hidden before it is row 2.
  int to = 0;
  for (qsizetype i = 0; i < givenAt; ++i)
    to += !m_hidden.contains(rowId(m_given.at(i)));
  // Rows do not move under the pointer, where a click aimed at one would open another: the row
  // changes in its place, and the list takes its order once the pointer has left it.
  if (m_pointerOver && to != from) {
    to = from;
    // m_given already has the new order, so the rebuild on leaving the list needs nothing more
    // than this flag.
    m_orderHeld = true;
  }
  m_model->replaceRow(from, to, c);
  // A press in progress stays with its conversation; otherwise a swipe released after the move
  // would ask to delete another one.
  if (m_pressRow >= 0)
    m_pressRow = movedRow(m_pressRow, from, to);
  return true;
}

void ChatListView::apply() {
  QSet<QString> given;
  for (const auto &c : m_given)
    given.insert(rowId(c));
  // An id stays hidden only while its conversation is still given. Once a given list comes without
  // it the id is forgotten, and the chat shows again if it returns later.
  m_hidden.intersect(given);
  QList<Conversation> shown;
  for (const auto &c : m_given)
    if (!m_hidden.contains(rowId(c)))
      shown.append(c);
  // Read before shown is moved into the model, after which its content can't be relied on.
  const bool empty = shown.isEmpty();
  // The keyboard stays on its row across a refresh of the list.
  const QModelIndex current = m_list->currentIndex();
  // Kept as an id and taken before setRows(), since the reset clears the current index and the row
  // number may change. If the conversation is gone, no row becomes current.
  const QString currentId = current.isValid() ? rowId(m_model->at(current.row())) : QString();
  m_model->setRows(std::move(shown),
                   m_selected ? std::optional<QString>(m_selected->threadKey) : std::nullopt);
  if (!currentId.isEmpty())
    for (int i = 0; i < m_model->rowCount(); ++i)
      if (rowId(m_model->at(i)) == currentId) {
        // NoUpdate moves only the keyboard's row and leaves the selection alone.
        m_list->selectionModel()->setCurrentIndex(m_model->index(i), QItemSelectionModel::NoUpdate);
        break;
      }
  m_stack->setCurrentIndex(empty ? 1 : 0);
}

QList<Conversation> ChatListView::rows() const {
  QList<Conversation> out;
  for (int i = 0; i < m_model->rowCount(); ++i)
    out.append(m_model->at(i));
  return out;
}

bool ChatListView::showsPlaceholder() const {
  return m_stack->currentIndex() == 1;
}

// pos is in viewport coordinates, as the context menu signal, the press position and visualRect()
// give it. Outside the rows nothing opens.
void ChatListView::showMenu(const QPoint &pos) {
  const QModelIndex index = m_list->indexAt(pos);
  if (!index.isValid())
    return;
  // A copy, because popup() returns at once and the rows may change or move while the menu is
  // open.
  const Conversation c = m_model->at(index.row());
  auto *menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("chatRowMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction *del = menu->addAction(QStringLiteral("Delete chat"));
  del->setData(QStringLiteral("delete"));
  del->setIcon(glyphIcon(IconKind::trash, Tone::danger, 20));
  connect(del, &QAction::triggered, this, [this, c] { requestDelete(c); });
  menu->popup(m_list->viewport()->mapToGlobal(pos));
}

// A drag towards the leading edge is the swipe; holding still opens the row menu.
bool ChatListView::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_list && event->type() == QEvent::KeyPress)
    return keyOnRow(static_cast<QKeyEvent *>(event));
  if (watched != m_list->viewport())
    return QWidget::eventFilter(watched, event);
  switch (event->type()) {
  case QEvent::Enter:
    m_pointerOver = true;
    break;
  case QEvent::Leave:
    m_pointerOver = false;
    // The flag is cleared as it is read, so one held order leads to one rebuild.
    if (std::exchange(m_orderHeld, false))
      apply();
    break;
  case QEvent::MouseButtonPress: {
    auto *e = static_cast<QMouseEvent *>(event);
    if (e->button() != Qt::LeftButton)
      break;
    m_pressPos = e->position().toPoint();
    const QModelIndex i = m_list->indexAt(m_pressPos);
    // -1 for a press beside the rows, which then starts neither the long press nor a swipe.
    m_pressRow = i.isValid() ? i.row() : -1;
    m_swiping = false;
    m_pressConsumed = false;
    if (m_pressRow >= 0)
      m_longPress->start();
    break;
  }
  case QEvent::MouseMove: {
    auto *e = static_cast<QMouseEvent *>(event);
    if (!(e->buttons() & Qt::LeftButton) || m_pressRow < 0 || m_pressConsumed)
      break;
    const QPoint d = e->position().toPoint() - m_pressPos;
    // Any movement beyond 8 in total ends the long press, even when it is no swipe: 5 left and 4
    // down make 9.
    if (d.manhattanLength() > 8)
      m_longPress->stop();
    // Only a mostly horizontal drag to the left counts: (-20, 6) does, (-20, 30) does not. Once
    // begun, the swipe lasts until release, however the pointer drifts.
    if (!m_swiping && d.x() < -8 && std::abs(d.x()) > std::abs(d.y()))
      m_swiping = true;
    if (m_swiping) {
      // Dragging back past the starting point gives 0, which puts the row back, and the row can't
      // slide further than the viewport is wide.
      m_model->setSwipe(m_pressRow, std::clamp(-d.x(), 0, m_list->viewport()->width()));
      return true;
    }
    break;
  }
  case QEvent::MouseButtonRelease: {
    auto *e = static_cast<QMouseEvent *>(event);
    if (e->button() != Qt::LeftButton)
      break;
    m_longPress->stop();
    if (m_pressConsumed) {
      m_pressConsumed = false;
      return true;
    }
    if (m_swiping) {
      m_swiping = false;
      const int offset = std::max(0, m_pressPos.x() - e->position().toPoint().x());
      // Pressed at 250, a release at 170 gives 80 and asks, one at 171 springs back. The row is
      // checked again since the list may have shrunk during the drag. When asking, the row stays
      // slid open until confirmDelete() has its answer.
      if (offset >= kSwipeThreshold && m_pressRow >= 0 && m_pressRow < m_model->rowCount())
        confirmDelete(this, m_model->at(m_pressRow));
      else
        endSwipe();
      return true;
    }
    break;
  }
  default:
    break;
  }
  return QWidget::eventFilter(watched, event);
}

// The keyboard's row actions: Return or Space opens the row, Delete asks to delete it, the menu
// key opens its menu. The arrows stay the list's own.
bool ChatListView::keyOnRow(QKeyEvent *e) {
  const QModelIndex i = m_list->currentIndex();
  // The keypad flag is let through because the keypad's Enter carries it. With Ctrl, Alt or Meta
  // held the key is left to the list.
  if (!i.isValid() || (e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)))
    return false;
  switch (e->key()) {
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_Space:
    if (m_onOpen)
      m_onOpen(m_model->at(i.row()));
    return true;
  case Qt::Key_Delete:
  case Qt::Key_Backspace:
    requestDelete(m_model->at(i.row()));
    return true;
  case Qt::Key_Menu:
    // The middle of the row stands in for a pointer position, from which showMenu() finds the row
    // again.
    showMenu(m_list->visualRect(i).center());
    return true;
  case Qt::Key_F10:
    if (!(e->modifiers() & Qt::ShiftModifier))
      return false;
    showMenu(m_list->visualRect(i).center());
    return true;
  default:
    return false;
  }
}

void ChatListView::endSwipe() {
  m_model->setSwipe(-1, 0);
}

void ChatListView::requestDelete(const Conversation &c) {
  confirmDelete(this, c);
}

// A coroutine's arguments live in its frame, so nothing it reads goes away with the caller.
QCoro::Task<void> ChatListView::confirmDelete(QPointer<ChatListView> self, Conversation c) {
  auto *dialog = new Dialog(confirmTitle(c), self);
  dialog->setObjectName(QStringLiteral("deleteChatDialog"));
  auto *text = new QLabel(confirmText(c), dialog);
  text->setObjectName(QStringLiteral("deleteChatText"));
  text->setWordWrap(true);
  // Chat names go into this text, so markup in a name is shown as typed and not interpreted.
  text->setTextFormat(Qt::PlainText);
  dialog->content()->addWidget(text);
  dialog->addAction(QStringLiteral("Cancel"), false);
  dialog->addAction(QStringLiteral("Delete"), true, Dialog::ActionRole::destructive);
  QWidget *context = self;
  const QVariant answer = co_await dialog->open(context);
  // The view can be destroyed while the dialog is open; from here on its members may be touched
  // only if it still exists.
  if (!self)
    co_return;
  // A swiped row springs back unless the answer is yes (then the row goes).
  self->endSwipe();
  if (!answer.toBool())
    co_return;
  // Hidden before the callback runs, so the row goes at once and stays away while the conversation
  // is still being given.
  self->m_hidden.insert(rowId(c));
  self->apply();
  if (self->m_onDelete)
    self->m_onDelete(c);
}

} // namespace tallowmark
