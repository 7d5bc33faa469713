// The rows of a conversation's message list: day labels and bubbles, their heights (estimated
// until a row is measured) and their running sums.
#include "MessageListView.h"

#include "ChatLayout.h"
#include "DayLabel.h"

#include <algorithm>

namespace tallowmark {

namespace {

MessageRow earlierRow() {
  return MessageRow{MessageRow::Kind::earlier, QStringLiteral("Earlier messages"), -1};
}

MessageRow laterRow() {
  return MessageRow{MessageRow::Kind::later, QStringLiteral("Newer messages"), -1};
}

bool isSpacer(const MessageRow &r) {
  return r.kind == MessageRow::Kind::earlier || r.kind == MessageRow::Kind::later;
}

} // namespace

// Adds the rows that hold messages in order, so entry i is the row of message m_first + i. It only
// appends: a caller that has shifted rows already indexed clears m_rowOfMessage and starts at 0,
// while rows added at the end need just their own start.
void MessageListModel::indexRows(int from) {
  for (int i = from; i < m_rows.size(); ++i)
    if (m_rows[i].kind == MessageRow::Kind::message)
      m_rowOfMessage.append(i);
}

void MessageListModel::estimatePerMessage() {
  // From the rows read, day labels included; the older messages are estimated to look alike.
  if (m_messages.isEmpty() || (m_first == 0 && m_later == 0))
    return;
  // The rows for messages not read are left out, since their height is worked out from this
  // figure. With 50 messages read and rows of 3000 pixels in all, the result is 60. The floor of 1
  // lets the view divide by it when it turns pixels into messages.
  int sum = 0;
  for (int row = 0; row < m_rows.size(); ++row)
    if (!isSpacer(m_rows[row]))
      sum += estimateOf(m_rows[row]);
  m_perMessage = std::max(1, int(sum / m_messages.size()));
}

// Replaces everything, and the reset makes persistent indexes invalid. The rows come without those
// for messages not read, which are added here, and their message numbers count from the start of
// the thread, not from first.
void MessageListModel::setRows(QList<BubbleData> messages, QList<MessageRow> rows, int first,
                               std::optional<LocalTime> before, int later) {
  beginResetModel();
  m_first = first;
  m_later = std::max(later, 0);
  m_before = first > 0 ? before : std::nullopt;
  m_messages = std::move(messages);
  m_rows = std::move(rows);
  if (m_first > 0)
    m_rows.prepend(earlierRow());
  if (m_later > 0)
    m_rows.append(laterRow());
  m_rowOfMessage.clear();
  m_rowOfMessage.reserve(m_messages.size());
  // Indexing comes after the row put in front, which shifts the others. The estimates come after
  // m_first, m_later and m_perMessage are set, as the rows at both ends are sized from them.
  indexRows(0);
  estimatePerMessage();
  m_measured.assign(size_t(m_rows.size()), false);
  m_offsets.assign(estimates(m_rows));
  endResetModel();
}

// Puts older messages in front while the rows already there keep their heights and measured marks.
// m_perMessage stays as it is, so the row for the older messages shrinks in proportion: from 200
// messages to 150, at 60 pixels each, it goes from 12000 to 9000.
void MessageListModel::prependRows(QList<BubbleData> messages, QList<MessageRow> rows, int first,
                                   std::optional<LocalTime> before) {
  if (first >= m_first || messages.isEmpty())
    return;
  std::vector<int> heights(size_t(m_offsets.count()));
  for (int row = 0; row < m_offsets.count(); ++row)
    heights[size_t(row)] = m_offsets.height(row);
  std::vector<char> measured = m_measured;
  // The view is told of a removal and then of an insertion. Rows, heights and marks agree at the
  // end of both, since the view may ask for rows as soon as it is told.
  if (m_first > 0) {
    // The row of the older messages goes; it comes back at its new height when some are left.
    beginRemoveRows({}, 0, 0);
    m_rows.removeFirst();
    heights.erase(heights.begin());
    measured.erase(measured.begin());
    m_offsets.assign(heights);
    m_measured = measured;
    endRemoveRows();
  }
  if (first > 0)
    rows.prepend(earlierRow());
  const int n = int(rows.size());
  beginInsertRows({}, 0, n - 1);
  m_first = first;
  m_before = first > 0 ? before : std::nullopt;
  messages.append(std::move(m_messages));
  m_messages = std::move(messages);
  // The messages and m_first must be in place by now: estimateOf() looks a message up by its
  // number and sizes the row of the older ones from m_first.
  const std::vector<int> added = estimates(rows);
  rows.append(std::move(m_rows));
  m_rows = std::move(rows);
  heights.insert(heights.begin(), added.begin(), added.end());
  measured.insert(measured.begin(), size_t(n), false);
  m_measured = std::move(measured);
  m_offsets.assign(std::move(heights));
  // The old rows have moved down, so the index is built anew.
  m_rowOfMessage.clear();
  m_rowOfMessage.reserve(m_messages.size());
  indexRows(0);
  endInsertRows();
}

// Takes messages that directly follow the last one read; their row numbers depend on whether a row
// for newer messages ends the list.
void MessageListModel::appendRows(QList<BubbleData> messages, QList<MessageRow> rows) {
  if (rows.isEmpty())
    return;
  const int n = int(messages.size());
  if (m_later == 0) {
    const int first = int(m_rows.size());
    beginInsertRows({}, first, first + int(rows.size()) - 1);
    m_messages.append(std::move(messages));
    m_rows.append(std::move(rows));
    indexRows(first);
    m_measured.resize(size_t(m_rows.size()), false);
    for (int h : estimates(m_rows, first))
      m_offsets.append(h);
    endInsertRows();
    return;
  }
  // Before the row of the newer messages, which gets shorter (or goes, once all are read).
  const int at = int(m_rows.size()) - 1;
  beginInsertRows({}, at, at + int(rows.size()) - 1);
  m_messages.append(std::move(messages));
  const std::vector<int> added = estimates(rows);
  std::vector<int> heights(size_t(m_offsets.count()));
  for (int row = 0; row < m_offsets.count(); ++row)
    heights[size_t(row)] = m_offsets.height(row);
  heights.insert(heights.begin() + at, added.begin(), added.end());
  m_measured.insert(m_measured.begin() + at, added.size(), false);
  for (qsizetype i = 0; i < rows.size(); ++i)
    m_rows.insert(at + i, rows[i]);
  m_rowOfMessage.clear();
  indexRows(0);
  m_later = std::max(0, m_later - n);
  // The last height is still that of the row for the newer messages: with 80 left and 50 added it
  // becomes 30 * 60 = 1800. At 0 the row is removed below, as a change of its own.
  heights.back() = m_later * m_perMessage;
  m_offsets.assign(std::move(heights));
  endInsertRows();
  if (m_later == 0) {
    const int last = int(m_rows.size()) - 1;
    beginRemoveRows({}, last, last);
    m_rows.removeLast();
    m_measured.pop_back();
    std::vector<int> rest(static_cast<size_t>(last));
    for (int row = 0; row < last; ++row)
      rest[size_t(row)] = m_offsets.height(row);
    m_offsets.assign(std::move(rest));
    endRemoveRows();
  }
}

// Counts n more messages at the end as not read; no message is added, only the row that stands for
// them appears or grows.
void MessageListModel::addLater(int n) {
  if (n <= 0)
    return;
  if (m_later == 0) {
    const int at = int(m_rows.size());
    beginInsertRows({}, at, at);
    m_later = n;
    m_rows.append(laterRow());
    // Its height is a product with nothing to measure, so it is marked as done.
    m_measured.push_back(true);
    m_offsets.append(m_later * m_perMessage);
    endInsertRows();
    return;
  }
  // Only a height changes, which the model's row signals cannot say, so a layout change is
  // announced instead.
  emit layoutAboutToBeChanged();
  m_later += n;
  m_offsets.setHeight(m_offsets.count() - 1, m_later * m_perMessage);
  emit layoutChanged();
}

void MessageListModel::replaceMessage(int message, BubbleData bubble) {
  if (rowOfMessage(message) < 0)
    return;
  // m_messages begins at m_first: with m_first at 150, message 170 is entry 20.
  m_messages[message - m_first] = std::move(bubble);
  invalidateMessage(message);
}

int MessageListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size())
    return {};
  const MessageRow &row = m_rows.at(index.row());
  // True for every row without a message, the unread line and the rows at both ends included.
  // Their message number is -1 and must not reach m_messages.
  const bool day = row.kind != MessageRow::Kind::message;
  switch (role) {
  case Qt::DisplayRole:
  case Qt::AccessibleTextRole:
    if (isSpacer(row))
      return row.day;
    return day ? row.day.toUpper() : m_messages.at(row.message - m_first).text;
  case KindRole:
    return int(row.kind);
  case TextRole:
    return day ? QString() : m_messages.at(row.message - m_first).text;
  case MineRole:
    return !day && m_messages.at(row.message - m_first).mine;
  case MessageIndexRole:
    return row.message;
  case DayRole:
    return row.day;
  default:
    return {};
  }
}

