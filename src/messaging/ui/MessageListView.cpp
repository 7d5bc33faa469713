#include "MessageListView.h"

#include "ChatLayout.h"
#include "DayLabel.h"
#include "MessageTextSelection.h"

#include "base/TimeLabels.h"
#include "ui/ItemViewAccessible.h"
#include "ui/Palette.h"
#include "ui/Style.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPushButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <utility>

namespace tallowmark {

namespace {

class MessageRowDelegate : public QStyledItemDelegate {
public:
  MessageRowDelegate(MessageListModel *model, const MessageTextSelection *selection, QObject *parent)
      : QStyledItemDelegate(parent), m_model(model), m_selection(selection) {}

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
    return m_model->rowSize(index.row());
  }

  void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override {
    const MessageRow &row = m_model->at(index.row());
    if (row.kind == MessageRow::Kind::day) {
      DayLabel::paint(*p, QRect(0, opt.rect.top(), int(m_model->rowWidth()), opt.rect.height()), row.day);
      return;
    }
    if (row.kind == MessageRow::Kind::earlier || row.kind == MessageRow::Kind::later)
      return; // read before it is in view
    if (row.kind == MessageRow::Kind::unread) {
      DayLabel::paintUnread(*p, QRect(0, opt.rect.top(), int(m_model->rowWidth()), opt.rect.height()),
                            row.day);
      return;
    }
    m_model->painted(row.message);
    const MessageBubble bubble = m_model->bubble(index.row());
    // Placed against the viewport, whatever width the row was measured at.
    const double x = m_model->bubbleData(index.row()).mine
                         ? m_model->rowWidth() - MessageListView::kSideMargin - bubble.size().width()
                         : MessageListView::kSideMargin;
    // The open selection shows this text itself.
    const bool selected = m_selection->isOpen() && m_selection->message() == row.message;
    const QPointF at(x, opt.rect.top() + MessageListView::kGap / 2.0);
    bubble.paint(*p, at, !selected);
    if (opt.state & QStyle::State_HasFocus) {
      // The message the keyboard is on: what Ctrl+C copies.
      p->save();
      p->setRenderHint(QPainter::Antialiasing);
      p->setPen(QPen(TmColors::accent(), 2));
      p->setBrush(Qt::NoBrush);
      p->drawPath(MessageBubble::shape(QRectF(at, bubble.size()).adjusted(-2, -2, 2, 2), bubble.data().mine));
      p->restore();
    }
  }

private:
  MessageListModel *m_model;
  const MessageTextSelection *m_selection;
};

} // namespace

MessageListView::MessageListView(QWidget *parent) : QAbstractItemView(parent) {
  setObjectName(QStringLiteral("messageList"));
  useItemViewAccessible(this);
  m_model = new MessageListModel(this);
  setModel(m_model);
  m_selection = new MessageTextSelection(viewport());
  m_pill = makeButton(QString(), ButtonKind::filled, this);
  m_pill->setObjectName(QStringLiteral("newMessagesPill"));
  m_pill->setCursor(Qt::PointingHandCursor);
  // A click jumps; the keyboard stays where it was (End does the same from the list).
  m_pill->setFocusPolicy(Qt::NoFocus);
  m_pill->hide();
  connect(m_pill, &QPushButton::clicked, this, [this] { scrollToEnd(); });
  setItemDelegate(new MessageRowDelegate(m_model, m_selection, this));
  connect(m_selection, &MessageTextSelection::closed, this, [this](int message) {
    const int row = m_model->rowOfMessage(message);
    if (row >= 0)
      update(m_model->index(row));
  });
  // A thread read again, or a message that changed, ends the selection in it.
  connect(m_model, &QAbstractItemModel::modelReset, m_selection, &MessageTextSelection::close);
  connect(m_model, &QAbstractItemModel::modelReset, this, [this] { m_anchorRow = -1; });
  connect(m_model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex &from, const QModelIndex &to) {
            if (m_selection->isOpen()) {
              const int row = m_model->rowOfMessage(m_selection->message());
              if (row >= from.row() && row <= to.row())
                m_selection->close();
            }
          });
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setSurface(this, SurfaceRole::clear);
  verticalScrollBar()->setSingleStep(24);
  // A row that grows above the reader must not push what they read down.
  connect(m_model, &QAbstractItemModel::layoutAboutToBeChanged, this, [this] {
    if (m_anchorRow >= 0)
      return; // the first of several changes before the layout is the place to keep
    const QModelIndex top = indexAt(QPoint(1, 0));
    if (top.isValid()) {
      m_anchorRow = top.row();
      m_anchorTop = visualRect(top).top();
    }
  });
  connect(m_model, &QAbstractItemModel::layoutChanged, this, [this] { layoutLater(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    if (!m_adjusting)
      m_followEnd = isNearBottom(this);
    placePill();
  });
}

