#include "ChatThreadView.h"

#include "ChatComposer.h"
#include "MessageListView.h"
#include "messaging/ChatTransport.h"

#include "lock/ConfirmActionAuth.h"
#include "messaging/ConnectionStatus.h"
#include "messaging/MessagingStore.h"
#include "platform/AppFocus.h"
#include "platform/Timer.h"
#include "settings/SettingsController.h"
#include "ui/ErrorSnack.h"
#include "ui/Navigator.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <utility>

namespace tallowmark {

ChatThreadView::ChatThreadView(OwnerContext owner, QString threadKey, QWidget *parent)
    : QWidget(parent), m_owner(std::move(owner)), m_threadKey(std::move(threadKey)) {
  m_timer = new Timer(this);
  // From the start: a change before the view first shows is in the list when it does.
  connect(&MessagingStore::instance(), &MessagingStore::changed, this,
          [this](const MessagingChanges &changes) { onStoreChanged(changes); });
}

ChatThreadView::~ChatThreadView() {
  // Work still running when the view closes finishes without it (each step holds a QPointer).
  m_timer->stop();
}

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
  m_offlineStrip->hide();
  col->addWidget(m_offlineStrip);
}

void ChatThreadView::addBody(QVBoxLayout *col, QWidget *parent) {
  auto *bodyHost = new QWidget(parent);
  m_body = new QStackedLayout(bodyHost);
  m_list = new MessageListView(bodyHost);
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
  if (!m_started) {
    start();
  } else if (m_unseen) {
    m_unseen = false;
    seen();
  }
}

void ChatThreadView::onStoreChanged(const MessagingChanges &changes) {
  applyChanges(changes);
  if (!m_started)
    return; // opening marks it read
  if (!isVisible()) {
    m_unseen = true;
    return;
  }
  seen();
}

void ChatThreadView::seen() {
  MessagingStore::instance().markThreadRead(m_owner.id, m_threadKey);
}

void ChatThreadView::start() {
  m_started = true;
  auto &store = MessagingStore::instance();
  connect(&AppFocus::instance(), &AppFocus::changed, this, [this] {
    if (AppFocus::instance().value())
      refresh();
  });
  // The strip tells what the chips tell: both follow the one account of the connection.
  connect(&ConnectionStatus::instance(), &ConnectionStatus::changed, this, [this] { followConnection(); });
  followConnection();
  store.markThreadRead(m_owner.id, m_threadKey);
  openingRefresh();
  QPointer<ChatThreadView> self(this);
  m_timer->start(kRefreshMs, [self] {
    if (self && AppFocus::instance().value())
      self->refresh();
  });
  started();
  if (m_openAt >= 0)
    m_list->showMessage(std::exchange(m_openAt, -1));
}

void ChatThreadView::openAt(int message) {
  if (m_started)
    m_list->showMessage(message);
  else
    m_openAt = message;
}

QCoro::Task<void> ChatThreadView::refresh() {
  // Its outcome reaches the strip through ConnectionStatus.
  const OwnerContext owner = m_owner;
  co_await ChatTransport::current().refresh(owner);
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
    if (!self || !yes)
      co_return false;
    self->m_confirmed = true;
  }
  co_return self &&isVisible();
}

void ChatThreadView::startSending() {
  m_sending = true;
  m_composer->setSending(true);
  m_composer->clear();
}

bool ChatThreadView::finishSending(const QString &text, const std::optional<QString> &error) {
  m_sending = false;
  m_composer->setSending(false);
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

std::function<void()> ChatThreadPage::backAction() {
  QPointer<ChatThreadPage> self(this);
  return [self] { Navigator::leaveIfTop(self); };
}

void ChatThreadPage::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape && Navigator::leaveIfTop(this))
    return;
  QWidget::keyPressEvent(e);
}

} // namespace tallowmark
