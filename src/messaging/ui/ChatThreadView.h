// What a one-to-one and a group conversation share: the header's subtitle, the offline strip, the
// body with the painted message list, the composer and the mailbox check every 3 s while the
// window has focus; sending asks the owner to confirm once per view. The view applies every
// change of the store, also while covered; what a reader does on seeing new messages (marking
// them read, receipts) waits until it is shown again. ChatThreadPage is the full
// page around one, left by its back action or Escape.
#pragma once

#include "identity/OwnerContext.h"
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
  // Opens at that message of the thread (its row, as the store counts them) instead of the end.
  void openAt(int message);

protected:
  ChatThreadView(OwnerContext owner, QString threadKey, QWidget *parent);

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
  // The thread was seen with what it holds now: marks it read (and what else the view does).
  virtual void seen();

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

private:
  void start();
  void followConnection();
  void onStoreChanged(const MessagingChanges &changes);

  bool m_started = false;
  // A change came while the view was hidden: it is seen when the view shows again.
  bool m_unseen = false;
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
