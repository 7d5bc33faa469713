// A one-to-one conversation whose contact is no longer stored: its history, read-only. The
// composer is disabled under a note; nothing typed here is shown as sent.
#pragma once

#include "base/ViewModels.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace tallowmark {

class ChatComposer;
class ChatHeader;
class MessageListView;

class ConversationView : public QWidget {
  Q_OBJECT
public:
  ConversationView(const Conversation &conversation, std::function<void()> back = {},
                   QWidget *parent = nullptr);

  MessageListView *list() const { return m_list; }
  ChatComposer *composer() const { return m_composer; }
  static QString noteText();

private:
  void rebuild();

  // The messages as they were when the view was built.
  QList<ChatMessage> m_messages;
  Conversation m_conversation;
  ChatHeader *m_header;
  MessageListView *m_list;
  ChatComposer *m_composer;
  QLabel *m_note;
};

} // namespace tallowmark
