#include "LiveConversationView.h"

#include "ChatComposer.h"
#include "ChatHeader.h"
#include "ChatLayout.h"
#include "ChatTransport.h"
#include "ConnChip.h"
#include "ContactSheets.h"
#include "LinkPreviewCards.h"
#include "MessageListView.h"

#include "lock/ConfirmActionAuth.h"
#include "messaging/LinkPreviewParser.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "platform/Clock.h"
#include "settings/SettingsController.h"
#include "shell/AppFocus.h"
#include "shell/ConversationDrafts.h"
#include "shell/ShellTimer.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Theme.h"
#include "ui/widgets/EmptyState.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

LiveConversationView::LiveConversationView(QString ownerId, QString ownerFolder, QString bootstrap,
                                           Contact contact, std::function<void()> back, QWidget *parent)
    : QWidget(parent), m_ownerId(std::move(ownerId)), m_folder(std::move(ownerFolder)),
      m_bootstrap(std::move(bootstrap)), m_given(std::move(contact)), m_threadKey(m_given.vladHex) {
  setObjectName(QStringLiteral("liveConversationView"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  m_subtitle = new QLabel;
  m_subtitle->setObjectName(QStringLiteral("chatHeaderSubtitle"));
  m_subtitle->setTextFormat(Qt::PlainText);
  QPointer<LiveConversationView> self(this);
  auto tap = [self] {
    if (!self)
      return;
    showContactDetails(self, self->m_bootstrap, self->m_folder, self->m_ownerId, self->m_threadKey);
  };
  const Contact c = this->contact();
  m_header = new ChatHeader(Messaging::initialsFor(c.displayName()),
                            QColor::fromRgba(Messaging::accentFor(c.vladHex)), c.displayName(), m_subtitle,
                            c.verified, std::move(back), tap, {new ConnChip}, this);
  col->addWidget(m_header);

  m_offlineStrip = new QLabel(QStringLiteral("Couldn't check for new messages — retrying."), this);
  m_offlineStrip->setObjectName(QStringLiteral("offlineStrip"));
  m_offlineStrip->setContentsMargins(16, 6, 16, 6);
  m_offlineStrip->setWordWrap(true);
  m_offlineStrip->hide();
  col->addWidget(m_offlineStrip);

  auto *bodyHost = new QWidget(this);
  m_body = new QStackedLayout(bodyHost);
  m_list = new MessageListView(bodyHost);
  m_cards = new LinkPreviewCards(this);
  m_list->messageModel()->setPreviewSource([this](int message) { return m_cards->element(message); });
  m_list->messageModel()->setPaintHook([this](int message) { m_cards->painted(message); });
  m_list->onPreviewClicked = [this](int message) { m_cards->tapped(message, this); };
  connect(m_cards, &LinkPreviewCards::cardChanged, this,
          [this](int message) { m_list->messageModel()->invalidateMessage(message); });
  m_empty = new EmptyState(IconKind::lockOutline, QStringLiteral("Say hello"),
                           QStringLiteral("Messages with ") + c.displayName() +
                               QStringLiteral(" are end-to-end signed and encrypted."));
  m_empty->setObjectName(QStringLiteral("conversationEmpty"));
  m_body->addWidget(m_list);
  m_body->addWidget(m_empty);
  col->addWidget(bodyHost, 1);

  const auto &settings = SettingsController::instance();
  m_composer = new ChatComposer(
      [self] {
        if (self)
          self->send();
      },
      settings.enterToSend, false, QStringLiteral("Signed message"),
      [this](const QString &t) { onEdited(t); }, this);
  // A draft outlives the view: it is kept per conversation while the program runs.
  m_composer->setText(ConversationDrafts::instance().draft(m_ownerId, m_threadKey));
  col->addWidget(m_composer);

  m_timer = new ShellTimer(this);
  connect(&SettingsController::instance(), &SettingsController::changed, this, [this] { rebuild(); });
  connect(&Messaging::notifier(), &MessagingSignals::typingTickChanged, this, [this] { rebuildHeader(); });
  setAutoFillBackground(true);
  onThemeRebuild(this, [this] {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, TmColors::background());
    setPalette(pal);
    m_offlineStrip->setStyleSheet(
        QStringLiteral("background: %1; color: white;").arg(cssColor(TmColors::warning())));
    m_offlineStrip->setFont(chatFont(13, QFont::DemiBold));
    rebuildHeader();
  });
  rebuild();
}

LiveConversationView::~LiveConversationView() {
  // Work still running when the view closes finishes without it (each step holds a QPointer).
  m_timer->stop();
}

Contact LiveConversationView::contact() const {
  return MessagingStore::instance().contact(m_ownerId, m_threadKey).value_or(m_given);
}

void LiveConversationView::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  if (!m_started)
    start();
}

