// The message list of a conversation: a model of rows (day separators and messages) and a view
// that paints each row. Rows are measured when they come into view (the others are laid out
// with an estimate), so opening a thread of thousands of messages neither builds a widget per
// message nor shapes the text of messages nobody sees. The model keeps the running sums of the
// row heights: a new message, a row measured or a card that grows costs its own row, whatever
// the length of the thread.
//
// A long thread is read from its end: the rows hold its newest messages, and one row at the top
// stands for the older ones not read yet, as tall as they are estimated to be, so the scroll bar
// is sized by the whole thread. They are read as the reader or the keyboard comes near them. A
// jump far into the thread (a search hit, the unread line, the scroll bar dragged, Home) reads
// the rows around where it lands instead, with a row at the foot for the newer ones not read.
#pragma once

#include "MessageBubble.h"
#include "RowOffsets.h"

#include "platform/Clock.h"

#include <QAbstractItemView>
#include <QAbstractListModel>

class QPushButton;

#include <functional>
#include <optional>
#include <vector>

namespace tallowmark {

class MessageTextSelection;

struct MessageRow {
  // unread: the line above the messages not seen yet when the conversation opened; earlier and
  // later: the rows that stand for the older and the newer messages not read.
  enum class Kind { day, message, unread, earlier, later };
  Kind kind = Kind::message;
  QString day;      // the text of a separator
  int message = -1; // the message's index in the thread
};

class MessageListModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role { KindRole = Qt::UserRole + 1, TextRole, MineRole, MessageIndexRole, DayRole };
  using QAbstractListModel::QAbstractListModel;

  // The messages of the thread from index `first` on and their rows (message indices in
  // order), measured afresh; `before` is the time of the message before them.
  void setRows(QList<BubbleData> messages, QList<MessageRow> rows, int first = 0,
               std::optional<LocalTime> before = std::nullopt, int later = 0);
  // Older messages, from index `first` to firstLoaded(), go before the rows read; every row
  // already there keeps its measured size.
  void prependRows(QList<BubbleData> messages, QList<MessageRow> rows, int first,
                   std::optional<LocalTime> before);
  // Appends messages with their rows after the last one read, keeping every measured size: the
  // next of the newer ones not read, or new ones at the thread's end.
  void appendRows(QList<BubbleData> messages, QList<MessageRow> rows);
  // The thread grew by n messages after the ones not read at its end.
  void addLater(int n);
  // The newer messages not read.
  int laterCount() const { return m_later; }
  // Replaces a message's bubble data (same time); measured again.
  void replaceMessage(int message, BubbleData bubble);
  const MessageRow &at(int row) const { return m_rows.at(row); }
  const QList<MessageRow> &rows() const { return m_rows; }
  // The messages read: those from index firstLoaded() on.
  const QList<BubbleData> &messages() const { return m_messages; }
  int firstLoaded() const { return m_first; }
  // The time of the message before the first one read (none at the thread's start).
  const std::optional<LocalTime> &timeBefore() const { return m_before; }
  // A message by its index in the thread; null when it is not read.
  const BubbleData *message(int index) const {
    return index >= m_first && index - m_first < m_messages.size() ? &m_messages.at(index - m_first)
                                                                   : nullptr;
  }
  // The bubble data of a message row.
  const BubbleData &bubbleData(int row) const { return m_messages.at(m_rows.at(row).message - m_first); }
  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;

  // The height a row is laid out with: measured once it has been shown, estimated from its
  // text before (a long thread is never measured as a whole).
  QSize rowSize(int row) const { return QSize(1, m_offsets.height(row)); }
  // Where the row starts in the list, the list's height, and the row at a position (-1 outside).
  int rowTop(int row) const { return m_offsets.top(row); }
  int totalHeight() const { return m_offsets.total(); }
  int rowAt(int y) const { return m_offsets.rowAt(y); }
  bool isMeasured(int row) const { return m_measured[size_t(row)]; }
  // Measures the row at the current width; true when that changed its height.
  bool measure(int row);
  // rowWidth: the viewport's; listWidth: the whole list's, which the bubble width follows.
  void setLayoutWidth(double rowWidth, double listWidth, double textScale);
  double bubbleWidth() const { return m_bubbleWidth; }
  // The width rows are painted at (the viewport's).
  double rowWidth() const { return m_listWidth; }
  // The bubble of a message row at the current width, with its preview filled in.
  MessageBubble bubble(int row) const;
  // Fills in a message's preview element; none removes it.
  using PreviewSource = std::function<std::optional<BubblePreview>(int message)>;
  void setPreviewSource(PreviewSource source) { m_previewSource = std::move(source); }
  // Called when a message row is painted (a preview card loads only once it is seen).
  void setPaintHook(std::function<void(int message)> hook) { m_paintHook = std::move(hook); }
  void painted(int message) const {
    if (m_paintHook)
      m_paintHook(message);
  }
  // A message's preview changed: measure it again. A row that changes height is announced as a
  // layout change, before its height changes, so a view can note where its rows stood.
  void invalidateMessage(int message);
  // The row of a message, or -1 (also for one not read).
  int rowOfMessage(int message) const {
    const int i = message - m_first;
    return i >= 0 && i < m_rowOfMessage.size() ? m_rowOfMessage.at(i) : -1;
  }
  // The thread's length, read or not.
  int messageCount() const { return m_first + int(m_rowOfMessage.size()) + m_later; }
  // The height of the row that stands for the older messages (0 when all are read), and what
  // it counts for each of them.
  int earlierHeight() const { return m_first > 0 ? m_offsets.height(0) : 0; }
  // Where the row of the newer messages not read starts (the total when all are read).
  int laterTop() const { return m_later > 0 ? m_offsets.top(m_offsets.count() - 1) : m_offsets.total(); }
  int perMessage() const { return m_perMessage; }

private:
  BubbleData sized(int row) const;
  int estimate(int row) const;
  int estimateOf(const MessageRow &r) const;
  int measuredHeight(int row) const;
  std::vector<int> estimates(const QList<MessageRow> &rows, int from = 0) const;
  void indexRows(int from);
  // The estimated height of one message, from those read, for the row of the older ones.
  void estimatePerMessage();

