// The message list's pointer and keyboard: the selectable text over a pressed bubble, links that
// open on a click, the context menu, copying, tooltips, and the keyboard's moves over messages.
#include "MessageListView.h"

#include "MessageTextSelection.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace tallowmark {

// Works in two stages: first the rows the move may need are read, then the target is chosen among
// the rows as they are by then. Reading can insert rows or replace them, so a row number taken
// before it must not be used after it.
QModelIndex MessageListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int page = viewport()->height();
  // The keyboard goes on into the messages not read: they are read before it moves.
  const int step = std::max(kReadMessages, page / m_model->perMessage() + 1);
  const QModelIndex at = currentIndex();
  const int from = std::max(0, at.isValid() ? at.row() : m_model->rowAt(verticalOffset()));
  if (action == MoveHome && m_model->firstLoaded() > 0) {
    bringIn(0);
  } else if (action == MoveEnd && !readsToEnd()) {
    openThread(m_model->messageCount());
  } else if ((action == MoveUp || action == MovePrevious || action == MovePageUp) &&
             m_model->firstLoaded() > 0 && m_model->rowTop(from) - page <= m_model->earlierHeight()) {
    // Reached when a page above the current row would touch the row that stands for the older
    // messages: with that row 3000 high, a page of 600 and the current row at 3500, 2900 <= 3000
    // reads on.
    readFrom(m_model->firstLoaded() - step);
  } else if ((action == MoveDown || action == MoveNext || action == MovePageDown) && !readsToEnd() &&
             m_model->rowTop(from + 1) + page >= m_model->laterTop()) {
    readTo(loadedEnd() + step);
  }
  const int count = m_model->rowCount();
  if (count == 0)
    return {};
  // Asked for again, because reading above moves the current row down and a model reset clears it.
  const QModelIndex current = currentIndex();
  const int row = current.isValid() ? current.row() : m_model->rowAt(verticalOffset());
  auto rowNear = [&](int y) {
    return y < 0 ? 0 : (y >= m_model->totalHeight() ? count - 1 : m_model->rowAt(y));
  };
  // The keyboard stands on messages only: a day separator is passed over in the direction moved.
  auto message = [&](int r, int step) {
    r = std::clamp(r, 0, count - 1);
    // First in the direction moved, then back. With a day label at row 0 and the first message at
    // row 1, Up from row 1 starts on the label, runs out at -1, turns and returns row 1, so the
    // current message stays.
    for (int i = r; i >= 0 && i < count; i += step)
      if (m_model->at(i).kind == MessageRow::Kind::message)
        return m_model->index(i);
    for (int i = r; i >= 0 && i < count; i -= step)
      if (m_model->at(i).kind == MessageRow::Kind::message)
        return m_model->index(i);
    return QModelIndex();
  };
  switch (action) {
  case MoveUp:
  case MovePrevious:
    return message(row - 1, -1);
  case MoveDown:
  case MoveNext:
    return message(row + 1, 1);
  case MovePageUp:
    // A page is measured from the top of the current row, not counted in rows, since rows differ
    // in height. A place before the first row becomes row 0 in rowNear().
    return message(rowNear(m_model->rowTop(std::max(row, 0)) - page), -1);
  case MovePageDown:
    return message(rowNear(m_model->rowTop(std::max(row, 0)) + page), 1);
  case MoveHome:
    return message(0, 1);
  case MoveEnd:
    return message(count - 1, -1);
  case MoveLeft:
  case MoveRight:
    break;
  }
  return current;
}

// The editor lies over its bubble and has to be moved along with it. A null rectangle leaves it no
// place to follow, so it closes.
void MessageListView::placeSelection() {
  if (!m_selection->isOpen())
    return;
  const QRect box = bubbleRect(m_selection->message());
  if (box.isNull())
    m_selection->close();
  else
    m_selection->moveBubbleTo(box.topLeft());
}

bool MessageListView::openSelection(QPoint pos) {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid() || m_model->at(index.row()).kind != MessageRow::Kind::message)
    return false;
  const int message = m_model->at(index.row()).message;
  const QRect box = bubbleRect(message);
  const MessageBubble bubble = m_model->bubble(index.row());
  // The bubble works in coordinates that start at its own top left corner, hence the subtraction.
  // The text area counts two pixels more at the bottom.
  if (!bubble.textRect().adjusted(0, 0, 0, 2).contains(pos - box.topLeft()))
    return false;
  if (m_selection->isOpen() && m_selection->message() != message)
    m_selection->close();
  // An editor already open on this message is left as it is, which keeps what is selected in it
  // when the context menu asks for it again.
  if (!m_selection->isOpen()) {
    m_selection->open(message, bubble, box.topLeft());
    update(index);
  }
  return true;
}