MessageListView::~MessageListView() {
  // The selection loses the keyboard while this list is torn down; its closing must not reach
  // the half-destroyed list.
  disconnect(m_selection, nullptr, this, nullptr);
}

bool sameBubble(const BubbleData &a, const BubbleData &b) {
  return a.text == b.text && a.time == b.time && a.mine == b.mine && a.muted == b.muted &&
         a.status == b.status && a.note == b.note && a.sender == b.sender && a.senderColor == b.senderColor;
}

QList<MessageRow> MessageListView::rowsFor(const QList<BubbleData> &messages,
                                           const std::optional<LocalTime> &previous, int firstIndex) const {
  QList<MessageRow> rows;
  rows.reserve(messages.size() * 11 / 10 + 1);
  QDate lastDate;
  QString lastDay;
  if (previous) {
    lastDate = previous->date();
    lastDay = fmtDay(*previous);
  }
  for (qsizetype i = 0; i < messages.size(); ++i) {
    const LocalTime &t = messages[i].time;
    const QDate date = t.date();
    const bool first = i == 0 && !previous;
    // The day text can change only where the date does.
    if (first || date != lastDate) {
      const QString day = fmtDay(t);
      if (first || day != lastDay)
        rows.append(MessageRow{MessageRow::Kind::day, day, -1});
      lastDay = day;
      lastDate = date;
    }
    if (firstIndex + int(i) == m_unreadFrom)
      rows.append(MessageRow{MessageRow::Kind::unread, QStringLiteral("Unread messages"), -1});
    rows.append(MessageRow{MessageRow::Kind::message, QString(), firstIndex + int(i)});
  }
  return rows;
}

void MessageListView::setMessages(QList<BubbleData> messages) {
  // A thread read again keeps the reader's place at its end.
  ++m_adjusting;
  const auto done = qScopeGuard([this] {
    --m_adjusting;
    keepEnd();
  });
  m_model->setLayoutWidth(viewport()->width(), width(), m_textScale);
  const QList<BubbleData> &current = m_model->messages();
  const qsizetype old = current.size();
  bool incremental = old > 0 && messages.size() >= old && m_model->firstLoaded() == 0;
  QList<int> changed;
  for (qsizetype i = 0; incremental && i < old; ++i) {
    if (sameBubble(current[i], messages[i]))
      continue;
    if (!(current[i].time == messages[i].time))
      incremental = false;
    else
      changed.append(int(i));
  }
  if (!incremental) {
    QList<MessageRow> rows = rowsFor(messages, std::nullopt, 0);
    m_model->setRows(std::move(messages), std::move(rows));
    return;
  }
  for (int i : changed)
    m_model->replaceMessage(i, messages[i]);
  if (messages.size() > old)
    appendMessages(messages.mid(old));
}

void MessageListView::replaceMessage(int message, BubbleData bubble) {
  m_model->replaceMessage(message, std::move(bubble));
}

