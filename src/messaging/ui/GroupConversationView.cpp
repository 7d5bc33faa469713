/*
 * Shows a group's thread with its header, message list and composer, or a "not found" page when
 * the group is not stored. MessagingStore holds the data: the list fetches bubbles from it by
 * index, and applyChanges() picks the smallest update that fits a change. rebuildFrame() renews
 * what surrounds the messages and tells whether the group exists; rebuildMessages() and
 * appendMessages() deal with the thread. send() checks, asks for confirmation, sends, and reports
 * back through the base class's startSending() and finishSending().
 */
#include "GroupConversationView.h"

#include "ChatComposer.h"
#include "ChatHeader.h"
#include "ChatLayout.h"
#include "ConnChip.h"
#include "GroupInfoPage.h"
#include "MessageBubble.h"
#include "MessageListView.h"
#include "ReportPartial.h"
#include "messaging/ChatTransport.h"

#include "base/TextHelpers.h"
#include "lock/ConfirmActionAuth.h"
#include "messaging/FailureNames.h"
#include "messaging/GroupConversations.h"
#include "messaging/GroupMessaging.h"
#include "messaging/IdentityLookup.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "platform/AppFocus.h"
#include "platform/Timer.h"
#include "settings/SettingsController.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/Avatar.h"
#include "ui/widgets/EmptyState.h"

#include <QKeyEvent>
#include <QLabel>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tallowmark {

BubbleData groupBubble(const QString &ownerId, const MessageRecord &m, double maxWidth, double textScale) {
  BubbleData b;
  b.text = plainLines(m.body);
  b.time = m.time;
  b.mine = m.mine;
  b.maxWidth = maxWidth;
  b.textScale = textScale;
  // The order matters: a forwarded message is history even when it is the owner's own, and an own
  // message is not put through the signature check. What remains came from another member and is
  // rated by its signature and by whether the sender is an added contact.
  if (m.forwarded)
    b.status = BubbleStatus::history;
  else if (m.mine)
    b.status = BubbleStatus::delivered;
  else
    b.status = signatureStatus(m.verified, isAddedContact(ownerId, m.sender));
  // The colour comes from the sender's VLAD, not the name, so renaming a contact changes the label
  // but not the colour.
  if (!m.mine) {
    b.sender = groupMemberName(ownerId, m.sender);
    b.senderColor = QColor::fromRgba(Avatar::accentFor(m.sender));
  }
  // The stored error is shown only where the signature status applies: on a message from someone
  // else that was not forwarded and did not verify.
  if (!m.mine && !m.forwarded && !m.verified && !m.error.isEmpty())
    b.note = m.error;
  return b;
}

