// A group conversation: the header with the group, the connection chip and "Group info", the
// offline strip, the painted message list with each sender named (or the empty state), and the
// composer, replaced by a notice once the group is left. While shown it checks the mailbox every
// 3 s when the window has focus and marks the thread read; it sends after the owner confirmed
// once per view.
#pragma once

#include "messaging/MessagingRecords.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QStackedLayout;
class QToolButton;

namespace tallowmark {

class ChatComposer;
class ChatHeader;
class EmptyState;
class MessageListView;
class ShellTimer;
struct BubbleData;

// One message of a group as the list paints it: sender line in the sender's accent on others'
// messages, the history mark on shared history, the signature marks, the error line.
BubbleData groupBubble(const QString &ownerId, const MessageRecord &record, double maxWidth,
                       double textScale);

class GroupConversationView : public QWidget {
  Q_OBJECT
public:
  static constexpr int kRefreshMs = 3000;

  GroupConversationView(QString ownerId, QString ownerDir, QString bootstrap, QString groupId,
                        std::function<void()> back = {}, QWidget *parent = nullptr);
  ~GroupConversationView() override;

  ChatHeader *header() const { return m_header; }
  ChatComposer *composer() const { return m_composer; }
  MessageListView *list() const { return m_list; }
  QLabel *subtitle() const { return m_subtitle; }
  bool isOffline() const { return m_offline; }
  bool isSending() const { return m_sending; }
  QCoro::Task<void> send();

protected:
  void showEvent(QShowEvent *e) override;

private:
  void start();
  QCoro::Task<void> refresh();
  void onStoreChanged();
  void openInfo();
  void rebuild();

  QString m_ownerId;
  QString m_ownerDir;
  QString m_bootstrap;
  QString m_groupId;
  QString m_threadKey;
  QStackedLayout *m_pages = nullptr; // the conversation, or "Group not found"
  ChatHeader *m_header = nullptr;
  QLabel *m_subtitle = nullptr;
  QLabel *m_offlineStrip = nullptr;
  QStackedLayout *m_body = nullptr;
  MessageListView *m_list = nullptr;
  EmptyState *m_empty = nullptr;
  QWidget *m_emptyHost = nullptr;
  ChatComposer *m_composer = nullptr;
  QWidget *m_leftNotice = nullptr;
  ShellTimer *m_timer = nullptr;
  bool m_started = false;
  bool m_sending = false;
  bool m_confirmed = false;
  bool m_offline = false;
  int m_seenCount = 0;
};

// The full page around a group conversation; its back action leaves the page.
class GroupConversationPage : public QWidget {
  Q_OBJECT
public:
  GroupConversationPage(QString ownerId, QString ownerDir, QString bootstrap, QString groupId,
                        QWidget *parent = nullptr);
  GroupConversationView *view() const { return m_view; }

protected:
  void keyPressEvent(QKeyEvent *e) override;

private:
  GroupConversationView *m_view;
};

} // namespace tallowmark
