// The rows of a conversation's message list: day labels and bubbles, their heights (estimated
// until a row is measured) and their running sums.
#include "MessageListView.h"

#include "ChatLayout.h"
#include "DayLabel.h"

#include <algorithm>

namespace tallowmark {

void MessageListModel::indexRows(int from) {
  for (int i = from; i < m_rows.size(); ++i)
    if (m_rows[i].kind == MessageRow::Kind::message)
      m_rowOfMessage.append(i);
}

void MessageListModel::setRows(QList<BubbleData> messages, QList<MessageRow> rows) {
  beginResetModel();
  m_messages = std::move(messages);
  m_rows = std::move(rows);
  m_rowOfMessage.clear();
  m_rowOfMessage.reserve(m_messages.size());
  indexRows(0);
  m_measured.assign(size_t(m_rows.size()), false);
  m_offsets.assign(estimates(0));
  endResetModel();
}

void MessageListModel::appendRows(QList<BubbleData> messages, QList<MessageRow> rows) {
  if (rows.isEmpty())
    return;
  const int first = int(m_rows.size());
  beginInsertRows({}, first, first + int(rows.size()) - 1);
  m_messages.append(std::move(messages));
  m_rows.append(std::move(rows));
  indexRows(first);
  m_measured.resize(size_t(m_rows.size()), false);
  for (int h : estimates(first))
    m_offsets.append(h);
  endInsertRows();
}

void MessageListModel::replaceMessage(int message, BubbleData bubble) {
  if (rowOfMessage(message) < 0)
    return;
  m_messages[message] = std::move(bubble);
  invalidateMessage(message);
}

int MessageListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size())
    return {};
  const MessageRow &row = m_rows.at(index.row());
  const bool day = row.kind == MessageRow::Kind::day;
  switch (role) {
  case Qt::DisplayRole:
  case Qt::AccessibleTextRole:
    return day ? row.day.toUpper() : m_messages.at(row.message).text;
  case KindRole:
    return int(row.kind);
  case TextRole:
    return day ? QString() : m_messages.at(row.message).text;
  case MineRole:
    return !day && m_messages.at(row.message).mine;
  case MessageIndexRole:
    return row.message;
  case DayRole:
    return row.day;
  default:
    return {};
  }
}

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
    m_offsets.assign(estimates(0));
    emit layoutChanged();
    return;
  }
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
  const MessageRow &r = m_rows.at(row);
  if (r.kind == MessageRow::Kind::day)
    return DayLabel::rowHeight();
  const std::optional<BubblePreview> preview =
      m_previewSource ? m_previewSource(r.message) : std::optional<BubblePreview>();
  return int(MessageBubble::estimateHeight(m_messages.at(r.message), m_bubbleWidth, m_textScale,
                                           preview ? &*preview : nullptr)) +
         MessageListView::kGap;
}

std::vector<int> MessageListModel::estimates(int from) const {
  std::vector<int> out;
  out.reserve(size_t(m_rows.size() - from));
  for (int row = from; row < m_rows.size(); ++row)
    out.push_back(estimate(row));
  return out;
}

int MessageListModel::measuredHeight(int row) const {
  const MessageRow &r = m_rows.at(row);
  if (r.kind == MessageRow::Kind::day)
    return DayLabel::rowHeight();
  const std::optional<BubblePreview> preview =
      m_previewSource ? m_previewSource(r.message) : std::optional<BubblePreview>();
  return int(MessageBubble::measureHeight(m_messages.at(r.message), m_bubbleWidth, m_textScale,
                                          preview ? &*preview : nullptr)) +
         MessageListView::kGap;
}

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
  if (message < 0 || message >= m_rowOfMessage.size())
    return;
  const int row = m_rowOfMessage.at(message);
  // A row laid out with its estimate gets a new estimate; a measured one is measured again.
  const int h = m_measured[size_t(row)] ? measuredHeight(row) : estimate(row);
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