// The base class is initialised before m_groupId, so groupThreadKey() reads groupId before it is
// moved from. The member must not be used in the base's arguments.
GroupConversationView::GroupConversationView(ChatTransport transport, OwnerContext owner, QString groupId,
                                             std::function<void()> back, QWidget *parent)
    : ChatThreadView(std::move(transport), std::move(owner), groupThreadKey(groupId), parent),
      m_groupId(std::move(groupId)) {
  setObjectName(QStringLiteral("groupConversationView"));
  // Page 0 is the conversation and page 1 the "Group not found" state; rebuildFrame() selects them
  // by these numbers, so the order of the addWidget() calls counts.
  m_pages = new QStackedLayout(this);

  auto *conversation = new QWidget(this);
  auto *col = new QVBoxLayout(conversation);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  newSubtitle();
  auto *info = new QToolButton;
  info->setObjectName(QStringLiteral("group-info"));
  info->setToolTip(QStringLiteral("Group info"));
  info->setAutoRaise(true);
  info->setCursor(Qt::PointingHandCursor);
  info->setIconSize(QSize(22, 22));
  connect(info, &QToolButton::clicked, this, [this] { openInfo(); });
  m_header = new ChatHeader(QStringLiteral("?"), QColor::fromRgba(Avatar::accentFor(m_groupId)), QString(),
                            m_subtitle, false, std::move(back), {}, {new ConnChip, info}, conversation);
  col->addWidget(m_header);
  addOfflineStrip(col, conversation);
  addBody(col, conversation);
  // The list asks for ranges of messages when it needs them instead of holding the whole thread.
  // The indexes are the store's own, so the list's count has to agree with the order in the store.
  // The scale is read at each fetch, so newly fetched bubbles follow the current setting.
  m_list->setSource({[this](int from, int to) {
                       const double scale = SettingsController::instance().messageTextScale;
                       QList<BubbleData> bubbles;
                       const QList<MessageRecord> records =
                           MessagingStore::instance().messagesWith(m_owner.id, m_threadKey, from, to);
                       bubbles.reserve(records.size());
                       for (const MessageRecord &m : records)
                         bubbles.append(groupBubble(m_owner.id, m, 560, scale));
                       return bubbles;
                     },
                     [this](int index) {
                       return MessagingStore::instance().messageAt(m_owner.id, m_threadKey, index).time;
                     }});
  m_emptyHost = new QWidget(m_list->parentWidget());
  new QVBoxLayout(m_emptyHost);
  m_emptyHost->layout()->setContentsMargins(0, 0, 0, 0);
  // rebuildMessages() and appendMessages() show this host as index 1 of m_body and the list as
  // index 0, so nothing may be added before it.
  m_body->addWidget(m_emptyHost);
  addComposer(col, {}, conversation);
  auto *notice = new QLabel(QStringLiteral("You're no longer in this group."));
  notice->setObjectName(QStringLiteral("groupLeftNotice"));
  notice->setAlignment(Qt::AlignCenter);
  notice->setContentsMargins(16, 14, 16, 14);
  m_leftNotice = notice;
  col->addWidget(notice);
  m_pages->addWidget(conversation);

  auto *missing = new EmptyState(IconKind::block, QStringLiteral("Group not found"),
                                 QStringLiteral("This group was removed from this device."));
  missing->setObjectName(QStringLiteral("groupNotFound"));
  m_pages->addWidget(missing);

  connect(&SettingsController::instance(), &SettingsController::changed, this,
          [this](const SettingsFields &fields) {
            const auto &settings = SettingsController::instance();
            if (fields.has(SettingsField::enterToSend))
              m_composer->setEnterToSend(settings.enterToSend);
            if (fields.has(SettingsField::messageTextScale))
              m_list->setTextScale(settings.messageTextScale);
          });
  setSurface(m_offlineStrip, SurfaceRole::warningStrip);
  setTextRole(m_offlineStrip, TextRole::bodyStrong, Tone::warning);
  info->setIcon(glyphIcon(IconKind::infoOutline, Tone::secondary, 22));
  setTextRole(notice, TextRole::caption, Tone::secondary);
  // Comes last because it touches the header, composer, notice, list and empty state, which must
  // all exist by now.
  rebuild();
}

void GroupConversationView::started() {
  m_list->scrollToEndLater();
}

void GroupConversationView::offlineChanged() {
  m_offlineStrip->setVisible(m_offline);
}

// Goes from the widest change to the narrowest. A reset thread or a changed contact rebuilds
// everything, since names and signature statuses in any bubble may differ. A changed group renews
// the frame, and ends here if the group is gone.
void GroupConversationView::applyChanges(const MessagingChanges &changes) {
  const QString &owner = m_owner.id;
  // Senders are named after the owner's contacts.
  if (changes.threadReset(owner, m_threadKey) || changes.anyContactOf(owner)) {
    rebuild();
    return;
  }
  if (changes.groupChanged(owner, m_groupId) && !rebuildFrame())
    return;
  if (const auto appended = changes.appendedTo(owner, m_threadKey)) {
    // With 40 messages shown, an append from 40 on goes to the end, while one from 38 on has
    // shifted messages already shown and needs a rebuild. The append starts at shown rather than
    // at appended->from, so no message in between is left out.
    const int shown = m_list->messageCount();
    if (appended->from < shown)
      rebuildMessages(); // a message older than others went in before them
    else
      appendMessages(shown);
  }
}

void GroupConversationView::openInfo() {
  if (Navigator *nav = Navigator::of(this))
    nav->push(new GroupInfoPage(m_owner, m_groupId));
}

QCoro::Task<void> GroupConversationView::send() {
  // The view may be destroyed during either await below. self turns null then, and it has to be
  // checked before any member is used again.
  QPointer<GroupConversationView> self(this);
  const QString text = m_composer->text().trimmed();
  if (text.isEmpty() || m_sending)
    co_return;
  // Identity and group are checked before the confirmation, so the user is not asked to confirm
  // something that can't be sent.
  const auto own = IdentityLookup::selfVlad(m_owner.id);
  if (!own) {
    showErrorSnack(this, QStringLiteral("No active identity."));
    co_return;
  }
  const auto group = MessagingStore::instance().group(m_owner.id, m_groupId);
  if (!group)
    co_return;
  // Declining leaves here before startSending(), with the composer not yet touched. self is tested
  // after the await, when the answer is in.
  if (!co_await confirmSending(group->name) || !self)
    co_return;
  startSending();
  // Copies in the coroutine's frame, because the members go away with the view while the network
  // call may still run. g also provides the member list that withNames() uses for the error text.
  const OwnerContext owner = m_owner;
  const QString vlad = *own;
  const GroupChat g = *group;
  const GroupSendResult result = co_await GroupMessaging::send(owner, g, vlad, text);
  if (!self)
    co_return;
  const std::optional<QString> error =
      result.error ? std::optional(withNames(*result.error, owner.id, g.members)) : std::nullopt;
  if (finishSending(text, error))
    reportPartial(this, owner.id, result, QStringLiteral("deliver to"));
}

