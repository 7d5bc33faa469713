// The message list of a conversation: a model of rows (day separators and messages) and a view
// that paints each row; bubble sizes are measured once per width, so opening a thread of
// thousands of messages builds no widget per message.
#pragma once

#include "MessageBubble.h"

#include <QAbstractListModel>
#include <QListView>

#include <functional>
#include <optional>
#include <vector>

namespace tallowmark {

struct MessageRow {
  enum class Kind { day, message };
  Kind kind = Kind::message;
  QString day;       // the day text of a separator
  BubbleData bubble; // a message; its width comes from the view
  int message = -1;  // the message's index in the thread
};

class MessageListModel : public QAbstractListModel {
  Q_OBJECT
public:
  enum Role { KindRole = Qt::UserRole + 1, TextRole, MineRole, MessageIndexRole, DayRole };
  using QAbstractListModel::QAbstractListModel;

  void setRows(QList<MessageRow> rows);
  // Appends rows at the end, keeping every measured size.
  void appendRows(QList<MessageRow> rows);
  // Replaces a message's bubble data (same time); measured again.
  void replaceMessage(int message, const BubbleData &bubble);
  const MessageRow &at(int row) const { return m_rows.at(row); }
  const QList<MessageRow> &rows() const { return m_rows; }
  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;

  // Sizes at the current width, measured on first use.
  QSize rowSize(int row) const;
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
  // A message's preview changed: measure it again.
  void invalidateMessage(int message);
  // The row of a message, or -1.
  int rowOfMessage(int message) const {
    return message >= 0 && message < m_rowOfMessage.size() ? m_rowOfMessage.at(message) : -1;
  }
  int messageCount() const { return int(m_rowOfMessage.size()); }

private:
  BubbleData sized(int row) const;

  QList<MessageRow> m_rows;
  QList<int> m_rowOfMessage;
  mutable std::vector<QSize> m_sizes;
  double m_listWidth = 0;
  double m_bubbleWidth = 120;
  double m_textScale = 1.0;
  PreviewSource m_previewSource;
  std::function<void(int)> m_paintHook;
};

// Whether two messages look the same in a list.
bool sameBubble(const BubbleData &a, const BubbleData &b);

class MessageListView : public QListView {
  Q_OBJECT
public:
  static constexpr int kSideMargin = 12;
  static constexpr int kGap = 3;

  explicit MessageListView(QWidget *parent = nullptr);

  MessageListModel *messageModel() const { return m_model; }
  // Messages oldest first; a day separator goes before the first one and wherever the day text
  // changes. Each bubble's maximum width is set here from the list's width. A list that only
  // grew at its end, or whose messages changed in place, keeps every other row as measured.
  void setMessages(const QList<BubbleData> &messages);
  const QList<BubbleData> &messages() const { return m_messages; }
  void setTextScale(double scale);
  int messageCount() const { return m_model->messageCount(); }
  // The bubble's rectangle of a message, in viewport coordinates.
  QRect bubbleRect(int message) const;
  double bubbleWidth() const { return m_model->bubbleWidth(); }
  void scrollToEnd();
  // After the next frame; a jump asked again before then is one jump.
  void scrollToEndLater();

  std::function<void(int message)> onPreviewClicked;

protected:
  void resizeEvent(QResizeEvent *e) override;
  bool viewportEvent(QEvent *e) override;
  void mouseReleaseEvent(QMouseEvent *e) override;

private:
  QList<MessageRow> rowsFor(const QList<BubbleData> &messages, qsizetype from) const;

  MessageListModel *m_model;
  QList<BubbleData> m_messages;
  double m_textScale = 1.0;
  bool m_scrollPending = false;
};

} // namespace tallowmark
