// The composer at the bottom of a conversation: a rounded field of one to five lines (then it
// scrolls) and a round send button that shows a spinner while a send runs. With enter-to-send
// on, Enter without modifiers sends (never while sending) and inserts no line break; Shift+Enter
// breaks the line. The composer never checks the text: the screen's send action does.
#pragma once

#include <QWidget>

#include <functional>

class QPlainTextEdit;
class QToolButton;

namespace tallowmark {

class BusyIndicator;

class ChatComposer : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMaxLines = 5;

  ChatComposer(std::function<void()> send, bool enterToSend, bool sending, const QString &hint,
               std::function<void(const QString &)> changed = {}, QWidget *parent = nullptr);

  // The editing state is the field's; the screen reads and sets it here.
  QPlainTextEdit *editor() const { return m_edit; }
  QString text() const;
  void setText(const QString &text);
  void clear();
  bool sending() const { return m_sending; }
  void setSending(bool sending);
  bool enterToSend() const { return m_enterToSend; }
  void setEnterToSend(bool on);
  QToolButton *sendButton() const { return m_button; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void paintEvent(QPaintEvent *) override;

private:
  void fitHeight();

  std::function<void()> m_send;
  std::function<void(const QString &)> m_changed;
  bool m_enterToSend;
  bool m_sending;
  QPlainTextEdit *m_edit;
  QToolButton *m_button;
  BusyIndicator *m_spinner;
};

} // namespace tallowmark
