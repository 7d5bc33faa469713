// Sections, panes, and the Messages work of the main window: the conversation list and the
// actions on conversations and contacts.
#include "MainShell.h"

#include "MainShellImpl.h"

#include "identity/IdentityController.h"
#include "messaging/GroupConversations.h"
#include "messaging/GroupMessaging.h"
#include "messaging/IdentityLookup.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "messaging/ui/ChatListView.h"
#include "platform/Clock.h"
#include "shell/ConversationList.h"
#include "shell/ShellTimer.h"
#include "ui/Dialog.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/RailButton.h"
#include "ui/widgets/ResultBanner.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tallowmark {

// Asking for the section already shown returns before the rebuild, so openPeerConversation() and
// the dashboard's actions can call this without checking first.
void MainShell::go(Section s) {
  if (s == m_section)
    return;
  m_section = s;
  rebuild();
}

// The wide layout shows settings as a section; the narrow one pushes a page whose menu has no
// selection and pushes a further page for each choice. Without a Navigator above this widget the
// narrow call does nothing.
void MainShell::openSettings() {
  if (isWide()) {
    go(Section::settings);
    return;
  }
  if (Navigator *nav = Navigator::of(this)) {
    auto *page = new Page(QStringLiteral("Settings"), settingsMenuPane(false));
    page->setObjectName(QStringLiteral("mobileSettingsPage"));
    nav->push(page);
  }
}

// Each call builds its own peers view for the page, apart from the pane that paneFor() may be
// keeping for the section.
void MainShell::openPeers() {
  if (Navigator *nav = Navigator::of(this)) {
    auto *page = new Page(QStringLiteral("Peers"), peersView());
    page->setObjectName(QStringLiteral("peersPage"));
    nav->push(page);
  }
}

void MainShell::openPasswords() {
  if (Navigator *nav = Navigator::of(this)) {
    auto *page = new Page(QStringLiteral("Vault (Passwords)"), passwordsView());
    page->setObjectName(QStringLiteral("passwordsPage"));
    nav->push(page);
  }
}

void MainShell::openManage() {
  if (Navigator *nav = Navigator::of(this))
    nav->push(manageIdentitiesPage());
}

// --- Panes ------------------------------------------------------------------------------------

QString MainShell::paneKey(Section s) const {
  // paneFor() builds a pane anew when its key changes, so the key has to hold every input that
  // refreshPane() does not hand to a kept pane.
  const QString identity = QString::number(m_identitySeq);
  switch (s) {
  case Section::dashboard:
    // The dashboard takes both counts in its constructor and refreshPane() has no case for it.
    // With sequence 3, two auth requests and one to sign, the key is 3|2|1; when one auth request
    // is dealt with it becomes 3|1|1 and a new dashboard is built.
    return identity + QLatin1Char('|') + QString::number(authPendingCount()) + QLatin1Char('|') +
           QString::number(signPendingCount());
  case Section::auth:
  case Section::sign:
    // Kept, and given the new inputs by refreshPane: the signing tab reads its log again only
    // for another folder.
    return QString();
  case Section::passwords:
    // The passwords view takes nothing from the window, so the key stays the same and the pane is
    // kept even when the identity changes.
    return QString();
  case Section::peers:
  case Section::settings:
    return identity;
  case Section::message:
    break;
  }
  return identity;
}

QWidget *MainShell::buildPane(Section s) {
  switch (s) {
  case Section::dashboard:
    return dashboardView();
  case Section::auth:
    return authView();
  case Section::sign:
    return signView();
  case Section::passwords:
    return passwordsView();
  case Section::peers:
    return peersView();
  case Section::settings:
    return settingsMenuPane(true);
  case Section::message:
    // The Messages section has no single pane: chatList() and updateMessagesDetail() make its two
    // halves. The caller gets null here and must allow for it.
    break;
  }
  return nullptr;
}

QWidget *MainShell::paneFor(PaneSlot &slot, Section s, QVBoxLayout *host) {
  const QString key = paneKey(s);
  // The key alone can't decide, because the unchanging key of a kept pane also matches a slot that
  // was never filled; built and a live widget must hold as well.
  if (slot.built && slot.widget && slot.key == key) {
    refreshPane(s, slot.widget);
    return slot.widget;
  }
  // Deleting the old pane also takes it out of its layout, so the host never holds two panes for
  // one slot. On the first build the pointer is null and the delete does nothing.
  delete slot.widget.data();
  QWidget *w = buildPane(s);
  slot.widget = w;
  slot.key = key;
  slot.built = true;
  // With a null host the new pane is only returned, and placing it is left to the caller. A kept
  // pane is not added again, as it returned above.
  if (w && host) {
    host->addWidget(w, 1);
    // Shown now, not on the layout's next turn, so the pane is there once this returns.
    w->show();
  }
  return w;
}

// --- Messages ---------------------------------------------------------------------------------

QList<Conversation> MainShell::conversations() const {
  // Without an active identity the result is an empty list, so callers need no check of their own.
  const auto id = activeId();
  return id ? liveConversations(MessagingStore::instance(), *id) : QList<Conversation>();
}