void LiveConversationView::start() {
  m_started = true;
  auto &store = MessagingStore::instance();
  connect(&store, &MessagingStore::changed, this, [this] { onStoreChanged(); });
  connect(&AppFocus::instance(), &AppFocus::changed, this, [this] {
    if (AppFocus::instance().value())
      refresh();
  });
  store.markThreadRead(m_ownerId, m_threadKey);
  openingRefresh();
  QPointer<LiveConversationView> self(this);
  m_timer->start(kRefreshMs, [self] {
    if (self && AppFocus::instance().value())
      self->refresh();
  });
  m_seenCount = m_list->messageCount();
  // The first frame already shows the end of the thread.
  m_list->scrollToEnd();
  m_list->scrollToEndLater();
}

QCoro::Task<void> LiveConversationView::openingRefresh() {
  QPointer<LiveConversationView> self(this);
  co_await refresh();
  if (self && self->isVisible())
    self->readReceiptCheck();
}

QCoro::Task<void> LiveConversationView::refresh() {
  QPointer<LiveConversationView> self(this);
  const QString bootstrap = m_bootstrap, folder = m_folder, owner = m_ownerId;
  const int result = co_await ChatTransport::current().refresh(bootstrap, folder, owner);
  if (!self)
    co_return;
  const bool offline = result < 0;
  if (offline != m_offline) {
    m_offline = offline;
    m_offlineStrip->setVisible(offline);
  }
}

void LiveConversationView::onStoreChanged() {
  if (!isVisible())
    return;
  auto &store = MessagingStore::instance();
  // Asked before redrawing: a reader who scrolled up stays where they are.
  const bool wasNear = isNearBottom(m_list);
  rebuildHeader();
  rebuildMessages();
  const int count = int(m_records.size());
  const bool near = count > m_seenCount && wasNear;
  m_seenCount = count;
  if (near)
    m_list->scrollToEndLater();
  readReceiptCheck(m_records);
  store.markThreadRead(m_ownerId, m_threadKey);
}

void LiveConversationView::readReceiptCheck() {
  if (!SettingsController::instance().readReceipts)
    return;
  int theirs = 0;
  MessagingStore::instance().forEachMessageWith(m_ownerId, m_threadKey,
                                                [&theirs](const MessageRecord &m) { theirs += !m.mine; });
  readReceiptCheck(theirs);
}

void LiveConversationView::readReceiptCheck(const QList<MessageRecord> &records) {
  if (!SettingsController::instance().readReceipts)
    return;
  int theirs = 0;
  for (const MessageRecord &m : records)
    theirs += !m.mine;
  readReceiptCheck(theirs);
}

void LiveConversationView::readReceiptCheck(int theirs) {
  if (theirs > 0 && theirs > m_receiptCount) {
    m_receiptCount = theirs;
    const QString bootstrap = m_bootstrap, folder = m_folder, peer = m_threadKey,
                  type = QStringLiteral("read");
    ChatTransport::current().sendControl(bootstrap, folder, peer, type);
  }
}

void LiveConversationView::onEdited(const QString &text) {
  ConversationDrafts::instance().setDraft(m_ownerId, m_threadKey, text);
  if (!SettingsController::instance().typingIndicators || text.trimmed().isEmpty())
    return;
  const qint64 now = Clock::instance().nowPrecise().instantMicros();
  if (now - m_lastTypingMicros < kTypingGapMicros)
    return;
  m_lastTypingMicros = now;
  const QString bootstrap = m_bootstrap, folder = m_folder, peer = m_threadKey,
                type = QStringLiteral("typing");
  ChatTransport::current().sendControl(bootstrap, folder, peer, type);
}

QCoro::Task<void> LiveConversationView::send() {
  QPointer<LiveConversationView> self(this);
  const QString text = m_composer->text().trimmed();
  if (text.isEmpty() || m_sending)
    co_return;
  if (!m_confirmed) {
    const QString reason = QStringLiteral("Confirm sending signed messages to ") + contact().displayName();
    QObject *context = this;
    const bool yes = co_await confirmActionAuth(context, reason);
    if (!self || !yes)
      co_return;
    self->m_confirmed = true;
  }
  if (!self || !isVisible())
    co_return;
  m_sending = true;
  m_composer->setSending(true);
  m_composer->clear();
  const QString bootstrap = m_bootstrap, folder = m_folder, owner = m_ownerId, peer = m_threadKey;
  const std::optional<QString> error =
      co_await ChatTransport::current().send(bootstrap, folder, owner, peer, text);
  if (!self)
    co_return;
  m_sending = false;
  m_composer->setSending(false);
  if (!error) {
    m_list->scrollToEndLater();
    co_return;
  }
  m_composer->setText(text);
  showErrorSnack(this, *error);
}

QString LiveConversationView::subtitleText() const {
  return m_subtitle->text();
}

void LiveConversationView::rebuild() {
  const auto &settings = SettingsController::instance();
  m_composer->setEnterToSend(settings.enterToSend);
  m_list->setTextScale(settings.messageTextScale);
  rebuildHeader();
  rebuildMessages();
}

