/*
 * Runs an open conversation: it keeps the mailbox checked, passes store changes on to the subclass
 * and works out how far the user has read. The subclass builds the parts with the add methods; the
 * first show then runs start(), which connects the remaining signals and starts the timer.
 * Anything that may bring messages into view calls checkSeenLater(), which leads to one
 * checkSeen() from the event loop. Sending goes through confirmSending(), startSending() and
 * finishSending(), in that order.
 */
#include "ChatThreadView.h"

#include "ChatComposer.h"
#include "MessageListView.h"

#include "lock/AppLock.h"
#include "lock/ConfirmActionAuth.h"
#include "messaging/ConnectionStatus.h"
#include "messaging/MessagingStore.h"
#include "platform/AppFocus.h"
#include "platform/Timer.h"
#include "settings/SettingsController.h"
#include "ui/ErrorSnack.h"
#include "ui/Navigator.h"
#include "ui/WindowCovers.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace tallowmark {

// Creates no child widgets. The subclass has to call addBody() before the first show, because
// start() and the seen check use m_list without testing it.
ChatThreadView::ChatThreadView(ChatTransport transport, OwnerContext owner, QString threadKey,
                               QWidget *parent)
    : QWidget(parent), m_transport(std::move(transport)), m_owner(std::move(owner)),
      m_threadKey(std::move(threadKey)) {
  m_timer = new Timer(this);
  // From the start: a change before the view first shows is in the list when it does.
  connect(&MessagingStore::instance(), &MessagingStore::changed, this,
          [this](const MessagingChanges &changes) { onStoreChanged(changes); });
}

ChatThreadView::~ChatThreadView() {
  // Work still running when the view closes finishes without it (each step holds a QPointer).
  m_timer->stop();
}

// The label comes without a parent, so the caller must put it into a layout. Plain text keeps
// markup in a name from being interpreted.
QLabel *ChatThreadView::newSubtitle() {
  m_subtitle = new QLabel;
  m_subtitle->setObjectName(QStringLiteral("chatHeaderSubtitle"));
  m_subtitle->setTextFormat(Qt::PlainText);
  return m_subtitle;
}

void ChatThreadView::addOfflineStrip(QVBoxLayout *col, QWidget *parent) {
  m_offlineStrip = new QLabel(QStringLiteral("Couldn't check for new messages — retrying."), parent);
  m_offlineStrip->setObjectName(QStringLiteral("offlineStrip"));
  m_offlineStrip->setContentsMargins(16, 6, 16, 6);
  m_offlineStrip->setWordWrap(true);
  // Matches m_offline, which starts as false: offlineChanged() is called only when that value
  // changes.
  m_offlineStrip->hide();
  col->addWidget(m_offlineStrip);
}

void ChatThreadView::addBody(QVBoxLayout *col, QWidget *parent) {
  auto *bodyHost = new QWidget(parent);
  m_body = new QStackedLayout(bodyHost);
  m_list = new MessageListView(bodyHost);
  connect(m_list, &MessageListView::viewMoved, this, [this] { checkSeenLater(); });
  // Added first, so the list is index 0 and is what shows until the subclass switches.
  m_body->addWidget(m_list);
  col->addWidget(bodyHost, 1);
}

void ChatThreadView::addComposer(QVBoxLayout *col, std::function<void(const QString &)> onEdited,
                                 QWidget *parent) {
  QPointer<ChatThreadView> self(this);
  m_composer = new ChatComposer(
      [self] {
        if (self)
          self->send();
      },
      SettingsController::instance().enterToSend, false, QStringLiteral("Signed message"),
      std::move(onEdited), parent);
  col->addWidget(m_composer);
}

void ChatThreadView::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  // Started on the first show only, and before checkSeenLater(), which does nothing until then.
  if (!m_started)
    start();
  checkSeenLater();
  if (std::exchange(m_focusOnShow, false)) {
    // After the show has reached the children: a hidden editor takes no focus.
    QPointer<ChatThreadView> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self)
        self->focusComposer();
    });
  }
}

void ChatThreadView::focusComposer() {
  if (!isVisible()) {
    m_focusOnShow = true;
    return;
  }
  // A missing or hidden composer leaves the keyboard with the list, so it can still be scrolled.
  QWidget *target = m_composer && m_composer->isVisible() ? static_cast<QWidget *>(m_composer->editor())
                                                          : static_cast<QWidget *>(m_list);
  target->setFocus(Qt::OtherFocusReason);
}

// The change goes into the list first, so that the check looks at the new rows.
void ChatThreadView::onStoreChanged(const MessagingChanges &changes) {
  applyChanges(changes);
  checkSeenLater();
}

bool ChatThreadView::canSeeNow() const {
  return isVisible() && AppFocus::instance().value() && !appLockActive() && !WindowCovers::covers(this);
}

// Several events in one turn of the event loop share a single check. The flag is cleared before
// checkSeen() runs, so what that check sets off can ask for another.
void ChatThreadView::checkSeenLater() {
  if (!m_started || m_checkPending)
    return;
  m_checkPending = true;
  QTimer::singleShot(0, this, [this] {
    m_checkPending = false;
    checkSeen();
  });
}

