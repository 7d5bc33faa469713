// The "Messages" part of the chat list's search: one row per message found, with its
// conversation's name and the matching line, that opens the conversation at that message.
#pragma once

#include "platform/Clock.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace tallowmark {

class ListRowButton;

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

  // open is called with the index of the row chosen.
  explicit MessageSearchResults(std::function<void(int row)> open, QWidget *parent = nullptr);

  // The rows a first frame shows; the others are made after it.
  static constexpr int kFirstRows = 12;

  // Shown while it has rows.
  void setRows(const QList<Row> &rows);
  int rowCount() const { return int(m_rows.size()); }
  // Made now when it was still to come.
  ListRowButton *rowButton(int row);
  // The line a row shows under the name: the time, and the text on one line, "You: " before mine.
  static QString lineOf(const Row &row);

private:
  // Makes the buttons of the rows before `end`.
  void makeRows(int end);

  std::function<void(int)> m_open;
  QList<Row> m_rows;
  QVBoxLayout *m_column;
  QList<ListRowButton *> m_buttons;
};

} // namespace tallowmark