void LiveConversationView::rebuildHeader() {
  const Contact c = contact();
  const QString name = c.displayName();
  m_header->setContact(Messaging::initialsFor(name), QColor::fromRgba(Messaging::accentFor(c.vladHex)), name,
                       c.verified);
  const bool typing =
      SettingsController::instance().typingIndicators && Messaging::isPeerTyping(m_ownerId, c.vladHex);
  QString text;
  if (typing)
    text = QStringLiteral("typing…");
  else if (c.nickname.trimmed().isEmpty())
    text = QStringLiteral("Unknown contact · tap to resolve");
  else if (c.verified)
    text = QStringLiteral("Verified identity");
  else
    text = shortId(c.vladHex);
  m_subtitle->setText(text);
  m_subtitle->setFont(chatFont(12, QFont::Normal, typing));
  m_subtitle->setStyleSheet(
      QStringLiteral("color: %1; background: transparent;")
          .arg(cssColor(typing ? QColor::fromRgba(kChatBlue) : TmColors::textSecondary())));
}

namespace {

bool sameText(const QString &a, const QString &b) {
  // The store's texts are shared with the copies kept here, so most compare by pointer.
  return a.isSharedWith(b) || a == b;
}

bool sameRecord(const MessageRecord &a, const MessageRecord &b) {
  return a.mine == b.mine && a.verified == b.verified && a.read == b.read && a.forwarded == b.forwarded &&
         a.time == b.time && sameText(a.body, b.body) && sameText(a.error, b.error) &&
         sameText(a.sender, b.sender);
}

} // namespace

BubbleData LiveConversationView::bubbleFor(int index, const MessageRecord &m) {
  BubbleData b;
  const bool unreadable = !m.mine && m.body.isEmpty() && !m.error.isEmpty();
  b.text = unreadable ? QStringLiteral("Could not read this message") : m.body;
  b.muted = unreadable;
  b.time = m.time;
  b.mine = m.mine;
  if (m.mine)
    b.status = m.read ? BubbleStatus::read : BubbleStatus::delivered;
  else
    b.status = m.verified ? BubbleStatus::signatureVerified : BubbleStatus::signatureUnverified;
  if (!m.mine && !m.verified && !unreadable && !m.error.isEmpty())
    b.note = m.error;
  // Every address starts with a scheme and "://"; the search for it is cheap.
  const std::optional<QString> url =
      !unreadable && m.body.contains(QStringLiteral("://")) ? firstUrlIn(m.body) : std::nullopt;
  if (url)
    m_cards->setCard(index, *url, m.mine || (m_cardsVerified && m.verified));
  else if (m_cards->card(index))
    m_cards->removeFrom(index);
  return b;
}

void LiveConversationView::rebuildMessages() {
  const auto &store = MessagingStore::instance();
  const bool verified = contact().verified;
  // Only what changed is built again: the thread is compared with what is shown, and a
  // message that came in is one new row.
  bool whole = verified != m_cardsVerified || m_records.isEmpty();
  QList<int> changed;
  QList<MessageRecord> added;
  qsizetype i = 0;
  if (!whole) {
    store.forEachMessageWith(m_ownerId, m_threadKey, [&](const MessageRecord &m) {
      if (whole)
        return;
      if (i < m_records.size()) {
        if (!sameRecord(m_records[i], m)) {
          if (!(m_records[i].time == m.time))
            whole = true; // a message went in before others
          else {
            m_records[i] = m;
            changed.append(int(i));
          }
        }
      } else {
        added.append(m);
      }
      ++i;
    });
    whole = whole || i < m_records.size();
  }
  m_cardsVerified = verified;
  if (whole) {
    m_records = store.messagesWith(m_ownerId, m_threadKey);
    QList<BubbleData> bubbles;
    bubbles.reserve(m_records.size());
    for (int k = 0; k < m_records.size(); ++k)
      bubbles.append(bubbleFor(k, m_records[k]));
    m_cards->removeFrom(int(m_records.size()));
    m_list->setMessages(std::move(bubbles));
  } else {
    for (int k : changed)
      m_list->replaceMessage(k, bubbleFor(k, m_records[k]));
    QList<BubbleData> bubbles;
    for (MessageRecord &m : added) {
      const int k = int(m_records.size());
      m_records.append(std::move(m));
      bubbles.append(bubbleFor(k, m_records.last()));
    }
    m_list->appendMessages(std::move(bubbles));
  }
  m_body->setCurrentIndex(m_records.isEmpty() ? 1 : 0);
}

LiveConversationPage::LiveConversationPage(QString ownerId, QString ownerFolder, QString bootstrap,
                                           Contact contact, QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("liveConversationPage"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  QPointer<LiveConversationPage> self(this);
  m_view = new LiveConversationView(
      std::move(ownerId), std::move(ownerFolder), std::move(bootstrap), std::move(contact),
      [self] { Navigator::leaveIfTop(self); }, this);
  col->addWidget(m_view);
}

void LiveConversationPage::keyPressEvent(QKeyEvent *e) {
  if (e->key() == Qt::Key_Escape && Navigator::leaveIfTop(this))
    return;
  QWidget::keyPressEvent(e);
}

} // namespace tallowmark
