// The "Messages" part of the chat list's search: one row per message found, with its
// conversation's name and the matching line, that opens the conversation at that message.
#pragma once

#include "platform/Clock.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QListView;

namespace tallowmark {

class MessageSearchModel;

class MessageSearchResults : public QWidget {
  Q_OBJECT
public:
  struct Row {
    QString name; // the conversation's
    bool group = false;
    QString line; // the message's text
    bool mine = false;
    LocalTime time;
  };

  // open is called with the index of the row chosen (a click, Return or Enter).
  explicit MessageSearchResults(std::function<void(int row)> open, QWidget *parent = nullptr);

  // Shown while it has rows.
  void setRows(const QList<Row> &rows);
  int rowCount() const;
  QString titleAt(int row) const;
  // The line a row shows under the name: the time, and the text on one line, "You: " before mine.
  QString lineAt(int row) const;
  static QString lineOf(const Row &row);
  QListView *listView() const { return m_list; }

private:
  MessageSearchModel *m_model;
  QListView *m_list;
};

} // namespace tallowmark