std::optional<QString> MessageListView::linkAt(QPoint pos) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid() || m_model->at(index.row()).kind != MessageRow::Kind::message)
    return std::nullopt;
  const QRect box = bubbleRect(m_model->at(index.row()).message);
  return m_model->bubble(index.row()).linkAt(QPointF(pos - box.topLeft()));
}

void MessageListView::mousePressEvent(QMouseEvent *e) {
  // Dropped at every press, so a link left from an earlier one cannot open on this release.
  m_pressedLink.reset();
  if (e->button() == Qt::LeftButton) {
    // Noted before the editor takes the press, since that path returns early.
    m_pressedLink = linkAt(e->position().toPoint());
    m_pressAt = e->position().toPoint();
  }
  // A press on a bubble's text opens the selection there and starts selecting at once.
  if (e->button() == Qt::LeftButton && openSelection(e->position().toPoint())) {
    forwardToSelection(e);
    // From here on moves go to the editor until the left button is up, even when the pointer
    // leaves the bubble.
    m_forwarding = true;
    return;
  }
  // A left press off the text ends the selection. Other buttons leave it, so a right press does
  // not lose what the menu's Copy is for.
  if (m_selection->isOpen() && e->button() == Qt::LeftButton)
    m_selection->close();
  QAbstractItemView::mousePressEvent(e);
}

void MessageListView::mouseMoveEvent(QMouseEvent *e) {
  if (m_pressedLink &&
      (e->position().toPoint() - m_pressAt).manhattanLength() >= QApplication::startDragDistance())
    m_pressedLink.reset(); // a drag selects, it opens nothing
  if (m_forwarding) {
    forwardToSelection(e);
    return;
  }
  if (!(e->buttons() & Qt::LeftButton))
    viewport()->setCursor(linkAt(e->position().toPoint()) ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QAbstractItemView::mouseMoveEvent(e);
}

void MessageListView::openLinkOnRelease(QMouseEvent *e) {
  // Taken and cleared in one step, so one press opens an address at most once.
  const std::optional<QString> pressed = std::exchange(m_pressedLink, std::nullopt);
  if (!pressed || e->button() != Qt::LeftButton)
    return;
  // Only a click that began and ended on the same address opens it, through the desktop.
  if (linkAt(e->position().toPoint()) == pressed)
    QDesktopServices::openUrl(QUrl(*pressed));
}

void MessageListView::contextMenuEvent(QContextMenuEvent *e) {
  // On a message: "Copy text" copies all of it; over its text the editor's own items (Copy of
  // what is selected, Select All) follow. From the keyboard the menu is the current message's.
  const bool byMouse = e->reason() == QContextMenuEvent::Mouse;
  const QModelIndex index = byMouse ? indexAt(e->pos()) : currentIndex();
  if (!index.isValid() || m_model->at(index.row()).kind != MessageRow::Kind::message) {
    QAbstractItemView::contextMenuEvent(e);
    return;
  }
  const int message = m_model->at(index.row()).message;
  const bool onText = byMouse && openSelection(e->pos());
  // The menu is owned here and goes once exec() has returned. The editor's own menu is asked for
  // at a position in the editor's viewport, so the list's is mapped.
  std::unique_ptr<QMenu> menu(
      onText ? m_selection->createStandardContextMenu(m_selection->viewport()->mapFrom(viewport(), e->pos()))
             : new QMenu);
  menu->setObjectName(QStringLiteral("messageMenu"));
  auto *copyAll = new QAction(QStringLiteral("Copy text"), menu.get());
  copyAll->setObjectName(QStringLiteral("copyMessageText"));
  // The message is held by its number and looked up when the action is triggered; copyMessage()
  // does nothing if the model does not have it then.
  connect(copyAll, &QAction::triggered, this, [this, message] { copyMessage(message); });
  // Read before "Copy text" goes in, so that own.first() is the editor's first item: the order
  // becomes "Copy text", a separator, the editor's items. In an empty menu the null position
  // appends.
  const QList<QAction *> own = menu->actions();
  menu->insertAction(own.isEmpty() ? nullptr : own.first(), copyAll);
  if (!own.isEmpty())
    menu->insertSeparator(own.first());
  menu->exec(byMouse ? e->globalPos() : viewport()->mapToGlobal(bubbleRect(message).center()));
}

void MessageListView::copyMessage(int message) {
  if (const BubbleData *m = m_model->message(message))
    QGuiApplication::clipboard()->setText(m->text);
}

// The result is -1 when there is no current row, and also when that row is a day label, the unread
// line or one standing for messages not read.
int MessageListView::currentMessage() const {
  const QModelIndex i = currentIndex();
  return i.isValid() && m_model->at(i.row()).kind == MessageRow::Kind::message ? m_model->at(i.row()).message
                                                                               : -1;
}

void MessageListView::keyPressEvent(QKeyEvent *e) {
  if (e->matches(QKeySequence::Copy)) {
    copyMessage(currentMessage());
    e->accept();
    return;
  }
  if (e->key() == Qt::Key_End && e->modifiers() == Qt::NoModifier) {
    // The view goes to the end first, so the last message's row is looked up among the rows
    // present after that.
    scrollToEnd();
    if (m_model->messageCount() > 0)
      setCurrentIndex(m_model->index(m_model->rowOfMessage(m_model->messageCount() - 1)));
    e->accept();
    return;
  }
  QAbstractItemView::keyPressEvent(e);
}

void MessageListView::focusInEvent(QFocusEvent *e) {
  // The keyboard comes to the newest message in view (the list starts at the end).
  if (currentMessage() < 0) {
    // With no message in view the thread's last one is taken; an empty thread gives -1 and changes
    // nothing. NoUpdate below moves the current row without selecting it.
    const int inView = lastMessageInView();
    const int message = inView >= 0 ? inView : m_model->messageCount() - 1;
    if (message >= 0)
      selectionModel()->setCurrentIndex(m_model->index(m_model->rowOfMessage(message)),
                                        QItemSelectionModel::NoUpdate);
  }
  QAbstractItemView::focusInEvent(e);
  viewport()->update();
}

void MessageListView::focusOutEvent(QFocusEvent *e) {
  QAbstractItemView::focusOutEvent(e);
  viewport()->update();
}

void MessageListView::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
  QAbstractItemView::currentChanged(current, previous);
  viewport()->update();
}

