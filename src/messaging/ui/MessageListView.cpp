/*
 * Turns the model's running row heights into a scrolled, painted list and holds the reader's place
 * while those heights change. Model changes mark a layout as pending; layoutNow, run from the
 * layout timer, a paint or a show, sets the scroll range, puts the anchor row back and lets settle
 * read and measure what lies near the viewport. m_followEnd says whether the list sticks to its
 * end. Scroll bar moves the list makes for its own upkeep are bracketed by m_adjusting, so they do
 * not count as the reader scrolling. Drawing goes through a delegate that looks rows up in the
 * model by number.
 */
#include "MessageListView.h"

#include "ChatLayout.h"
#include "DayLabel.h"
#include "MessageTextSelection.h"

#include "ui/ItemViewAccessible.h"
#include "ui/Palette.h"
#include "ui/Style.h"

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

#include <algorithm>
#include <utility>

namespace tallowmark {

namespace {

// Keeps no state of its own per row: everything drawn is looked up at paint time, so a repaint is
// enough to show a change. Both pointers are borrowed from the view and must stay valid while it
// paints.
class MessageRowDelegate : public QStyledItemDelegate {
public:
  MessageRowDelegate(MessageListModel *model, const MessageTextSelection *selection, QObject *parent)
      : QStyledItemDelegate(parent), m_model(model), m_selection(selection) {}

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
    // The width in this size is a nominal 1 pixel; the height is what counts, since a row spans
    // the viewport.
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
    // Runs on every repaint of the row, so the hook has to bear repeated calls for the same
    // message.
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
      // The path lies 2 pixels outside the bubble and the pen is 2 wide, so the ring covers 1 to 3
      // pixels outside and leaves the bubble's edge free.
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
  // Comes after the model and the selection exist, because the delegate stores both pointers.
  setItemDelegate(new MessageRowDelegate(m_model, m_selection, this));
  // The delegate leaves out a bubble's text while the selection shows it, so the row is painted
  // again on closing. The message may no longer be read by then, which gives row -1.
  connect(m_selection, &MessageTextSelection::closed, this, [this](int message) {
    const int row = m_model->rowOfMessage(message);
    if (row >= 0)
      update(m_model->index(row));
  });
  // A thread read again, or a message that changed, ends the selection in it.
  connect(m_model, &QAbstractItemModel::modelReset, m_selection, &MessageTextSelection::close);
  // Row numbers mean other rows after a reset; an anchor noted before it would restore the wrong
  // place.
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
    // The heights are still the old ones here, so this is the row the reader sees at the top. Its
    // top is zero or negative: -10 when 10 pixels of it are scrolled away.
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

// On the incremental path setMessages drops the new copy of a message that compares equal, so a
// difference in a field not compared here does not reach the bubble shown.
bool sameBubble(const BubbleData &a, const BubbleData &b) {
  return a.text == b.text && a.time == b.time && a.mine == b.mine && a.muted == b.muted &&
         a.status == b.status && a.note == b.note && a.sender == b.sender && a.senderColor == b.senderColor;
}

// Compares the new list with the one read, index by index, to avoid a reset that would lose the
// measured heights. With 50 messages read and 53 given, of which number 10 has a new note, one
// message is replaced and three are appended.
void MessageListView::setMessages(QList<BubbleData> messages) {
  // A thread read again keeps the reader's place at its end.
  ++m_adjusting;
  // Covers both ways out of the method. The count drops before keepEnd, which does nothing while
  // it is above zero.
  const auto done = qScopeGuard([this] {
    --m_adjusting;
    keepEnd();
  });
  m_model->setLayoutWidth(viewport()->width(), width(), m_textScale);
  const QList<BubbleData> &current = m_model->messages();
  const qsizetype old = current.size();
  // The comparison needs equal numbering: index i here is message i of the thread only when the
  // rows read start at message 0. A shorter list means messages went away, which leads to a
  // rebuild.
  bool incremental = old > 0 && messages.size() >= old && m_model->firstLoaded() == 0;
  QList<int> changed;
  for (qsizetype i = 0; incremental && i < old; ++i) {
    if (sameBubble(current[i], messages[i]))
      continue;
    // Day separators depend on the times, so a changed time can add or remove rows and replacing
    // one bubble is not enough.
    if (!(current[i].time == messages[i].time))
      incremental = false;
    else
      changed.append(int(i));
  }
  if (!incremental) {
    // The rows are built first, since the messages are moved away in the next call. No previous
    // time and index 0 mark this list as the start of the thread.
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
  // The time the first new message is compared with to decide on a day separator; with no message
  // read, the model's stored time stands in for the last one.
  const std::optional<LocalTime> previous =
      current.isEmpty() ? m_model->timeBefore() : std::optional(current.last().time);
  QList<MessageRow> rows = rowsFor(messages, previous, m_model->messageCount());
  m_model->appendRows(std::move(messages), std::move(rows));
}

void MessageListView::setTextScale(double scale) {
  m_textScale = scale;
  m_model->setLayoutWidth(viewport()->width(), width(), m_textScale);
}

// The rectangle is empty for a message that is not read, and lies partly or wholly outside the
// viewport when its row is scrolled away.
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
  m_followEnd = true;
  // After a jump far back the foot of the list is a row standing for unread newer messages, so the
  // thread is read again from its end before going there.
  if (!readsToEnd())
    openThread(m_model->messageCount());
  ++m_adjusting;
  scrollToBottom();
  // The scroll above can measure rows and change the range, so the maximum is taken again.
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
  // A copy, because setRows replaces the list this refers to. QList shares its data, so taking it
  // copies no bubbles.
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
    // Runs on the early return too. The flag is cleared before the signal, so a slot that asks
    // placing() gets false.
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
    // A line at or below the viewport's top means everything from it to the end fits, and the list
    // stays at its end. A line at -240 has the view scrolled up by 240 instead.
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

// The pill is a child of the list, not of the viewport, so it is placed by the viewport's geometry
// within the list. Its size is adjusted first because centring needs the width of the current
// text.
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

// Walks up from the row at the viewport's last pixel. With the viewport at 1000 to 1600, a message
// at 1550 to 1650 is cut off and passed over, and one at 1480 to 1550 is the answer. A message at
// 900 to 1700 counts because it fills the view.
int MessageListView::lastMessageInView() const {
  if (!isVisible() || m_model->rowCount() == 0)
    return -1;
  const int top = verticalOffset();
  const int bottom = top + viewport()->height();
  int row = m_model->rowAt(bottom - 1);
  // The rows end above the viewport's foot, so the search starts at the last one.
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

// A caller that holds m_adjusting has to release it first, or the call has no effect.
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
  // A list of 5000 pixels in a viewport of 600 scrolls from 0 to 4400; one that fits gets the
  // range 0 to 0.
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

// The rectangle is relative to the viewport, so its distance from the wanted place is added to the
// bar's value, which the bar clamps to its range.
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
    // QRect's bottom is the last pixel inside, hence the 1: a row 50 high at 580 has its bottom at
    // 629, and in a viewport of 600 the bar moves by 30.
    bar->setValue(bar->value() + rect.bottom() + 1 - h);
    break;
  case PositionAtCenter:
    bar->setValue(bar->value() + rect.center().y() - h / 2);
    break;
  case EnsureVisible:
    // A row taller than the viewport is shown from its top, as it cannot fit whole.
    if (rect.top() < 0 || rect.height() > h)
      bar->setValue(bar->value() + rect.top());
    else if (rect.bottom() >= h)
      bar->setValue(bar->value() + rect.bottom() + 1 - h);
    break;
  }
}

void MessageListView::rowsInserted(const QModelIndex &parent, int start, int end) {
  QAbstractItemView::rowsInserted(parent, start, end);
  layoutLater();
}

void MessageListView::reset() {
  QAbstractItemView::reset();
  layoutLater();
}

// Several changes in a row share one layout. The flag lets paintEvent do it when the paint comes
// before the timer.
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
  // The first row may start above the painted area: at offset 1000, a row starting at 1025 is
  // drawn at 25 even when the area begins at 40.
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
    // Cleared before scrolling, because settle runs inside the scroll and would otherwise return
    // to the end when a height changes.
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
    // Cleared before the work, so a request made during the layout or the scroll gets a timer of
    // its own.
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

// The order matters: the range must fit the new heights before the anchor is restored, or the bar
// would clamp the value; settle then works from the restored place, and the selection is placed
// once rows have stopped moving.
void MessageListView::layoutNow() {
  m_layoutPending = false;
  updateGeometries();
  const int anchor = std::exchange(m_anchorRow, -1);
  if (anchor >= 0 && !m_followEnd && anchor < m_model->rowCount()) {
    ++m_adjusting;
    QScrollBar *bar = verticalScrollBar();
    // An anchor noted at -10 that now stands at 30 moves the bar by 40, which puts it back at -10.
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

// The base class shifts the viewport's pixels, which must not happen inside a paint. The rows
// coming into view are measured before the selection is placed over its bubble.
void MessageListView::scrollContentsBy(int dx, int dy) {
  if (!m_paintLayout)
    QAbstractItemView::scrollContentsBy(dx, dy);
  if (dy != 0)
    settle();
  placeSelection();
  if (dy != 0)
    emit viewMoved();
}

void MessageListView::settle() {
  // Setting the bar below leads back here through scrollContentsBy; m_settling stops that
  // recursion. A hidden list waits for showEvent.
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
  // Measuring can shrink rows and bring others into range, so it repeats until a pass changes
  // nothing, with 16 passes as the limit.
  for (int pass = 0; pass < 16; ++pass) {
    const QModelIndex top = indexAt(QPoint(1, 0));
    const int anchor = top.isValid() ? top.row() : 0;
    const int anchorTop = visualRect(m_model->index(anchor)).top();
    bool changed = false;
    for (int row = anchor; row < m_model->rowCount(); ++row) {
      // In a viewport of 600, rows are measured down to those starting at 900 and up to those
      // ending at -300.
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
    // The range is renewed before the bar is set, so a grown list can reach its new place. If a
    // row above grows from 60 to 90, the anchor slips down by 30 and the bar follows by 30.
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
  // The base class updates the geometries during its resize handling, so the model needs the new
  // width before that.
  m_model->setLayoutWidth(viewport()->width(), width(), m_textScale);
  QAbstractItemView::resizeEvent(e);
  placePill();
  // Rows that come into view at the new size are measured.
  layoutLater();
  viewport()->update();
}

} // namespace tallowmark
