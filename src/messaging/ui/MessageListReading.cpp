// What of a thread the message list reads, and when: the rows of its end on opening, older and
// newer ones as the view comes near them, and the rows around a place far from those read.
#include "MessageListView.h"

#include "ChatLayout.h"

#include "base/TimeLabels.h"

#include <QScopeGuard>
#include <QScrollBar>

#include <algorithm>
#include <optional>
#include <utility>

namespace tallowmark {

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

void MessageListView::openThread(int count) {
  // Far back, a thread read again keeps the reader's place: the rows around the message at the
  // top of the view are read, not a place estimated from the rows of the end.
  int anchor = -1, within = 0;
  if (!m_followEnd)
    for (int row = std::max(m_model->rowAt(verticalOffset()), 0); row < m_model->rowCount(); ++row) {
      if (m_model->rowTop(row) >= verticalOffset() + viewport()->height())
        break;
      if (m_model->at(row).kind == MessageRow::Kind::message) {
        anchor = m_model->at(row).message;
        within = verticalOffset() - m_model->rowTop(leadRow(row));
        break;
      }
    }
  {
    // At the end, a thread read again keeps the reader's place at its end.
    ++m_adjusting;
    const bool settling = std::exchange(m_settling, true);
    const auto done = qScopeGuard([this, settling] {
      m_settling = settling;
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
  if (anchor >= 0 && anchor < count)
    windowAt(anchor, within);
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
  // Until the rows and the place are set, the old place (clamped to the new range) is nowhere the
  // reader went: nothing is read for it.
  const bool settling = std::exchange(m_settling, true);
  windowAt(message);
  const int row = m_model->rowOfMessage(message);
  if (row >= 0) {
    ++m_adjusting;
    verticalScrollBar()->setValue(m_model->rowTop(leadRow(row)) + within);
    --m_adjusting;
    // A place far from the end is no longer followed.
    m_followEnd = isNearBottom(this);
  }
  m_settling = settling;
  if (!settling)
    settle();
}

int MessageListView::leadRow(int row) const {
  // A message's day label and the unread line over it count as its rows.
  while (row > 0 && (m_model->at(row - 1).kind == MessageRow::Kind::day ||
                     m_model->at(row - 1).kind == MessageRow::Kind::unread))
    --row;
  return row;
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

} // namespace tallowmark