void GroupConversationView::rebuild() {
  if (rebuildFrame())
    rebuildMessages();
}

bool GroupConversationView::rebuildFrame() {
  const auto group = MessagingStore::instance().group(m_owner.id, m_groupId);
  if (!group) {
    m_pages->setCurrentIndex(1);
    return false;
  }
  m_pages->setCurrentIndex(0);
  const auto own = IdentityLookup::selfVlad(m_owner.id);
  m_header->setContact(Avatar::initialsFor(group->name), QColor::fromRgba(Avatar::accentFor(m_groupId)),
                       group->name, false);
  // For a group of 3 whose admin is the owner and whose invite is unverified, this gives "3
  // members · You're the admin · Unverified invite". After leaving, the first two parts give way
  // to "You left this group".
  QString subtitle;
  if (group->left) {
    subtitle = QStringLiteral("You left this group");
  } else {
    subtitle = QString::number(group->members.size()) + QStringLiteral(" members");
    if (own && *own == group->adminVladHex)
      subtitle += QStringLiteral(" · You're the admin");
  }
  if (!group->adminVerified)
    subtitle += QStringLiteral(" · Unverified invite");
  m_subtitle->setText(subtitle);
  setTextRole(m_subtitle, TextRole::caption, group->adminVerified ? Tone::secondary : Tone::warning);
  m_offlineStrip->setVisible(m_offline);

  const auto &settings = SettingsController::instance();
  m_composer->setEnterToSend(settings.enterToSend);
  // Set again from m_sending, so a change that arrives while a message is being sent does not make
  // the composer look idle.
  m_composer->setSending(m_sending);
  m_composer->setVisible(!group->left);
  m_leftNotice->setVisible(group->left);
  m_list->setTextScale(settings.messageTextScale);

  // Built again only when its text changes (the admin's name may).
  const QString message = QStringLiteral("Created by ") + groupMemberName(m_owner.id, group->adminVladHex) +
                          QStringLiteral(". Messages are signed and encrypted to each member.");
  // The property keeps the name and message the widget was built with, for the next comparison. On
  // the first run m_empty is null, and deleting null does nothing.
  if (!m_empty || m_empty->property("text").toString() != group->name + message) {
    delete m_empty;
    m_empty = new EmptyState(IconKind::people, group->name, message);
    m_empty->setObjectName(QStringLiteral("groupEmpty"));
    m_empty->setProperty("text", group->name + message);
    m_emptyHost->layout()->addWidget(m_empty);
  }
  return true;
}

// Hands the list only a count; the bubbles come through the source set in the constructor. An
// empty thread shows the empty state.
void GroupConversationView::rebuildMessages() {
  const int count = MessagingStore::instance().messageCount(m_owner.id, m_threadKey);
  m_list->openThread(count);
  resetSeen();
  m_body->setCurrentIndex(count == 0 ? 1 : 0);
}

void GroupConversationView::appendMessages(int from) {
  // With 45 messages shown and 50 stored, addLater() is told of 5 and no bubbles are built for
  // them yet.
  if (!m_list->readsToEnd()) {
    // The reader is far back: the new ones are read when they come near.
    m_list->addLater(MessagingStore::instance().messageCount(m_owner.id, m_threadKey) - from);
    return;
  }
  // Same width of 560 and same scale as in the list's source, so bubbles appended here match those
  // fetched by index.
  const double scale = SettingsController::instance().messageTextScale;
  QList<BubbleData> bubbles;
  MessagingStore::instance().forEachMessageWith(
      m_owner.id, m_threadKey,
      [&](const MessageRecord &m) { bubbles.append(groupBubble(m_owner.id, m, 560, scale)); }, from);
  m_list->appendMessages(std::move(bubbles));
  // The first message of an empty thread switches from the empty state to the list here.
  m_body->setCurrentIndex(m_list->messageCount() == 0 ? 1 : 0);
}

GroupConversationPage::GroupConversationPage(ChatTransport transport, OwnerContext owner, QString groupId,
                                             QWidget *parent)
    : ChatThreadPage(parent) {
  setObjectName(QStringLiteral("groupConversationPage"));
  // Its own bar: a pushed page is no child of the main window's.
  new MessageBarHost(this);
  m_view = new GroupConversationView(std::move(transport), std::move(owner), std::move(groupId), backAction(),
                                     this);
  m_column->addWidget(m_view);
}

} // namespace tallowmark