void MessageListView::appendMessages(QList<BubbleData> messages) {
  if (messages.isEmpty())
    return;
  m_model->setLayoutWidth(viewport()->width(), width(), m_textScale);
  const QList<BubbleData> &current = m_model->messages();
  const std::optional<LocalTime> previous =
      current.isEmpty() ? m_model->timeBefore() : std::optional(current.last().time);
  QList<MessageRow> rows = rowsFor(messages, previous, m_model->messageCount());
  m_model->appendRows(std::move(messages), std::move(rows));
}

void MessageListView::openThread(int count) {
  // A thread read again keeps the reader's place at its end.
  ++m_adjusting;
  const auto done = qScopeGuard([this] {
    --m_adjusting;
    keepEnd();
  });
  m_model->setLayoutWidth(viewport()->width(), width(), m_textScale);
  const int first = std::max(0, count - kOpenMessages);
  QList<BubbleData> messages = count > 0 ? m_source.read(first, count) : QList<BubbleData>();
  const std::optional<LocalTime> before =
      first > 0 ? std::optional(m_source.timeOf(first - 1)) : std::nullopt;
  QList<MessageRow> rows = rowsFor(messages, before, first);
  m_model->setRows(std::move(messages), std::move(rows), first, before);
}

void MessageListView::readFrom(int message) {
  const int first = m_model->firstLoaded();
  message = std::max(message, 0);
  if (!m_source.read || message >= first)
    return;
  // The row at the top of the view stays where it stands; rows only go in above it, so it is
  // found again by its distance from the last row.
  const QModelIndex top = indexAt(QPoint(1, 0));
  int anchor = top.isValid() ? top.row() : -1;
  if (anchor >= 0 && m_model->at(anchor).kind == MessageRow::Kind::earlier)
    anchor = anchor + 1 < m_model->rowCount() ? anchor + 1 : -1;
  const int fromEnd = anchor >= 0 ? m_model->rowCount() - anchor : -1;
  const int anchorTop = anchor >= 0 ? visualRect(m_model->index(anchor)).top() : 0;
  QList<BubbleData> older = m_source.read(message, first);
  const std::optional<LocalTime> before =
      message > 0 ? std::optional(m_source.timeOf(message - 1)) : std::nullopt;
  QList<MessageRow> rows = rowsFor(older, before, message);
  ++m_adjusting;
  m_model->prependRows(std::move(older), std::move(rows), message, before);
  updateGeometries();
  QScrollBar *bar = verticalScrollBar();
  if (m_followEnd)
    bar->setValue(bar->maximum());
  else if (fromEnd > 0)
    bar->setValue(bar->value() + visualRect(m_model->index(m_model->rowCount() - fromEnd)).top() - anchorTop);
  --m_adjusting;
}

void MessageListView::readTo(int end) {
  const int from = loadedEnd();
  end = std::min(end, m_model->messageCount());
  if (!m_source.read || end <= from)
    return;
  QList<BubbleData> newer = m_source.read(from, end);
  const std::optional<LocalTime> previous =
      m_model->messages().isEmpty() ? m_model->timeBefore() : std::optional(m_model->messages().last().time);
  QList<MessageRow> rows = rowsFor(newer, previous, from);
  ++m_adjusting;
  m_model->appendRows(std::move(newer), std::move(rows));
  updateGeometries();
  --m_adjusting;
}

void MessageListView::windowAt(int message) {
  const int count = m_model->messageCount();
  if (!m_source.read || count == 0)
    return;
  message = std::clamp(message, 0, count - 1);
  const int first = std::max(0, std::min(message - kOpenMessages / 2, count - kOpenMessages));
  const int end = std::min(count, first + kOpenMessages);
  QList<BubbleData> messages = m_source.read(first, end);
  const std::optional<LocalTime> before =
      first > 0 ? std::optional(m_source.timeOf(first - 1)) : std::nullopt;
  QList<MessageRow> rows = rowsFor(messages, before, first);
  ++m_adjusting;
  m_model->setRows(std::move(messages), std::move(rows), first, before, count - end);
  updateGeometries();
  --m_adjusting;
}

