#include "MessageListView.h"

#include "ChatLayout.h"
#include "DayLabel.h"

#include "base/TimeLabels.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>

namespace tallowmark {

namespace {

class MessageRowDelegate : public QStyledItemDelegate {
public:
  MessageRowDelegate(MessageListModel *model, QObject *parent)
      : QStyledItemDelegate(parent), m_model(model) {}

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override {
    return m_model->rowSize(index.row());
  }

  void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override {
    const MessageRow &row = m_model->at(index.row());
    if (row.kind == MessageRow::Kind::day) {
      DayLabel::paint(*p, QRect(0, opt.rect.top(), int(m_model->rowWidth()), opt.rect.height()), row.day);
      return;
    }
    m_model->painted(row.message);
    const MessageBubble bubble = m_model->bubble(index.row());
    // Placed against the viewport, whatever width the row was measured at.
    const double x = row.bubble.mine
                         ? m_model->rowWidth() - MessageListView::kSideMargin - bubble.size().width()
                         : MessageListView::kSideMargin;
    bubble.paint(*p, QPointF(x, opt.rect.top() + MessageListView::kGap / 2.0));
  }

private:
  MessageListModel *m_model;
};

} // namespace

void MessageListModel::setRows(QList<MessageRow> rows) {
  beginResetModel();
  m_rows = std::move(rows);
  m_rowOfMessage.clear();
  for (int i = 0; i < m_rows.size(); ++i)
    if (m_rows[i].kind == MessageRow::Kind::message) {
      m_rows[i].message = int(m_rowOfMessage.size());
      m_rowOfMessage.append(i);
    }
  m_sizes.assign(size_t(m_rows.size()), QSize());
  endResetModel();
}

void MessageListModel::appendRows(QList<MessageRow> rows) {
  if (rows.isEmpty())
    return;
  const int first = int(m_rows.size());
  beginInsertRows({}, first, first + int(rows.size()) - 1);
  for (MessageRow &r : rows) {
    if (r.kind == MessageRow::Kind::message) {
      r.message = int(m_rowOfMessage.size());
      m_rowOfMessage.append(int(m_rows.size()));
    }
    m_rows.append(std::move(r));
    m_sizes.push_back(QSize());
  }
  endInsertRows();
}

void MessageListModel::replaceMessage(int message, const BubbleData &bubble) {
  const int row = rowOfMessage(message);
  if (row < 0)
    return;
  m_rows[row].bubble = bubble;
  invalidateMessage(message);
}

int MessageListModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= m_rows.size())
    return {};
  const MessageRow &row = m_rows.at(index.row());
  switch (role) {
  case Qt::DisplayRole:
  case Qt::AccessibleTextRole:
    return row.kind == MessageRow::Kind::day ? row.day.toUpper() : row.bubble.text;
  case KindRole:
    return int(row.kind);
  case TextRole:
    return row.bubble.text;
  case MineRole:
    return row.bubble.mine;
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
  m_bubbleWidth = bubbleWidth;
  m_textScale = textScale;
  if (changed && !m_rows.isEmpty()) {
    m_sizes.assign(size_t(m_rows.size()), QSize());
    emit layoutAboutToBeChanged();
    emit layoutChanged();
  }
}

BubbleData MessageListModel::sized(int row) const {
  BubbleData d = m_rows.at(row).bubble;
  d.maxWidth = m_bubbleWidth;
  d.textScale = m_textScale;
  if (m_previewSource)
    d.preview = m_previewSource(m_rows.at(row).message);
  return d;
}

MessageBubble MessageListModel::bubble(int row) const {
  return MessageBubble(sized(row));
}

QSize MessageListModel::rowSize(int row) const {
  QSize &s = m_sizes[size_t(row)];
  if (s.isValid())
    return s;
  const MessageRow &r = m_rows.at(row);
  if (r.kind == MessageRow::Kind::day)
    s = QSize(1, DayLabel::rowHeight());
  else {
    const std::optional<BubblePreview> preview =
        m_previewSource ? m_previewSource(r.message) : std::optional<BubblePreview>();
    s = QSize(1, int(MessageBubble::measureHeight(r.bubble, m_bubbleWidth, m_textScale,
                                                  preview ? &*preview : nullptr)) +
                     MessageListView::kGap);
  }
  return s;
}