QWidget *MainShell::chatList(bool selectable) {
  auto *add = makeButton(QStringLiteral("Add contact"), ButtonKind::filled);
  add->setObjectName(QStringLiteral("emptyAddContact"));
  add->setIcon(glyphIcon(IconKind::personAdd, Tone::onAccent, 18));
  connect(add, &QPushButton::clicked, this, [this] { addContact(); });
  auto *empty =
      new EmptyState(IconKind::chatBubbleOutline, QStringLiteral("No conversations yet"),
                     QStringLiteral("Add a contact by their VLAD to send signed, encrypted messages."),
                     QMargins(32, 72, 32, 32), 56, add);
  // Until the chats are read the empty list says so instead.
  auto *placeholder = new QStackedWidget;
  // The order of adding fixes the page numbers that updateChatLists() switches between: 0 is the
  // empty state, 1 the loading text.
  placeholder->addWidget(empty);
  auto *loading = new QLabel(QStringLiteral("Loading chats…"));
  loading->setObjectName(QStringLiteral("chatsLoading"));
  loading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  loading->setContentsMargins(32, 72, 32, 32);
  setTextRole(loading, TextRole::caption, Tone::secondary);
  placeholder->addWidget(loading);
  (selectable ? d->wideChatsPlaceholder : d->narrowChatsPlaceholder) = placeholder;
  auto *list = new ChatListView([this](const Conversation &c) { openConversation(c); },
                                [this](const Conversation &c) { deleteConversation(c); }, placeholder);
  list->setProperty("selectable", selectable);
  return list;
}

void MainShell::updateChatLists() {
  // Both placeholders are switched whichever layout is shown, and either may still be null if its
  // list was never built.
  for (QStackedWidget *placeholder : {d->wideChatsPlaceholder, d->narrowChatsPlaceholder})
    if (placeholder)
      placeholder->setCurrentIndex(d->chatsLoaded ? 0 : 1);
  // Only the list of the current layout is filled below. The other keeps its old rows until this
  // runs again with that layout shown.
  const QList<Conversation> all = conversations();
  // The wide list is filtered and shows the selection; the narrow tab lists everything.
  if (d->wideChats && isWide())
    d->wideChats->setConversations(filterConversations(all, m_searchText), m_selected);
  if (d->narrowChats && !isWide())
    d->narrowChats->setConversations(all, std::nullopt);
}

// Keeps the pane while identity and selected thread stay the same, so a rebuild does not throw
// away the open conversation view. Sequence 4 with nothing selected gives the key 4|-, and
// selecting thread t9 gives 4|t9, which builds a new pane.
void MainShell::updateMessagesDetail() {
  if (!d->messagesDetailHost)
    return;
  const QString key = QString::number(m_identitySeq) + QLatin1Char('|') +
                      (m_selected ? m_selected->threadKey : QStringLiteral("-"));
  if (d->messagesDetail.built && d->messagesDetail.widget && d->messagesDetail.key == key)
    return;
  delete d->messagesDetail.widget.data();
  QWidget *w = nullptr;
  if (m_selected) {
    w = conversationPane(*m_selected);
  } else {
    auto *add = makeButton(QStringLiteral("Add contact"), ButtonKind::filled);
    add->setObjectName(QStringLiteral("hintAddContact"));
    add->setIcon(glyphIcon(IconKind::personAdd, Tone::onAccent, 18));
    connect(add, &QPushButton::clicked, this, [this] { addContact(); });
    w = new CenterHint(IconKind::chatBubbleOutline, QStringLiteral("Select a conversation"),
                       QStringLiteral("Messages are signed and end-to-end encrypted."), add);
    w->setObjectName(QStringLiteral("selectConversationHint"));
  }
  d->messagesDetail.widget = w;
  d->messagesDetail.key = key;
  d->messagesDetail.built = true;
  d->messagesDetailHost->addWidget(w, 1);
  w->show();
}

void MainShell::openConversation(const Conversation &c) {
  const auto &store = MessagingStore::instance();
  if (!c.groupId) {
    // The contact is looked up again because the caller's conversation may be older than the
    // store. If it is no longer there, nothing opens.
    const auto contact = store.contact(c.ownerId, c.threadKey);
    if (!contact || !m_activeFolder)
      return;
    // The wide layout only records the selection and rebuilds; updateMessagesDetail() makes the
    // pane from m_selected.
    if (isWide()) {
      m_selected = c;
      rebuild();
    } else if (Navigator *nav = Navigator::of(this)) {
      nav->push(liveConversationPage(*contact));
    }
    return;
  }
  if (!m_activeFolder)
    return;
  if (isWide()) {
    m_selected = c;
    rebuild();
  } else if (Navigator *nav = Navigator::of(this)) {
    nav->push(groupConversationPage(*c.groupId));
  }
}