void MessageListView::windowAt(int message, int within) {
  windowAt(message);
  const int row = m_model->rowOfMessage(message);
  if (row < 0)
    return;
  ++m_adjusting;
  verticalScrollBar()->setValue(m_model->rowTop(row) + within);
  --m_adjusting;
  // A place far from the end is no longer followed.
  m_followEnd = isNearBottom(this);
}

void MessageListView::bringIn(int message) {
  if (!m_source.read || message < 0 || message >= m_model->messageCount() ||
      m_model->rowOfMessage(message) >= 0)
    return;
  const int first = m_model->firstLoaded(), end = loadedEnd();
  if (message < first && first - message <= kFarMessages)
    readFrom(message - kReadMessages / 2);
  else if (message >= end && message - end < kFarMessages)
    readTo(message + kReadMessages / 2);
  else
    windowAt(message, 0);
}

bool MessageListView::readAbove() {
  const int first = m_model->firstLoaded();
  if (!m_source.read || first == 0 || !isVisible())
    return false;
  const int h = viewport()->height(), top = verticalOffset(), per = m_model->perMessage();
  // How far the row of the older messages reaches into the viewport above the one shown.
  const int need = m_model->earlierHeight() - (top - h);
  if (need <= 0)
    return false;
  if (need / per > kFarMessages) {
    // The reader went far (the scroll bar dragged): the rows where they are, not all up to there.
    const int at = std::clamp(top / per, 0, first - 1);
    windowAt(at, top - at * per);
    return true;
  }
  readFrom(first - std::max(kReadMessages, need / per + 1));
  return true;
}

bool MessageListView::readBelow() {
  const int later = m_model->laterCount();
  if (!m_source.read || later == 0 || !isVisible())
    return false;
  const int h = viewport()->height(), top = verticalOffset(), per = m_model->perMessage();
  const int laterTop = m_model->laterTop();
  const int need = top + 2 * h - laterTop;
  if (need <= 0)
    return false;
  const int end = loadedEnd();
  if (need / per > kFarMessages) {
    const int at = std::clamp(end + (top - laterTop) / per, end, m_model->messageCount() - 1);
    windowAt(at, top - laterTop - (at - end) * per);
    return true;
  }
  readTo(end + std::max(kReadMessages, need / per + 1));
  return true;
}

void MessageListView::setTextScale(double scale) {
  m_textScale = scale;
  m_model->setLayoutWidth(viewport()->width(), width(), m_textScale);
}

QRect MessageListView::bubbleRect(int message) const {
  const int row = m_model->rowOfMessage(message);
  if (row >= 0) {
    const QRect r = visualRect(m_model->index(row));
    const QSizeF s = m_model->bubble(row).size();
    const int x =
        m_model->bubbleData(row).mine ? viewport()->width() - kSideMargin - int(s.width()) : kSideMargin;
    return QRect(x, r.top() + kGap / 2, int(s.width()), int(s.height()));
  }
  return {};
}

void MessageListView::scrollToEnd() {
  if (!readsToEnd())
    openThread(m_model->messageCount());
  m_followEnd = true;
  ++m_adjusting;
  scrollToBottom();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  --m_adjusting;
  placePill();
}

void MessageListView::setUnreadFrom(int message) {
  if (message == m_unreadFrom)
    return;
  m_unreadFrom = message;
  if (m_model->messageCount() == 0)
    return;
  ++m_adjusting;
  QList<BubbleData> messages = m_model->messages();
  QList<MessageRow> rows = rowsFor(messages, m_model->timeBefore(), m_model->firstLoaded());
  m_model->setRows(std::move(messages), std::move(rows), m_model->firstLoaded(), m_model->timeBefore(),
                   m_model->laterCount());
  --m_adjusting;
  keepEnd();
}