  void setSpacerHeights();

  int m_first = 0;
  int m_later = 0;
  std::optional<LocalTime> m_before;
  int m_perMessage = 60;
  QList<BubbleData> m_messages;
  QList<MessageRow> m_rows;
  QList<int> m_rowOfMessage;
  std::vector<char> m_measured;
  RowOffsets m_offsets;
  double m_listWidth = 0;
  double m_bubbleWidth = 120;
  double m_textScale = 1.0;
  PreviewSource m_previewSource;
  std::function<void(int)> m_paintHook;
};

// Whether two messages look the same in a list.
bool sameBubble(const BubbleData &a, const BubbleData &b);

class MessageListView : public QAbstractItemView {
  Q_OBJECT
public:
  static constexpr int kSideMargin = 12;
  static constexpr int kGap = 3;

  explicit MessageListView(QWidget *parent = nullptr);
  ~MessageListView() override;

  MessageListModel *messageModel() const { return m_model; }
  // Messages oldest first; a day separator goes before the first one and wherever the day text
  // changes. Each bubble's maximum width is set here from the list's width. A list that only
  // grew at its end, or whose messages changed in place, keeps every other row as measured.
  void setMessages(QList<BubbleData> messages);
  // The same for a caller that knows what changed: the message at an index (its time unchanged)...
  void replaceMessage(int message, BubbleData bubble);
  // ...and messages added at the end.
  void appendMessages(QList<BubbleData> messages);
  // Where a long thread's messages come from: the bubbles of its rows from ≤ index < to, and
  // the time of one row (for the day label over the first one read).
  struct ThreadSource {
    std::function<QList<BubbleData>(int from, int to)> read;
    std::function<LocalTime(int index)> timeOf;
  };
  void setSource(ThreadSource source) { m_source = std::move(source); }
  // The thread of `count` messages read again from the source, from its end: the newest
  // kOpenMessages; older ones are read as they come near the viewport (or the keyboard, a jump
  // or the unread line goes to them).
  void openThread(int count);
  static constexpr int kOpenMessages = 100;
  static constexpr int kReadMessages = 60;
  // Farther than this from the rows read, a place is not read up to: the rows around it are
  // read instead.
  static constexpr int kFarMessages = 400;
  // Reads the older messages down to that index; the rows in view keep their place.
  void readFrom(int message);
  // Reads the newer messages up to (not including) that index.
  void readTo(int end);
  // Reads the message at that index (and rows around it) when it is not read: up to it when it
  // is near the rows read, else the rows around it instead, the view then at the message.
  void bringIn(int message);
  // Whether the thread's newest message is read (after a jump far back it may not be).
  bool readsToEnd() const { return m_model->laterCount() == 0; }
  // The thread grew by n messages that are not read (readsToEnd() is false).
  void addLater(int n) { m_model->addLater(n); }
  // The messages read, from index firstLoaded() on (all of them without a source).
  const QList<BubbleData> &messages() const { return m_model->messages(); }
  int firstLoaded() const { return m_model->firstLoaded(); }
  void setTextScale(double scale);
  int messageCount() const { return m_model->messageCount(); }
  // The bubble's rectangle of a message, in viewport coordinates.
  QRect bubbleRect(int message) const;
  double bubbleWidth() const { return m_model->bubbleWidth(); }
  // Jumps to the end, which the list then keeps (see followsEnd).
  void scrollToEnd();
  // After the next frame; a jump asked again before then is one jump.
  void scrollToEndLater();
  // Puts the message in the middle of the view, now and again after the next frame, once the rows
  // around it are measured; the list then stays there instead of following its end.
  void showMessage(int message);
  // True while the list is at its end (within the near-bottom distance, or not laid out yet):
  // it then stays at its end as rows come or grow, also while hidden. A reader who scrolls up
  // further stays where they are.
  bool followsEnd() const { return m_followEnd; }
  // The line "Unread messages" goes before the message at that index (-1: none).
  void setUnreadFrom(int message);
  int unreadFrom() const { return m_unreadFrom; }
  // Opens at the end, or, when the unread messages do not all fit, with their line at the top.
  void scrollToUnreadLater();
  // Until that place is taken, what is in view now is not what the reader is shown.
  bool placing() const { return m_placing; }
  // The pill at the list's foot: "N new messages" below while the reader is scrolled up (0
  // hides it). A click on it, or End, jumps to the end.
  void setNewBelow(int count);
  QPushButton *newMessagesPill() const { return m_pill; }
  // The last message whose row ends inside the viewport (or, taller than it, fills it); -1 when
  // none does or the list is not shown.
  int lastMessageInView() const;

