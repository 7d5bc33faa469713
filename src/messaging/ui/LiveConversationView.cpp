/*
 * Shows the thread with one contact and keeps it in step with the message store. The constructor
 * wires header, list, cards and composer together and ends in a full rebuild; later changes come
 * through applyChanges, which rebuilds, appends or replaces rows, while settings and typing ticks
 * have narrower updates. Rows, preview cards and the seen mark share one index, the message's
 * place in the stored thread, so bubbleFor must be given exactly that number. m_contactAdded holds
 * the state the rows were built with, and a difference from the store forces a rebuild.
 */
#include "LiveConversationView.h"

#include "ChatComposer.h"
#include "ChatHeader.h"
#include "ChatLayout.h"
#include "ConnChip.h"
#include "ContactSheets.h"
#include "LinkPreviewCards.h"
#include "MessageListView.h"
#include "messaging/ChatTransport.h"

#include "base/TextHelpers.h"
#include "lock/ConfirmActionAuth.h"
#include "messaging/ConversationDrafts.h"
#include "messaging/FailureNames.h"
#include "messaging/LinkPreviewParser.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "messaging/TypingMarks.h"
#include "platform/AppFocus.h"
#include "platform/Clock.h"
#include "platform/Timer.h"
#include "settings/SettingsController.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/widgets/Avatar.h"
#include "ui/widgets/EmptyState.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