// The mark only moves forward here: after 9 was seen, scrolling back to 6 reports nothing. The
// count of new messages below is renewed even while the user can't see the view, so it grows while
// the conversation is covered.
void ChatThreadView::checkSeen() {
  if (canSeeNow() && !m_list->placing()) {
    const int last = m_list->lastMessageInView();
    if (last > m_seenThrough) {
      m_seenThrough = last;
      seenThrough(last);
    }
  }
  // The messages from others that came below what the reader saw.
  m_list->setNewBelow(MessagingStore::instance().incomingAfter(m_owner.id, m_threadKey, m_seenThrough));
}

void ChatThreadView::markUnreadLine() {
  const int first = MessagingStore::instance().firstUnreadRow(m_owner.id, m_threadKey);
  // A negative row means nothing is unread, and no line is drawn.
  if (first >= 0)
    m_list->setUnreadFrom(first);
}

void ChatThreadView::seenThrough(int message) {
  MessagingStore::instance().markReadThrough(m_owner.id, m_threadKey, message);
}

void ChatThreadView::start() {
  // Set first, since checkSeenLater() ignores calls until it is true.
  m_started = true;
  // Checks at once when focus returns, as the timer's ticks do nothing without it.
  connect(&AppFocus::instance(), &AppFocus::changed, this, [this] {
    if (AppFocus::instance().value())
      refresh();
    checkSeenLater();
  });
  // What stood over the conversation went: what is in view now counts as seen.
  connect(&WindowCovers::instance(), &WindowCovers::changed, this, [this] { checkSeenLater(); });
  connect(&AppLockState::instance(), &AppLockState::changed, this, [this] { checkSeenLater(); });
  // The strip tells what the chips tell: both follow the one account of the connection.
  connect(&ConnectionStatus::instance(), &ConnectionStatus::changed, this, [this] { followConnection(); });
  // The signal tells only of later changes, so the present state is fetched once here.
  followConnection();
  // Has to come before the first seen check, which may mark these messages read and so lose where
  // the line belongs. That check is deferred, so it can't run before start() is done.
  markUnreadLine();
  openingRefresh();
  QPointer<ChatThreadView> self(this);
  m_timer->start(kRefreshMs, [self] {
    if (self && AppFocus::instance().value())
      self->refresh();
  });
  started();
  // A search's message is shown before any unread line.
  if (m_openAt >= 0)
    m_list->showMessage(std::exchange(m_openAt, -1));
  else if (m_list->unreadFrom() >= 0)
    m_list->scrollToUnreadLater();
}

// Before the start the row is only remembered; start() then uses it once and sets it back to -1,
// which stands for none.
void ChatThreadView::openAt(int message) {
  if (m_started)
    m_list->showMessage(message);
  else
    m_openAt = message;
}

// The owner is copied into the coroutine's frame, so the awaited call does not depend on the view
// staying alive.
QCoro::Task<void> ChatThreadView::refresh() {
  // Its outcome reaches the strip through ConnectionStatus.
  const OwnerContext owner = m_owner;
  co_await m_transport.refresh(owner);
}

void ChatThreadView::followConnection() {
  const bool offline = ConnectionStatus::instance().checkFailing();
  if (offline != m_offline) {
    m_offline = offline;
    offlineChanged();
  }
}

QCoro::Task<bool> ChatThreadView::confirmSending(QString recipient) {
  QPointer<ChatThreadView> self(this);
  if (!m_confirmed) {
    const QString reason = QStringLiteral("Confirm sending signed messages to ") + recipient;
    QObject *context = this;
    const bool yes = co_await confirmActionAuth(context, reason);
    // self is tested before m_confirmed is written, because the view may have closed during the
    // question. Declining leaves m_confirmed false, so the next message asks again.
    if (!self || !yes)
      co_return false;
    self->m_confirmed = true;
  }
  // self comes first, so isVisible() is not called on a view that is gone.
  co_return self &&isVisible();
}

// Empties the composer, so the caller must keep the text and give it to finishSending(), which
// puts it back on failure.
void ChatThreadView::startSending() {
  m_sending = true;
  m_composer->setSending(true);
  m_composer->clear();
}

bool ChatThreadView::finishSending(const QString &text, const std::optional<QString> &error) {
  m_sending = false;
  m_composer->setSending(false);
  // No value means sent; an error that is set counts as a failure even if its text is empty.
  if (!error) {
    m_list->scrollToEndLater();
    return true;
  }
  m_composer->setText(text);
  showErrorSnack(this, *error);
  return false;
}

ChatThreadPage::ChatThreadPage(QWidget *parent) : QWidget(parent) {
  m_column = new QVBoxLayout(this);
  m_column->setContentsMargins(0, 0, 0, 0);
}

// The returned function holds a QPointer, so one kept longer than the page passes on null and not
// a dangling pointer.
std::function<void()> ChatThreadPage::backAction() {
  QPointer<ChatThreadPage> self(this);
  return [self] { Navigator::leaveIfTop(self); };
}

void ChatThreadPage::keyPressEvent(QKeyEvent *e) {
  // Escape is used up only if the page really was left; otherwise it goes on to the default
  // handling, like other keys.
  if (e->key() == Qt::Key_Escape && Navigator::leaveIfTop(this))
    return;
  QWidget::keyPressEvent(e);
}

} // namespace tallowmark
