// A one-to-one conversation: the header with the contact and the connection chip, the offline
// strip, the painted message list (or "Say hello"), and the composer. While shown it refreshes
// the mailbox every 3 s when the window has focus, marks the thread read, sends read receipts
// and typing marks as the settings say, and sends after the owner confirmed once per view.
#pragma once

#include "ChatThreadView.h"

#include "identity/OwnerContext.h"
#include "messaging/MessagingRecords.h"

#include <qcoro/qcorotask.h>

#include <functional>

namespace tallowmark {

struct BubbleData;
class LinkPreviewCards;
class SettingsFields;

class LiveConversationView : public ChatThreadView {
  Q_OBJECT
public:
  static constexpr qint64 kTypingGapMicros = 3000000;

  LiveConversationView(ChatTransport transport, OwnerContext owner, Contact contact,
                       std::function<void()> back = {}, QWidget *parent = nullptr);

  LinkPreviewCards *cards() const { return m_cards; }
  QString subtitleText() const;
  // The contact as the store has it now, else the one given.
  Contact contact() const;

  QCoro::Task<void> send() override;

protected:
  void openingRefresh() override;
  void started() override;
  void offlineChanged() override;
  void applyChanges(const MessagingChanges &changes) override;
  void seenThrough(int message) override;
  void paintEvent(QPaintEvent *e) override;

private:
  QCoro::Task<void> refreshThenReceipts();
  // A receipt tells the contact that all their messages were read: it goes once the newest of
  // them was seen (m_seenThrough), and once for each growth of their number.
  void readReceiptCheck();
  void onEdited(const QString &text);
  void rebuild();
  void rebuildHeader();
  void applySettings(const SettingsFields &fields);
  // The whole thread, read again.
  void rebuildMessages();
  // The rows from `from` on, after the thread grew.
  void appendMessages(int from);
  // The bubble of the message at that index; its preview card is set or removed.
  BubbleData bubbleFor(int index, const MessageRecord &m);

  Contact m_given;
  LinkPreviewCards *m_cards = nullptr;
  // Whether the contact was added by the user, as the thread's cards and marks were built.
  bool m_contactAdded = false;
  int m_receiptCount = 0;
  qint64 m_lastTypingMicros = 0;
};

// The full page around a conversation; its back action leaves the page.
class LiveConversationPage : public ChatThreadPage {
  Q_OBJECT
public:
  LiveConversationPage(ChatTransport transport, OwnerContext owner, Contact contact,
                       QWidget *parent = nullptr);
  LiveConversationView *view() const { return m_view; }

private:
  LiveConversationView *m_view;
};

} // namespace tallowmark