void MainShell::openPeerConversation(const Contact &contact) {
  const auto id = activeId();
  if (!id)
    return;
  // The section is switched first, so the conversation opens inside Messages and not over the pane
  // the call came from.
  go(Section::message);
  Conversation c;
  c.name = contact.displayName();
  // An empty message dated now stands in for the last one. The live view is built from the stored
  // contact, so this entry is not passed to it.
  c.messages.append(ChatMessage{QString(), Clock::instance().nowPrecise(), false});
  c.verified = contact.trusted();
  // The VLAD hex serves as the thread key, and openConversation() looks the contact up by it.
  c.threadKey = contact.vladHex;
  c.ownerId = *id;
  openConversation(c);
}

// The conversation is taken by value: the list row that passed it can vanish while the coroutine
// waits, and the name and keys are still needed afterwards.
QCoro::Task<void> MainShell::deleteConversation(Conversation c) {
  QPointer<MainShell> self(this);
  bool reported = false;
  if (c.groupId)
    reported = co_await deleteGroup(c);
  else
    co_await MessagingStore::instance().removeFromChatList(c.ownerId, c.threadKey);
  // The window may have been destroyed during the wait, so no member may be touched before this
  // check.
  if (!self)
    co_return;
  // Removing some other conversation leaves the open one alone. Removing the selected one clears
  // the selection, which brings back the hint.
  if (m_selected && m_selected->threadKey == c.threadKey) {
    m_selected.reset();
    rebuild();
  }
  const QString removed = QStringLiteral("Removed ") + c.name + QStringLiteral(" from chats");
  if (!reported) {
    showMessageBar(this, removed);
    co_return;
  }
  // One bar at a time: shown at once, the removal would replace the error before anyone read it.
  auto *later = new ShellTimer(this);
  later->start(MessageBarHost::kDefaultDurationMs, [this, later, removed] {
    // Stopped so the message shows once, and deleted later because the timer is still running this
    // very callback.
    later->stop();
    later->deleteLater();
    showMessageBar(this, removed);
  });
}

// Tells the group first when it can (the others then stop sending to us), and removes it here
// in every case.
QCoro::Task<bool> MainShell::deleteGroup(Conversation c) {
  // The result says whether an error is already on screen, which makes deleteConversation() hold
  // back its own message.
  QPointer<MainShell> self(this);
  auto &store = MessagingStore::instance();
  const QString groupId = c.groupId.value_or(QString());
  const auto group = store.group(c.ownerId, groupId);
  const auto own = IdentityLookup::selfVlad(c.ownerId);
  bool reported = false;
  // The leave message needs a group still stored and not left before, an open folder and our own
  // VLAD. If one is lacking, only the local removal below happens.
  if (group && !group->left && m_activeFolder && own) {
    const OwnerContext acting = activeOwner(c.ownerId);
    const GroupChat g = *group;
    const QString vlad = *own;
    const GroupSendResult r = co_await GroupMessaging::leave(acting, g, vlad);
    // The error can be shown only while the window exists; otherwise it goes unreported and the
    // result stays false.
    if (r.error && self) {
      showErrorSnack(this, QStringLiteral("Deleted, but couldn't tell the group you left: ") + *r.error);
      reported = true;
    }
  }
  // Runs after the leave attempt, which works from the group's data, and uses only locals and the
  // store, so it completes even if the window has gone.
  co_await store.removeGroup(c.ownerId, groupId);
  co_return reported;
}

QCoro::Task<void> MainShell::addContact() {
  QPointer<MainShell> self(this);
  // The page acts for the active owner, so both an identity and its folder must be there before it
  // is built.
  if (!activeId() || !m_activeFolder) {
    needIdentity();
    co_return;
  }
  Navigator *nav = Navigator::of(this);
  if (!nav)
    co_return;
  QWidget *page = addContactPage();
  const QVariant result = co_await nav->push(page);
  // A page left without adding anyone gives no Contact, and the coroutine ends without a message.
  if (!self || !result.canConvert<Contact>())
    co_return;
  showMessageBar(this, QStringLiteral("Added ") + result.value<Contact>().displayName());
}

QCoro::Task<void> MainShell::newGroup() {
  if (!activeId() || !m_activeFolder) {
    needIdentity();
    co_return;
  }
  Navigator *nav = Navigator::of(this);
  if (!nav)
    co_return;
  QPointer<MainShell> self(this);
  QWidget *page = newGroupPage();
  const QVariant result = co_await nav->push(page);
  if (!self || !result.canConvert<GroupChat>())
    co_return;
  // The new group is turned into the form the chat list uses, so opening it takes the same wide or
  // narrow path as clicking a row.
  openConversation(groupConversationLast(MessagingStore::instance(), result.value<GroupChat>()));
}

// The sheet opens even without an active identity, then with a general name and no VLAD.
void MainShell::shareIdentity() {
  const auto active = IdentityController::instance().active();
  if (active)
    showShareIdentity(active->nickname, active->vladHex);
  else
    showShareIdentity(QStringLiteral("My identity"), QString());
}

void MainShell::needIdentity() {
  showMessageBar(this, QStringLiteral("Create an identity first (menu → Add identity)."));
}

} // namespace tallowmark