// Heights depend on the bubble width and the text scale, so a new row width by itself is just
// stored. When either of the two changes, measured heights no longer hold and all rows go back to
// estimates.
void MessageListModel::setLayoutWidth(double rowWidth, double listWidth, double textScale) {
  const double bubbleWidth = bubbleMaxWidth(listWidth);
  if (rowWidth == m_listWidth && bubbleWidth == m_bubbleWidth && textScale == m_textScale)
    return;
  const bool changed = bubbleWidth != m_bubbleWidth || textScale != m_textScale;
  m_listWidth = rowWidth;
  if (changed && !m_rows.isEmpty()) {
    emit layoutAboutToBeChanged();
    m_bubbleWidth = bubbleWidth;
    m_textScale = textScale;
    m_measured.assign(size_t(m_rows.size()), false);
    estimatePerMessage();
    m_offsets.assign(estimates(m_rows));
    emit layoutChanged();
    return;
  }
  // With no rows yet, the values wait for the estimates that setRows() makes.
  m_bubbleWidth = bubbleWidth;
  m_textScale = textScale;
}

BubbleData MessageListModel::sized(int row) const {
  BubbleData d = bubbleData(row);
  d.maxWidth = m_bubbleWidth;
  d.textScale = m_textScale;
  if (m_previewSource)
    d.preview = m_previewSource(m_rows.at(row).message);
  return d;
}

