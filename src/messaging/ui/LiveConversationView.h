// A one-to-one conversation: the header with the contact and the connection chip, the offline
// strip, the painted message list (or "Say hello"), and the composer. While shown it refreshes
// the mailbox every 3 s when the window has focus, marks the thread read, sends read receipts
// and typing marks as the settings say, and sends after the owner confirmed once per view.
#pragma once

#include "messaging/MessagingRecords.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLabel;
class QStackedLayout;

namespace tallowmark {

struct BubbleData;
class ChatComposer;
class ChatHeader;
class EmptyState;
class LinkPreviewCards;
class MessageListView;
class ShellTimer;

class LiveConversationView : public QWidget {
  Q_OBJECT
public:
  static constexpr int kRefreshMs = 3000;
  static constexpr qint64 kTypingGapMicros = 3000000;

  LiveConversationView(QString ownerId, QString ownerFolder, QString bootstrap, Contact contact,
                       std::function<void()> back = {}, QWidget *parent = nullptr);
  ~LiveConversationView() override;

  ChatHeader *header() const { return m_header; }
  ChatComposer *composer() const { return m_composer; }
  MessageListView *list() const { return m_list; }
  LinkPreviewCards *cards() const { return m_cards; }
  bool isOffline() const { return m_offline; }
  bool isSending() const { return m_sending; }
  QString subtitleText() const;
  // The contact as the store has it now, else the one given.
  Contact contact() const;

  QCoro::Task<void> send();

protected:
  void showEvent(QShowEvent *e) override;

private:
  void start();
  QCoro::Task<void> refresh();
  QCoro::Task<void> openingRefresh();
  void onStoreChanged();
  void readReceiptCheck();
  void readReceiptCheck(const QList<MessageRecord> &records);
  void readReceiptCheck(int theirs);
  void onEdited(const QString &text);
  void rebuild();
  void rebuildHeader();
  void rebuildMessages();
  // The bubble of the message at that index; its preview card is set or removed.
  BubbleData bubbleFor(int index, const MessageRecord &m);

  QString m_ownerId;
  QString m_folder;
  QString m_bootstrap;
  Contact m_given;
  QString m_threadKey;

  ChatHeader *m_header = nullptr;
  QLabel *m_subtitle = nullptr;
  QLabel *m_offlineStrip = nullptr;
  QStackedLayout *m_body = nullptr;
  MessageListView *m_list = nullptr;
  EmptyState *m_empty = nullptr;
  ChatComposer *m_composer = nullptr;
  LinkPreviewCards *m_cards = nullptr;
  ShellTimer *m_timer = nullptr;

  bool m_started = false;
  bool m_sending = false;
  bool m_confirmed = false;
  bool m_offline = false;
  // The thread as shown.
  QList<MessageRecord> m_records;
  bool m_cardsVerified = false;
  int m_seenCount = 0;
  int m_receiptCount = 0;
  qint64 m_lastTypingMicros = 0;
};

// The full page around a conversation; its back action leaves the page.
class LiveConversationPage : public QWidget {
  Q_OBJECT
public:
  LiveConversationPage(QString ownerId, QString ownerFolder, QString bootstrap, Contact contact,
                       QWidget *parent = nullptr);
  LiveConversationView *view() const { return m_view; }

protected:
  void keyPressEvent(QKeyEvent *e) override;

private:
  LiveConversationView *m_view;
};

} // namespace tallowmark
