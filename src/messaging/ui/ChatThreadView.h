// What a one-to-one and a group conversation share: the header's subtitle, the offline strip, the
// body with the painted message list, the composer and the mailbox check every 3 s while the
// window has focus; sending asks the owner to confirm once per view. The view applies every
// change of the store, also while covered; a message counts as seen (read, receipted) only once
// its row was inside the visible part of the list while the user could see the conversation.
// ChatThreadPage is the full page around one, left by its back action or Escape.
#pragma once

#include "identity/OwnerContext.h"
#include "messaging/ChatTransport.h"
#include "messaging/MessagingChanges.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QStackedLayout;
class QVBoxLayout;

namespace tallowmark {

class ChatComposer;
class ChatHeader;
class EmptyState;
class MessageListView;
class Timer;

class ChatThreadView : public QWidget {
  Q_OBJECT
public:
  static constexpr int kRefreshMs = 3000;

  ~ChatThreadView() override;

  ChatHeader *header() const { return m_header; }
  ChatComposer *composer() const { return m_composer; }
  MessageListView *list() const { return m_list; }
  bool isOffline() const { return m_offline; }
  bool isSending() const { return m_sending; }
  virtual QCoro::Task<void> send() = 0;
  // Puts the caret in the composer (the list when the composer is gone), now or once shown:
  // opening a conversation leaves the keyboard where the user writes next.
  void focusComposer();
  // Opens at that message of the thread (its row, as the store counts them) instead of the end.
  void openAt(int message);

protected:
  ChatThreadView(ChatTransport transport, OwnerContext owner, QString threadKey, QWidget *parent);

  void showEvent(QShowEvent *e) override;

  // The parts in the order they stand in `col` under the header; the body's stack holds the list
  // first, and the subclass adds what shows instead of it.
  QLabel *newSubtitle();
  void addOfflineStrip(QVBoxLayout *col, QWidget *parent);
  void addBody(QVBoxLayout *col, QWidget *parent);
  void addComposer(QVBoxLayout *col, std::function<void(const QString &)> onEdited, QWidget *parent);

  QCoro::Task<void> refresh();
  // False when the owner declined or the view is gone or hidden meanwhile.
  QCoro::Task<bool> confirmSending(QString recipient);
  void startSending();
  // True when it was sent; else the text goes back into the composer and the error shows.
  bool finishSending(const QString &text, const std::optional<QString> &error);

  // The first check of the mailbox once shown.
  virtual void openingRefresh() { refresh(); }
  // After the first check was started and the timer runs.
  virtual void started() = 0;
  virtual void offlineChanged() = 0;
  // Applies what changed to the header and the list, shown or not.
  virtual void applyChanges(const MessagingChanges &changes) = 0;
  // Whether the user can see the conversation now: it is shown, the window has focus, and no
  // dialog, sheet or lock screen stands over it. A message counts as seen only while this holds.
  bool canSeeNow() const;
  // What the user saw of the thread reached the message at that index (m_seenThrough): marks
  // the thread read up to there (and what else the view does then).
  virtual void seenThrough(int message);
  // The thread was read anew (its rows may stand elsewhere): seen again from what is in view.
  void resetSeen() { m_seenThrough = -1; }

  ChatTransport m_transport;
  OwnerContext m_owner;
  QString m_threadKey;
  ChatHeader *m_header = nullptr;
  QLabel *m_subtitle = nullptr;
  QLabel *m_offlineStrip = nullptr;
  QStackedLayout *m_body = nullptr;
  MessageListView *m_list = nullptr;
  EmptyState *m_empty = nullptr;
  ChatComposer *m_composer = nullptr;
  Timer *m_timer = nullptr;
  bool m_sending = false;
  bool m_offline = false;
  // The newest message the user has seen in this view; -1 before any.
  int m_seenThrough = -1;

private:
  void start();
  void followConnection();
  void onStoreChanged(const MessagingChanges &changes);
  // The one place that decides what was seen; run after the event that may have shown it, so
  // that the list has laid its rows out.
  void checkSeen();
  void checkSeenLater();
  // On opening: the line above the first message not read yet.
  void markUnreadLine();

  bool m_started = false;
  bool m_checkPending = false;
  bool m_focusOnShow = false;
  bool m_confirmed = false;
  int m_openAt = -1;
};

class ChatThreadPage : public QWidget {
  Q_OBJECT
protected:
  explicit ChatThreadPage(QWidget *parent);

  // Leaves the page when it is the navigator's top.
  std::function<void()> backAction();
  void keyPressEvent(QKeyEvent *e) override;

  QVBoxLayout *m_column;
};

} // namespace tallowmark