void MessageListView::scrollToUnreadLater() {
  m_placing = true;
  QTimer::singleShot(0, this, [this] {
    const auto placed = qScopeGuard([this] {
      m_placing = false;
      emit viewMoved();
    });
    executeDelayedItemsLayout();
    scrollToEnd();
    // Far back, the rows from the line on are read in its place.
    bringIn(m_unreadFrom);
    int line = -1;
    for (int row = 0; row < m_model->rowCount() && line < 0; ++row)
      if (m_model->at(row).kind == MessageRow::Kind::unread)
        line = row;
    if (line < 0 || visualRect(m_model->index(line)).top() >= 0)
      return;
    // The first unread messages would stand above the fold: they come into view from the top.
    scrollTo(m_model->index(line), PositionAtTop);
    m_followEnd = isNearBottom(this);
    placePill();
  });
}

void MessageListView::setNewBelow(int count) {
  m_newBelow = count;
  m_pill->setText(count == 1 ? QStringLiteral("1 new message")
                             : QString::number(count) + QStringLiteral(" new messages"));
  placePill();
}

void MessageListView::placePill() {
  const bool show = m_newBelow > 0 && !m_followEnd;
  if (show) {
    m_pill->adjustSize();
    const QRect vp = viewport()->geometry();
    m_pill->move(vp.center().x() - m_pill->width() / 2, vp.bottom() - m_pill->height() - 12);
    m_pill->raise();
  }
  m_pill->setVisible(show);
}

int MessageListView::lastMessageInView() const {
  if (!isVisible() || m_model->rowCount() == 0)
    return -1;
  const int top = verticalOffset();
  const int bottom = top + viewport()->height();
  int row = m_model->rowAt(bottom - 1);
  if (row < 0)
    row = m_model->rowCount() - 1;
  for (; row >= 0; --row) {
    const int rowTop = m_model->rowTop(row);
    const int rowBottom = rowTop + m_model->rowSize(row).height();
    if (rowBottom <= top)
      return -1;
    const MessageRow &r = m_model->at(row);
    if (r.kind == MessageRow::Kind::message && (rowBottom <= bottom || rowTop <= top))
      return r.message;
  }
  return -1;
}

void MessageListView::keepEnd() {
  if (!m_followEnd || m_adjusting)
    return;
  ++m_adjusting;
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  --m_adjusting;
}

void MessageListView::updateGeometries() {
  // A new range clamps the position; what counts is whether the reader was at the end before.
  ++m_adjusting;
  QScrollBar *bar = verticalScrollBar();
  const int h = viewport()->height();
  bar->setPageStep(h);
  bar->setRange(0, std::max(0, m_model->totalHeight() - h));
  QAbstractItemView::updateGeometries();
  --m_adjusting;
  keepEnd();
}

int MessageListView::verticalOffset() const {
  return verticalScrollBar()->value();
}

QRect MessageListView::visualRect(const QModelIndex &index) const {
  if (!index.isValid() || index.model() != m_model || index.row() >= m_model->rowCount())
    return {};
  const int row = index.row();
  return QRect(0, m_model->rowTop(row) - verticalOffset(), viewport()->width(),
               m_model->rowSize(row).height());
}

QModelIndex MessageListView::indexAt(const QPoint &point) const {
  if (point.x() < 0 || point.x() >= viewport()->width())
    return {};
  const int row = m_model->rowAt(point.y() + verticalOffset());
  return row >= 0 ? m_model->index(row) : QModelIndex();
}