void MessageListModel::invalidateMessage(int message) {
  if (message < 0 || message >= m_rowOfMessage.size())
    return;
  const int row = m_rowOfMessage.at(message);
  const QSize before = m_sizes[size_t(row)];
  m_sizes[size_t(row)] = QSize();
  if (before.isValid() && rowSize(row) != before) {
    // Another height moves every row below it.
    emit layoutAboutToBeChanged();
    emit layoutChanged();
  } else {
    emit dataChanged(index(row), index(row));
  }
}

MessageListView::MessageListView(QWidget *parent) : QListView(parent) {
  setObjectName(QStringLiteral("messageList"));
  m_model = new MessageListModel(this);
  setModel(m_model);
  setItemDelegate(new MessageRowDelegate(m_model, this));
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setResizeMode(QListView::Adjust);
  setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
  verticalScrollBar()->setSingleStep(24);
}

bool sameBubble(const BubbleData &a, const BubbleData &b) {
  return a.text == b.text && a.time == b.time && a.mine == b.mine && a.muted == b.muted &&
         a.status == b.status && a.note == b.note && a.sender == b.sender && a.senderColor == b.senderColor;
}

QList<MessageRow> MessageListView::rowsFor(const QList<BubbleData> &messages, qsizetype from) const {
  QList<MessageRow> rows;
  rows.reserve((messages.size() - from) * 11 / 10 + 1);
  QDate lastDate;
  QString lastDay;
  if (from > 0) {
    lastDate = messages[from - 1].time.date();
    lastDay = fmtDay(messages[from - 1].time);
  }
  for (qsizetype i = from; i < messages.size(); ++i) {
    const LocalTime &t = messages[i].time;
    const QDate date = t.date();
    // The day text can change only where the date does.
    if (i == 0 || date != lastDate) {
      const QString day = fmtDay(t);
      if (i == 0 || day != lastDay)
        rows.append(MessageRow{MessageRow::Kind::day, day, {}, -1});
      lastDay = day;
      lastDate = date;
    }
    rows.append(MessageRow{MessageRow::Kind::message, QString(), messages[i], -1});
  }
  return rows;
}

void MessageListView::setMessages(const QList<BubbleData> &messages) {
  m_model->setLayoutWidth(viewport()->width(), width(), m_textScale);
  const qsizetype old = m_messages.size();
  bool incremental = old > 0 && messages.size() >= old;
  QList<int> changed;
  for (qsizetype i = 0; incremental && i < old; ++i) {
    if (sameBubble(m_messages[i], messages[i]))
      continue;
    if (!(m_messages[i].time == messages[i].time))
      incremental = false;
    else
      changed.append(int(i));
  }
  if (!incremental) {
    m_messages = messages;
    m_model->setRows(rowsFor(m_messages, 0));
    return;
  }
  m_messages = messages;
  for (int i : changed)
    m_model->replaceMessage(i, m_messages[i]);
  if (messages.size() > old)
    m_model->appendRows(rowsFor(m_messages, old));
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
        m_model->at(row).bubble.mine ? viewport()->width() - kSideMargin - int(s.width()) : kSideMargin;
    return QRect(x, r.top() + kGap / 2, int(s.width()), int(s.height()));
  }
  return {};
}

void MessageListView::scrollToEnd() {
  scrollToBottom();
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void MessageListView::scrollToEndLater() {
  if (m_scrollPending)
    return;
  m_scrollPending = true;
  QTimer::singleShot(0, this, [this] {
    m_scrollPending = false;
    executeDelayedItemsLayout();
    scrollToEnd();
  });
}

void MessageListView::resizeEvent(QResizeEvent *e) {
  m_model->setLayoutWidth(viewport()->width(), width(), m_textScale);
  QListView::resizeEvent(e);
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
  return QListView::viewportEvent(e);
}

void MessageListView::mouseReleaseEvent(QMouseEvent *e) {
  QListView::mouseReleaseEvent(e);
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