// The event is rebuilt with its local position in the editor's viewport, while the scene and
// screen positions stay the same. mapFrom() needs the list's viewport to be an ancestor of the
// target. sendEvent() delivers before it returns, so an event on the stack will do.
void MessageListView::forwardToSelection(QMouseEvent *e) {
  QWidget *target = m_selection->viewport();
  const QPointF local = target->mapFrom(viewport(), e->position());
  QMouseEvent mapped(e->type(), local, e->scenePosition(), e->globalPosition(), e->button(), e->buttons(),
                     e->modifiers(), e->pointingDevice());
  QCoreApplication::sendEvent(target, &mapped);
}

bool MessageListView::viewportEvent(QEvent *e) {
  if (e->type() == QEvent::ToolTip) {
    auto *help = static_cast<QHelpEvent *>(e);
    const QModelIndex index = indexAt(help->pos());
    if (index.isValid() && m_model->at(index.row()).kind == MessageRow::Kind::message) {
      const int message = m_model->at(index.row()).message;
      const QRect box = bubbleRect(message);
      const MessageBubble bubble = m_model->bubble(index.row());
      const QPointF local = help->pos() - box.topLeft();
      QString tip;
      // The status area counts three pixels more on each side, to be easier to hit, and wins where
      // it overlaps the preview.
      if (bubble.statusRect().adjusted(-3, -3, 3, 3).contains(local))
        tip = MessageBubble::statusTooltip(bubble.data().status);
      else if (bubble.data().preview && bubble.previewRect().contains(local))
        tip = bubble.data().preview->tooltip;
      if (!tip.isEmpty()) {
        QToolTip::showText(help->globalPos(), tip, viewport());
        return true;
      }
    }
    QToolTip::hideText();
    e->ignore();
    return true;
  }
  return QAbstractItemView::viewportEvent(e);
}

void MessageListView::mouseReleaseEvent(QMouseEvent *e) {
  if (m_forwarding) {
    forwardToSelection(e);
    // buttons() holds what is still down after this release, so letting go of another button
    // during a drag keeps the forwarding on.
    if (!(e->buttons() & Qt::LeftButton))
      m_forwarding = false;
    // A drag has already cleared the pressed link in mouseMoveEvent(), so selecting across a link
    // opens nothing.
    openLinkOnRelease(e);
    return;
  }
  QAbstractItemView::mouseReleaseEvent(e);
  openLinkOnRelease(e);
  if (e->button() != Qt::LeftButton)
    return;
  const QModelIndex index = indexAt(e->position().toPoint());
  if (!index.isValid() || m_model->at(index.row()).kind != MessageRow::Kind::message)
    return;
  const int message = m_model->at(index.row()).message;
  const QRect box = bubbleRect(message);
  const MessageBubble bubble = m_model->bubble(index.row());
  // The preview is tested before its rectangle is asked for, and the callback may be unset.
  if (bubble.data().preview && bubble.previewRect().contains(e->position() - box.topLeft()) &&
      onPreviewClicked)
    onPreviewClicked(message);
}

} // namespace tallowmark