// The base class is initialized before m_given, so contact.vladHex is read while contact is still
// whole, and the move comes after.
LiveConversationView::LiveConversationView(ChatTransport transport, OwnerContext owner, Contact contact,
                                           std::function<void()> back, QWidget *parent)
    : ChatThreadView(std::move(transport), std::move(owner), contact.vladHex, parent),
      m_given(std::move(contact)) {
  setObjectName(QStringLiteral("liveConversationView"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  newSubtitle();
  QPointer<LiveConversationView> self(this);
  auto tap = [self] {
    if (!self)
      return;
    showContactDetails(self, self->m_transport, self->m_owner, self->m_threadKey);
  };
  // The parameter named contact hides the method and has been moved from by now, so this-> is
  // needed to reach the stored contact.
  const Contact c = this->contact();
  m_header =
      new ChatHeader(Avatar::initialsFor(c.displayName()), QColor::fromRgba(Avatar::accentFor(c.vladHex)),
                     c.displayName(), m_subtitle, c.verified, std::move(back), tap, {new ConnChip}, this);
  col->addWidget(m_header);
  addOfflineStrip(col, this);
  addBody(col, this);
  m_cards = new LinkPreviewCards(this);
  // The model pulls a preview from the cards by row and tells them what was painted; cardChanged
  // below goes the other way and invalidates the row.
  m_list->messageModel()->setPreviewSource([this](int message) { return m_cards->element(message); });
  m_list->messageModel()->setPaintHook([this](int message) { m_cards->painted(message); });
  m_list->onPreviewClicked = [this](int message) { m_cards->tapped(message, this); };
  // The list reads rows by range. The number of bubbles made so far gives the row: with from = 20,
  // the third record finds two bubbles and gets index 22. The second function reads a time without
  // building a bubble, which would also touch the row's card.
  m_list->setSource({[this](int from, int to) {
                       QList<BubbleData> bubbles;
                       const QList<MessageRecord> records =
                           MessagingStore::instance().messagesWith(m_owner.id, m_threadKey, from, to);
                       bubbles.reserve(records.size());
                       for (const MessageRecord &m : records)
                         bubbles.append(bubbleFor(from + int(bubbles.size()), m));
                       return bubbles;
                     },
                     [this](int index) {
                       return MessagingStore::instance().messageAt(m_owner.id, m_threadKey, index).time;
                     }});
  connect(m_cards, &LinkPreviewCards::cardChanged, this,
          [this](int message) { m_list->messageModel()->invalidateMessage(message); });
  m_empty = new EmptyState(IconKind::lockOutline, QStringLiteral("Say hello"),
                           QStringLiteral("Messages with ") + c.displayName() +
                               QStringLiteral(" are end-to-end signed and encrypted."));
  m_empty->setObjectName(QStringLiteral("conversationEmpty"));
  // This becomes index 1 of the stack, behind the list at 0. rebuildMessages and appendMessages
  // switch by these numbers, so the order of adding matters.
  m_body->addWidget(m_empty);

  addComposer(
      col, [this](const QString &t) { onEdited(t); }, this);
  // A draft outlives the view: it is kept per conversation while the program runs.
  m_composer->setText(ConversationDrafts::instance().draft(m_owner.id, m_threadKey));

  connect(&SettingsController::instance(), &SettingsController::changed, this,
          [this](const SettingsFields &fields) { applySettings(fields); });
  connect(&Messaging::notifier(), &Messaging::typingTickChanged, this, [this] { rebuildHeader(); });
  setSurface(m_offlineStrip, SurfaceRole::warningStrip);
  setTextRole(m_offlineStrip, TextRole::bodyStrong, Tone::warning);
  // Comes last, since it uses the composer, the list, the header, the cards and both pages of the
  // body.
  rebuild();
}

void LiveConversationView::paintEvent(QPaintEvent *e) {
  // Painted here, not filled as an opaque widget: Qt paints an opaque widget that is shown again
  // once for itself and once more with the window around it, the whole message list twice.
  QPainter p(this);
  p.fillRect(e->rect(), TmColors::background());
}

Contact LiveConversationView::contact() const {
  return MessagingStore::instance().contact(m_owner.id, m_threadKey).value_or(m_given);
}

void LiveConversationView::openingRefresh() {
  refreshThenReceipts();
}

QCoro::Task<void> LiveConversationView::refreshThenReceipts() {
  QPointer<LiveConversationView> self(this);
  // The view may be destroyed during the wait, so self is tested before a member is touched. A
  // hidden view sends no receipt from here.
  co_await refresh();
  if (self && self->isVisible())
    self->readReceiptCheck();
}

void LiveConversationView::started() {
  // The first frame already shows the end of the thread.
  m_list->scrollToEnd();
  m_list->scrollToEndLater();
}

void LiveConversationView::offlineChanged() {
  m_offlineStrip->setVisible(m_offline);
}

void LiveConversationView::applyChanges(const MessagingChanges &changes) {
  const QString &owner = m_owner.id;
  if (changes.contactChanged(owner, m_threadKey))
    rebuildHeader();
  // Whether a card loads by itself and how a signature is marked follow whether the user added
  // the contact: the rows are set again.
  if (changes.threadReset(owner, m_threadKey) || contact().added != m_contactAdded) {
    rebuildMessages();
    return;
  }
  const auto &store = MessagingStore::instance();
  // Taken before appending: rows from here on are built fresh from the store, so the loop below
  // skips them. With 40 shown, an append from 40 goes on at the end, while one from 37 falls among
  // the shown rows and rebuilds the thread.
  const int shown = m_list->messageCount();
  if (const auto appended = changes.appendedTo(owner, m_threadKey)) {
    if (appended->from < shown) {
      // A message older than others went in before them.
      rebuildMessages();
      return;
    }
    appendMessages(shown);
  }
  // A row the model holds no bubble for is passed over; the list's source reads the store when
  // that row is needed.
  for (int row : changes.changedIn(owner, m_threadKey))
    if (row < shown && m_list->messageModel()->message(row))
      m_list->replaceMessage(row, bubbleFor(row, store.messageAt(owner, m_threadKey, row)));
}

void LiveConversationView::seenThrough(int message) {
  readReceiptCheck();
  ChatThreadView::seenThrough(message);
}

void LiveConversationView::readReceiptCheck() {
  // Someone the user never added learns nothing back: not when a message was read.
  if (!SettingsController::instance().readReceipts || !contact().added)
    return;
  const auto &store = MessagingStore::instance();
  const int newestTheirs = store.lastIncomingRow(m_owner.id, m_threadKey);
  // A negative row means there is no incoming message. If their newest is row 12 and the reader
  // has seen through 10, nothing goes out yet.
  if (newestTheirs < 0 || newestTheirs > m_seenThrough)
    return;
  const int theirs = store.incomingWith(m_owner.id, m_threadKey);
  // Counting their messages, not rows, keeps the user's own from causing a receipt. After one sent
  // at 5, the next goes at 6 or more. The count starts at 0 in a new view, so a reopened thread
  // sends one again.
  if (theirs > 0 && theirs > m_receiptCount) {
    m_receiptCount = theirs;
    const QString peer = m_threadKey, type = QStringLiteral("read");
    m_transport.sendControl(m_owner, peer, type);
  }
}

void LiveConversationView::onEdited(const QString &text) {
  // Saved before the checks below, so the draft is kept with typing marks off and an emptied field
  // is stored too.
  ConversationDrafts::instance().setDraft(m_owner.id, m_threadKey, text);
  if (!SettingsController::instance().typingIndicators || text.trimmed().isEmpty() || !contact().added)
    return;
  const qint64 now = Clock::instance().nowPrecise().instantMicros();
  // The gap is 3 s in microseconds: after a mark at 10 s, an edit at 12 s sends nothing and one at
  // 13 s sends again.
  if (now - m_lastTypingMicros < kTypingGapMicros)
    return;
  m_lastTypingMicros = now;
  const QString peer = m_threadKey, type = QStringLiteral("typing");
  m_transport.sendControl(m_owner, peer, type);
}

QCoro::Task<void> LiveConversationView::send() {
  QPointer<LiveConversationView> self(this);
  // Taken before the waits: what is sent, and later handed to finishSending, is the text as it
  // stood when send() began, even if the composer changes during the confirmation.
  const QString text = m_composer->text().trimmed();
  if (text.isEmpty() || m_sending)
    co_return;
  if (!co_await confirmSending(contact().displayName()) || !self)
    co_return;
  startSending();
  // These copies live in the coroutine frame, so they stay valid through the wait even if the view
  // is destroyed.
  const OwnerContext owner = m_owner;
  const QString peer = m_threadKey;
  const std::optional<QString> error = co_await m_transport.send(owner, peer, text);
  if (!self)
    co_return;
  finishSending(text, error ? std::optional(withNames(*error, owner.id, {peer})) : std::nullopt);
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

void LiveConversationView::applySettings(const SettingsFields &fields) {
  const auto &settings = SettingsController::instance();
  if (fields.has(SettingsField::enterToSend))
    m_composer->setEnterToSend(settings.enterToSend);
  if (fields.has(SettingsField::messageTextScale))
    m_list->setTextScale(settings.messageTextScale);
  if (fields.has(SettingsField::typingIndicators))
    rebuildHeader();
  // What a card shows follows the data settings: its row is measured again.
  if (fields.any({SettingsField::linkPreviews, SettingsField::mediaAutoDownload, SettingsField::lowDataMode,
                  SettingsField::downloadOnWifiOnly}))
    for (int message : m_cards->messages())
      m_list->messageModel()->invalidateMessage(message);
}

void LiveConversationView::rebuildHeader() {
  const Contact c = contact();
  const QString name = c.displayName();
  m_header->setContact(Avatar::initialsFor(name), QColor::fromRgba(Avatar::accentFor(c.vladHex)), name,
                       c.trusted());
  const bool typing = SettingsController::instance().typingIndicators &&
                      Messaging::typing().isPeerTyping(m_owner.id, c.vladHex);
  // The first match wins: a peer who is typing shows that even when not added, and a trusted
  // contact without a nickname still reads as unknown.
  QString text;
  if (typing)
    text = QStringLiteral("typing…");
  else if (!c.added)
    text = QStringLiteral("Not in your contacts · no read receipts or typing sent");
  else if (c.nickname.trimmed().isEmpty())
    text = QStringLiteral("Unknown contact · tap to resolve");
  else if (c.trusted())
    text = QStringLiteral("Verified identity");
  else
    text = shortId(c.vladHex);
  m_subtitle->setText(text);
  QFont f = m_subtitle->font();
  f.setItalic(typing);
  m_subtitle->setFont(f);
  setTextRole(m_subtitle, TextRole::caption, typing ? Tone::accent : Tone::secondary);
}

BubbleData LiveConversationView::bubbleFor(int index, const MessageRecord &m) {
  BubbleData b;
  // Takes both an empty body and an error on someone else's message. An empty body without an
  // error stays an ordinary, empty bubble.
  const bool unreadable = !m.mine && m.body.isEmpty() && !m.error.isEmpty();
  // A peer's words: line breaks stay, nothing that hides or reorders characters.
  b.text = unreadable ? QStringLiteral("Could not read this message") : plainLines(m.body);
  b.muted = unreadable;
  b.time = m.time;
  b.mine = m.mine;
  // Pending and refused are tested before mine, or the user's unsent message would be marked as
  // delivered.
  if (m.isPending())
    b.status = BubbleStatus::pending;
  else if (m.notSent())
    b.status = BubbleStatus::notSent;
  else if (m.mine)
    b.status = m.read ? BubbleStatus::read : BubbleStatus::delivered;
  else
    b.status = signatureStatus(m.verified, m_contactAdded);
  if (!m.mine && !m.verified && !unreadable && !m.error.isEmpty())
    b.note = m.error;
  if (m.notSent())
    b.note = QStringLiteral("Not sent: ") + m.error;
  // Every address starts with a scheme and "://"; the search for it is cheap.
  const std::optional<QString> url =
      !unreadable && m.body.contains(QStringLiteral("://")) ? firstUrlIn(m.body) : std::nullopt;
  if (url)
    // Fetching a link tells its owner the reader's address and when they read it: only for the
    // user's own messages and signed ones from a contact the user added.
    m_cards->setCard(index, *url, m.mine || (m_contactAdded && m.verified));
  else if (m_cards->card(index))
    m_cards->remove(index);
  return b;
}

void LiveConversationView::rebuildMessages() {
  // Set before openThread, because the list's source builds bubbles through bubbleFor, which uses
  // it for the signature mark and for automatic card loading.
  m_contactAdded = contact().added;
  const int count = MessagingStore::instance().messageCount(m_owner.id, m_threadKey);
  m_list->openThread(count);
  // Drops cards past the end: with 30 messages the last row is 29, so cards from row 30 on go.
  m_cards->removeFrom(count);
  resetSeen();
  m_body->setCurrentIndex(count == 0 ? 1 : 0);
}

void LiveConversationView::appendMessages(int from) {
  if (!m_list->readsToEnd()) {
    // The reader is far back: the new ones are read when they come near.
    m_list->addLater(MessagingStore::instance().messageCount(m_owner.id, m_threadKey) - from);
    return;
  }
  QList<BubbleData> bubbles;
  // Counts along with the store from the same start, so bubble, card and message keep one index;
  // another start would hang cards on the wrong messages.
  int row = from;
  MessagingStore::instance().forEachMessageWith(
      m_owner.id, m_threadKey, [&](const MessageRecord &m) { bubbles.append(bubbleFor(row++, m)); }, from);
  m_list->appendMessages(std::move(bubbles));
  // The first message of an empty thread switches the body from the empty state to the list.
  m_body->setCurrentIndex(m_list->messageCount() == 0 ? 1 : 0);
}

LiveConversationPage::LiveConversationPage(ChatTransport transport, OwnerContext owner, Contact contact,
                                           QWidget *parent)
    : ChatThreadPage(parent) {
  setObjectName(QStringLiteral("liveConversationPage"));
  m_view = new LiveConversationView(std::move(transport), std::move(owner), std::move(contact), backAction(),
                                    this);
  m_column->addWidget(m_view);
}

} // namespace tallowmark