MessageBubble MessageListModel::bubble(int row) const {
  return MessageBubble(sized(row));
}

int MessageListModel::estimate(int row) const {
  return estimateOf(m_rows.at(row));
}

// A row for messages not read is as high as all of them together, which keeps the scroll range
// near that of the whole thread. The day label and the unread line share one height.
int MessageListModel::estimateOf(const MessageRow &r) const {
  if (r.kind == MessageRow::Kind::earlier)
    return m_first * m_perMessage;
  if (r.kind == MessageRow::Kind::later)
    return m_later * m_perMessage;
  if (r.kind != MessageRow::Kind::message)
    return DayLabel::rowHeight();
  const std::optional<BubblePreview> preview =
      m_previewSource ? m_previewSource(r.message) : std::optional<BubblePreview>();
  return int(MessageBubble::estimateHeight(*message(r.message), m_bubbleWidth, m_textScale,
                                           preview ? &*preview : nullptr)) +
         MessageListView::kGap;
}

std::vector<int> MessageListModel::estimates(const QList<MessageRow> &rows, int from) const {
  std::vector<int> out;
  out.reserve(size_t(rows.size() - from));
  for (int row = from; row < rows.size(); ++row)
    out.push_back(estimateOf(rows[row]));
  return out;
}

int MessageListModel::measuredHeight(int row) const {
  const MessageRow &r = m_rows.at(row);
  if (isSpacer(r))
    return m_offsets.height(row);
  if (r.kind != MessageRow::Kind::message)
    return DayLabel::rowHeight();
  const std::optional<BubblePreview> preview =
      m_previewSource ? m_previewSource(r.message) : std::optional<BubblePreview>();
  return int(MessageBubble::measureHeight(*message(r.message), m_bubbleWidth, m_textScale,
                                          preview ? &*preview : nullptr)) +
         MessageListView::kGap;
}

// True means that the height changed and the rows below moved; no signal is sent, so the caller
// has to act on it. A second call, or an estimate that was right, gives false.
bool MessageListModel::measure(int row) {
  if (m_measured[size_t(row)])
    return false;
  m_measured[size_t(row)] = true;
  const int h = measuredHeight(row);
  if (h == m_offsets.height(row))
    return false;
  m_offsets.setHeight(row, h);
  return true;
}

void MessageListModel::invalidateMessage(int message) {
  const int row = rowOfMessage(message);
  if (row < 0)
    return;
  // A row laid out with its estimate gets a new estimate; a measured one is measured again.
  const int h = m_measured[size_t(row)] ? measuredHeight(row) : estimate(row);
  // At the same height the rows below stay where they are, so announcing this one row is enough.
  if (h == m_offsets.height(row)) {
    emit dataChanged(index(row), index(row));
    return;
  }
  // The rows below move.
  emit layoutAboutToBeChanged();
  m_offsets.setHeight(row, h);
  emit layoutChanged();
}

} // namespace tallowmark
