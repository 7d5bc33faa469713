// The text of one bubble as a read-only text editor laid exactly over the painted text, so it
// can be selected with the mouse or keyboard and copied (Ctrl+C, the context menu). A list has
// one of these at most, opened over the bubble that is pressed; no message has a widget of its
// own.
#pragma once

#include "MessageBubble.h"

#include <QTextEdit>

namespace tallowmark {

class MessageTextSelection : public QTextEdit {
  Q_OBJECT
public:
  explicit MessageTextSelection(QWidget *parent);

  // Opens over the text of the bubble whose top left corner is at bubbleTopLeft (viewport
  // coordinates) and gives it the keyboard.
  void open(int message, const MessageBubble &bubble, QPoint bubbleTopLeft);
  void close();
  bool isOpen() const { return m_message >= 0; }
  int message() const { return m_message; }
  // The bubble moved (the list scrolled or was laid out again).
  void moveBubbleTo(QPoint bubbleTopLeft);

signals:
  void closed(int message);

protected:
  void focusOutEvent(QFocusEvent *e) override;
  void keyPressEvent(QKeyEvent *e) override;

private:
  int m_message = -1;
  QPoint m_offset; // of the text within the bubble
};

} // namespace tallowmark
