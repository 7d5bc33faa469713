// A group conversation: the header with the group, the connection chip and "Group info", the
// offline strip, the painted message list with each sender named (or the empty state), and the
// composer, replaced by a notice once the group is left. While shown it checks the mailbox every
// 3 s when the window has focus and marks the thread read; it sends after the owner confirmed
// once per view.
#pragma once

#include "ChatThreadView.h"

#include "identity/OwnerContext.h"
#include "messaging/MessagingRecords.h"

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QStackedLayout;

namespace tallowmark {

struct BubbleData;

// One message of a group as the list paints it: sender line in the sender's accent on others'
// messages, the history mark on shared history, the signature marks, the error line.
BubbleData groupBubble(const QString &ownerId, const MessageRecord &record, double maxWidth,
                       double textScale);

class GroupConversationView : public ChatThreadView {
  Q_OBJECT
public:
  GroupConversationView(ChatTransport transport, OwnerContext owner, QString groupId,
                        std::function<void()> back = {}, QWidget *parent = nullptr);

  QLabel *subtitle() const { return m_subtitle; }
  QCoro::Task<void> send() override;

protected:
  void started() override;
  void offlineChanged() override;
  void applyChanges(const MessagingChanges &changes) override;

private:
  void openInfo();
  void rebuild();
  // The header, the strips and the composer; false when the group is gone.
  bool rebuildFrame();
  void rebuildMessages();
  void appendMessages(int from);

  QString m_groupId;
  QStackedLayout *m_pages = nullptr; // the conversation, or "Group not found"
  QWidget *m_emptyHost = nullptr;
  QWidget *m_leftNotice = nullptr;
};

// The full page around a group conversation; its back action leaves the page.
class GroupConversationPage : public ChatThreadPage {
  Q_OBJECT
public:
  GroupConversationPage(ChatTransport transport, OwnerContext owner, QString groupId,
                        QWidget *parent = nullptr);
  GroupConversationView *view() const { return m_view; }

private:
  GroupConversationView *m_view;
};

} // namespace tallowmark