  // Lays the rows out again; the rows in and near the viewport are measured first, and the
  // first row shown keeps its place (or the end stays in view).
  void doItemsLayout() override;

  QRect visualRect(const QModelIndex &index) const override;
  QModelIndex indexAt(const QPoint &point) const override;
  void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;

  std::function<void(int message)> onPreviewClicked;
  // The message the keyboard is on (-1: none); Ctrl+C and "Copy text" put its whole text on
  // the clipboard.
  int currentMessage() const;
  void copyMessage(int message);

signals:
  // The rows in view may be others now: scrolled, laid out again or resized.
  void viewMoved();

public:
  // The selectable text over the pressed bubble (hidden while none is open).
  MessageTextSelection *textSelection() const { return m_selection; }

protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override { return 0; }
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex &) const override { return false; }
  void setSelection(const QRect &, QItemSelectionModel::SelectionFlags) override {}
  QRegion visualRegionForSelection(const QItemSelection &) const override { return {}; }
  void rowsInserted(const QModelIndex &parent, int start, int end) override;
  void reset() override;
  void paintEvent(QPaintEvent *e) override;
  void showEvent(QShowEvent *e) override;
  void resizeEvent(QResizeEvent *e) override;
  bool viewportEvent(QEvent *e) override;
  void mousePressEvent(QMouseEvent *e) override;
  void mouseMoveEvent(QMouseEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;
  void contextMenuEvent(QContextMenuEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;
  void focusInEvent(QFocusEvent *e) override;
  void focusOutEvent(QFocusEvent *e) override;
  void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateGeometries() override;

private:
  // The rows of messages that follow one of time `previous` (none: the first of the thread),
  // numbered from firstIndex.
  QList<MessageRow> rowsFor(const QList<BubbleData> &messages, const std::optional<LocalTime> &previous,
                            int firstIndex) const;
  // Read older (newer) messages while the rows read end less than a viewport above (below)
  // the one shown; true when they read some.
  bool readAbove();
  bool readBelow();
  // Reads the rows around the message instead of those read now; the top of the view then
  // stands `within` below the top of the message's row.
  void windowAt(int message);
  void windowAt(int message, int within);
  // The first of the rows that go with the message's row: its day label, the unread line.
  int leadRow(int row) const;
  int loadedEnd() const { return m_model->firstLoaded() + int(m_model->messages().size()); }
  // Measures the rows in and near the viewport; lays out again while that changed heights.
  void settle();
  // Opens the selection over the text at the point, if there is one; false when not on a text.
  bool openSelection(QPoint pos);
  void placeSelection();
  void forwardToSelection(QMouseEvent *e);
  // Puts the end in view again when the list follows it.
  void keepEnd();
  // Rows came, went or changed height: laid out before the next paint.
  void layoutLater();
  // The scroll range from the rows' heights, the reader's place kept, the rows near the
  // viewport measured.
  void layoutNow();

  MessageListModel *m_model;
  ThreadSource m_source;
  double m_textScale = 1.0;
  bool m_scrollPending = false;
  bool m_followEnd = true;
  // The row at the top when rows changed height, and where it stood: it stays there.
  int m_anchorRow = -1;
  int m_anchorTop = 0;
  // The list moves its own scroll position: that is no reader scrolling.
  int m_adjusting = 0;
  bool m_settling = false;
  bool m_layoutPending = false;
  // Laying out inside a paint: the pixels are not moved, the paint draws them at their new place.
  bool m_paintLayout = false;
  void placePill();
  // The web address drawn at a point of the viewport, if any.
  std::optional<QString> linkAt(QPoint pos) const;
  void openLinkOnRelease(QMouseEvent *e);

  MessageTextSelection *m_selection = nullptr;
  QPushButton *m_pill = nullptr;
  int m_newBelow = 0;
  int m_unreadFrom = -1;
  // The address a left press went down on; a drag or a release elsewhere opens nothing.
  std::optional<QString> m_pressedLink;
  QPoint m_pressAt;
  bool m_placing = false;
  // A press opened the selection: the drag that follows selects in it.
  bool m_forwarding = false;
};

} // namespace tallowmark