void MessageListView::scrollTo(const QModelIndex &index, ScrollHint hint) {
  const QRect rect = visualRect(index);
  if (rect.isNull())
    return;
  QScrollBar *bar = verticalScrollBar();
  const int h = viewport()->height();
  switch (hint) {
  case PositionAtTop:
    bar->setValue(bar->value() + rect.top());
    break;
  case PositionAtBottom:
    bar->setValue(bar->value() + rect.bottom() + 1 - h);
    break;
  case PositionAtCenter:
    bar->setValue(bar->value() + rect.center().y() - h / 2);
    break;
  case EnsureVisible:
    if (rect.top() < 0 || rect.height() > h)
      bar->setValue(bar->value() + rect.top());
    else if (rect.bottom() >= h)
      bar->setValue(bar->value() + rect.bottom() + 1 - h);
    break;
  }
}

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
    readFrom(m_model->firstLoaded() - step);
  } else if ((action == MoveDown || action == MoveNext || action == MovePageDown) && !readsToEnd() &&
             m_model->rowTop(from + 1) + page >= m_model->laterTop()) {
    readTo(loadedEnd() + step);
  }
  const int count = m_model->rowCount();
  if (count == 0)
    return {};
  const QModelIndex current = currentIndex();
  const int row = current.isValid() ? current.row() : m_model->rowAt(verticalOffset());
  auto rowNear = [&](int y) {
    return y < 0 ? 0 : (y >= m_model->totalHeight() ? count - 1 : m_model->rowAt(y));
  };
  // The keyboard stands on messages only: a day separator is passed over in the direction moved.
  auto message = [&](int r, int step) {
    r = std::clamp(r, 0, count - 1);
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

void MessageListView::rowsInserted(const QModelIndex &parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  layoutLater();
}

void MessageListView::reset() {
  QAbstractItemView::reset();
  layoutLater();
}

void MessageListView::layoutLater() {
  m_layoutPending = true;
  scheduleDelayedItemsLayout();
}

void MessageListView::paintEvent(QPaintEvent *e) {
  // A change not laid out yet is laid out before it is painted (the layout's timer comes after
  // the paint in the event loop).
  if (m_layoutPending) {
    const int before = verticalOffset();
    m_paintLayout = true;
    layoutNow();
    m_paintLayout = false;
    // Only the region of this paint is drawn at the new place.
    if (verticalOffset() != before && e->rect() != viewport()->rect())
      viewport()->update();
  }
  QPainter p(viewport());
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QRect area = e->rect();
  const int offset = verticalOffset();
  const int width = viewport()->width();
  int row = m_model->rowAt(std::max(0, offset + area.top()));
  if (row < 0)
    return;
  const int focused = hasFocus() && currentIndex().isValid() ? currentIndex().row() : -1;
  for (int top = m_model->rowTop(row) - offset; row < m_model->rowCount() && top <= area.bottom(); ++row) {
    const int h = m_model->rowSize(row).height();
    option.rect = QRect(0, top, width, h);
    option.state.setFlag(QStyle::State_HasFocus, row == focused);
    itemDelegate()->paint(&p, option, m_model->index(row));
    top += h;
  }
}

void MessageListView::showMessage(int message) {
  bringIn(message);
  if (m_model->rowOfMessage(message) < 0)
    return;
  auto jump = [this, message] {
    // A jump to the end meanwhile may have read other rows.
    bringIn(message);
    executeDelayedItemsLayout();
    const int row = m_model->rowOfMessage(message);
    if (row < 0)
      return;
    m_followEnd = false;
    scrollTo(m_model->index(row), PositionAtCenter);
  };
  jump();
  QTimer::singleShot(0, this, jump);
}

void MessageListView::scrollToEndLater() {
  m_followEnd = true;
  if (m_scrollPending)
    return;
  m_scrollPending = true;
  QTimer::singleShot(0, this, [this] {
    m_scrollPending = false;
    executeDelayedItemsLayout();
    scrollToEnd();
  });
}

void MessageListView::doItemsLayout() {
  const bool pending = std::exchange(m_layoutPending, false);
  layoutNow();
  // Painted already when the paint came first and laid the change out.
  if (pending)
    viewport()->update();
}

void MessageListView::layoutNow() {
  m_layoutPending = false;
  updateGeometries();
  const int anchor = std::exchange(m_anchorRow, -1);
  if (anchor >= 0 && !m_followEnd && anchor < m_model->rowCount()) {
    ++m_adjusting;
    QScrollBar *bar = verticalScrollBar();
    bar->setValue(bar->value() + visualRect(m_model->index(anchor)).top() - m_anchorTop);
    --m_adjusting;
  }
  settle();
  placeSelection();
  emit viewMoved();
}

void MessageListView::showEvent(QShowEvent *e) {
  QAbstractItemView::showEvent(e);
  // Rows that came while the list was hidden are measured before its first frame, so that frame
  // neither moves nor paints twice.
  layoutNow();
}

void MessageListView::scrollContentsBy(int dx, int dy) {
  if (!m_paintLayout)
    QAbstractItemView::scrollContentsBy(dx, dy);
  if (dy != 0)
    settle();
  placeSelection();
  if (dy != 0)
    emit viewMoved();
}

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
  if (!bubble.textRect().adjusted(0, 0, 0, 2).contains(pos - box.topLeft()))
    return false;
  if (m_selection->isOpen() && m_selection->message() != message)
    m_selection->close();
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
  m_pressedLink.reset();
  if (e->button() == Qt::LeftButton) {
    m_pressedLink = linkAt(e->position().toPoint());
    m_pressAt = e->position().toPoint();
  }
  // A press on a bubble's text opens the selection there and starts selecting at once.
  if (e->button() == Qt::LeftButton && openSelection(e->position().toPoint())) {
    forwardToSelection(e);
    m_forwarding = true;
    return;
  }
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
  std::unique_ptr<QMenu> menu(
      onText ? m_selection->createStandardContextMenu(m_selection->viewport()->mapFrom(viewport(), e->pos()))
             : new QMenu);
  menu->setObjectName(QStringLiteral("messageMenu"));
  auto *copyAll = new QAction(QStringLiteral("Copy text"), menu.get());
  copyAll->setObjectName(QStringLiteral("copyMessageText"));
  connect(copyAll, &QAction::triggered, this, [this, message] { copyMessage(message); });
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

void MessageListView::forwardToSelection(QMouseEvent *e) {
  QWidget *target = m_selection->viewport();
  const QPointF local = target->mapFrom(viewport(), e->position());
  QMouseEvent mapped(e->type(), local, e->scenePosition(), e->globalPosition(), e->button(), e->buttons(),
                     e->modifiers(), e->pointingDevice());
  QCoreApplication::sendEvent(target, &mapped);
}

void MessageListView::settle() {
  if (m_settling || m_model->rowCount() == 0 || !isVisible())
    return;
  m_settling = true;
  for (int pass = 0; pass < 8 && readAbove(); ++pass) {
  }
  for (int pass = 0; pass < 8 && readBelow(); ++pass) {
  }
  ++m_adjusting;
  QScrollBar *bar = verticalScrollBar();
  const bool atEnd = m_followEnd;
  // The rows within half a viewport above and below are measured too, so a small scroll meets
  // measured rows.
  const int h = viewport()->height();
  for (int pass = 0; pass < 16; ++pass) {
    const QModelIndex top = indexAt(QPoint(1, 0));
    const int anchor = top.isValid() ? top.row() : 0;
    const int anchorTop = visualRect(m_model->index(anchor)).top();
    bool changed = false;
    for (int row = anchor; row < m_model->rowCount(); ++row) {
      if (visualRect(m_model->index(row)).top() > h + h / 2)
        break;
      changed |= m_model->measure(row);
    }
    for (int row = anchor - 1; row >= 0; --row) {
      if (visualRect(m_model->index(row)).bottom() < -h / 2)
        break;
      changed |= m_model->measure(row);
    }
    if (!changed)
      break;
    updateGeometries();
    if (atEnd)
      bar->setValue(bar->maximum());
    else
      bar->setValue(bar->value() + visualRect(m_model->index(anchor)).top() - anchorTop);
  }
  --m_adjusting;
  m_settling = false;
}

void MessageListView::resizeEvent(QResizeEvent *e) {
  m_model->setLayoutWidth(viewport()->width(), width(), m_textScale);
  QAbstractItemView::resizeEvent(e);
  placePill();
  // Rows that come into view at the new size are measured.
  layoutLater();
  viewport()->update();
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
    if (!(e->buttons() & Qt::LeftButton))
      m_forwarding = false;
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
  if (bubble.data().preview && bubble.previewRect().contains(e->position() - box.topLeft()) &&
      onPreviewClicked)
    onPreviewClicked(message);
}

} // namespace tallowmark
