/*
 * Runs the Messages section: the chat lists of both layouts, the search through messages, the pane
 * beside the wide list, and the actions on contacts and groups. updateLists() reads everything
 * from the store and remembers what it listed and under which key. Later, noteChanges() records
 * what went stale, and showLists() patches just those rows if the key still matches, or else falls
 * back to updateLists(). Opening a conversation sets m_selected in the wide layout, from which
 * updateDetail() builds the pane, while the narrow layout pushes a page. The removing and adding
 * actions are coroutines, and they check that the section still exists after a wait before they
 * touch its members.
 */
#include "MessagesSection.h"

#include "ShellContext.h"
#include "ShellWidgets.h"

#include "identity/IdentityController.h"
#include "identity/ui/KeyringBar.h"
#include "lock/AppLock.h"
#include "messaging/GroupConversations.h"
#include "messaging/GroupMessaging.h"
#include "messaging/IdentityLookup.h"
#include "messaging/MessagingChanges.h"
#include "messaging/MessagingStore.h"
#include "messaging/ui/AddContactPage.h"
#include "messaging/ui/ChatListView.h"
#include "messaging/ui/ChatThreadView.h"
#include "messaging/ui/ContactSheets.h"
#include "messaging/ui/ConversationView.h"
#include "messaging/ui/GroupConversationView.h"
#include "messaging/ui/LiveConversationView.h"
#include "messaging/ui/MessageSearchResults.h"
#include "messaging/ui/NewGroupPage.h"
#include "platform/Clock.h"
#include "platform/Timer.h"
#include "shell/ConversationList.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/SectionLabel.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tallowmark {

namespace {

// The messages a search shows at most: the newest ones.
constexpr int kMessageMatches = 50;

} // namespace

// The section is a child of the host widget and goes with it. It keeps only a reference to the
// shell context, which must therefore outlive it.
MessagesSection::MessagesSection(ShellContext &shell) : QObject(shell.host()), m_shell(shell) {
  // Locking clears what the search found; unlocking finds it again.
  connect(&AppLockState::instance(), &AppLockState::changed, this, [this] { updateMessageMatches(); });
  // A search typed before the index was ready is run again now; with a blank search there is
  // nothing to redo.
  connect(&MessagingStore::instance(), &MessagingStore::searchIndexBuilt, this, [this] {
    if (!m_searchText.trimmed().isEmpty())
      updateMessageMatches();
  });
}

QList<Conversation> MessagesSection::conversations() const {
  const auto id = m_shell.activeId();
  return id ? liveConversations(MessagingStore::instance(), *id) : QList<Conversation>();
}

// --- The lists --------------------------------------------------------------------------------

void MessagesSection::buildWide(QWidget *list, QVBoxLayout *listColumn, QVBoxLayout *detailColumn) {
  // The chat list and the message matches both get a stretch of 1, so they share the height that
  // the header, search field and keyring bar leave.
  listColumn->addWidget(new PaneHeader(QStringLiteral("Messages"), actions(), false, list));
  m_search = new ListSearchField(
      [this](const QString &text) {
        // A report of unchanged text would otherwise read all conversations from the store again.
        if (text == m_searchText)
          return;
        // Must be stored before updateLists(), which filters by m_searchText and puts it into the
        // listing key.
        m_searchText = text;
        updateLists();
      },
      searchHint(ShellContext::isMac()), list);
  listColumn->addWidget(m_search);
  listColumn->addWidget(keyringBar(list));
  m_chatsTitle = new SectionLabel(QStringLiteral("Chats"), QMargins(20, 12, 16, 6), list);
  m_chatsTitle->setObjectName(QStringLiteral("searchChatsTitle"));
  // Hidden until updateMessageMatches() finds something, as the title is only needed to tell chats
  // from matching messages.
  m_chatsTitle->hide();
  listColumn->addWidget(m_chatsTitle);
  // chatList() returns a plain QWidget pointer but creates a ChatListView, and this cast relies on
  // that.
  m_wideChats = static_cast<ChatListView *>(chatList(true));
  listColumn->addWidget(m_wideChats, 1);
  // The index handed back is a position in m_matches, so the rows must stay in the same order as
  // that list.
  m_messageMatches = new MessageSearchResults([this](int index) { openMatch(index); }, list);
  listColumn->addWidget(m_messageMatches, 1);
  // Kept for updateDetail(), which does nothing until this host is set.
  m_detailHost = detailColumn;
}

// The narrow tab has no search field and no match list. Its list column is returned without a
// parent, for the caller to place.
QWidget *MessagesSection::buildNarrow() {
  auto *tab = new QWidget;
  auto *column = new QVBoxLayout(tab);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(keyringBar(tab));
  m_narrowChats = static_cast<ChatListView *>(chatList(false));
  column->addWidget(m_narrowChats, 1);
  return tab;
}

QWidget *MessagesSection::keyringBar(QWidget *parent) {
  return new KeyringBar(QStringLiteral("Until then messages can't be read or sent."), parent);
}

QList<QWidget *> MessagesSection::actions() {
  auto *share = iconButton(QStringLiteral("shareIdentity"), IconKind::qrCode,
                           QStringLiteral("Share my identity"), nullptr, [this] { shareIdentity(); });
  auto *add = iconButton(QStringLiteral("addContact"), IconKind::personAdd, QStringLiteral("Add contact"),
                         nullptr, [this] { addContact(); });
  auto *group = iconButton(QStringLiteral("new-group"), IconKind::groupAdd, QStringLiteral("New group chat"),
                           nullptr, [this] { newGroup(); });
  return {share, add, group};
}

// The flag also decides which placeholder pointer is recorded, so that updateLists() can switch
// each layout's placeholder.
QWidget *MessagesSection::chatList(bool selectable) {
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
  // Added first, so the empty state is page 0 and the loading text page 1, the numbers
  // updateLists() relies on.
  placeholder->addWidget(empty);
  auto *loading = new QLabel(QStringLiteral("Loading chats…"));
  loading->setObjectName(QStringLiteral("chatsLoading"));
  loading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  loading->setContentsMargins(32, 72, 32, 32);
  setTextRole(loading, TextRole::caption, Tone::secondary);
  placeholder->addWidget(loading);
  (selectable ? m_widePlaceholder : m_narrowPlaceholder) = placeholder;
  auto *list = new ChatListView([this](const Conversation &c) { open(c); },
                                [this](const Conversation &c) { remove(c); }, placeholder);
  list->setProperty("selectable", selectable);
  return list;
}

void MessagesSection::updateLists() {
  for (QStackedWidget *placeholder : {m_widePlaceholder, m_narrowPlaceholder})
    if (placeholder)
      placeholder->setCurrentIndex(m_shell.chatsLoaded() ? 0 : 1);
  const QList<Conversation> all = conversations();
  // The whole, unfiltered list is kept with its owner and key, so that applyMessages() can later
  // replace single entries and the message search can cover chats whose names don't match.
  m_listed = all;
  m_listedOwner = m_shell.activeId().value_or(QString());
  m_listedKey = listingKey();
  // The full read covers every change noted so far, so both stale marks are cleared together.
  m_staleAll = false;
  m_staleThreads.clear();
  // The wide list is filtered and shows the selection; the narrow tab lists everything.
  if (m_wideChats && m_shell.isWide())
    m_wideChats->setConversations(filterConversations(all, m_searchText), m_selected);
  if (m_narrowChats && !m_shell.isWide())
    m_narrowChats->setConversations(all, std::nullopt);
  // Comes last because the search runs over m_listed and m_listedOwner, which were set above.
  updateMessageMatches();
}

void MessagesSection::updateMessageMatches() {
  if (!m_messageMatches)
    return;
  // Only the wide layout with a non-blank search looks for messages. Otherwise m_matches is
  // emptied too, so no earlier match can still be opened by its index.
  const bool searching = m_shell.isWide() && !m_searchText.trimmed().isEmpty();
  m_matches = searching ? searchMessages(MessagingStore::instance(), m_listed, m_listedOwner, m_searchText,
                                         kMessageMatches)
                        : QList<MessageMatch>();
  // Built in the order of m_matches, which openMatch() depends on: the third row opens the third
  // match.
  QList<MessageSearchResults::Row> rows;
  rows.reserve(m_matches.size());
  for (const MessageMatch &m : m_matches)
    rows.append(MessageSearchResults::Row{m.conversation.name, m.conversation.groupId.has_value(),
                                          m.message.body, m.message.mine, m.message.time});
  m_messageMatches->setRows(rows);
  if (m_chatsTitle)
    m_chatsTitle->setVisible(searching && !m_matches.isEmpty());
}

// Tries the cheap way first. When single rows can't be patched, or the current layout has no list,
// everything is read again.
void MessagesSection::showLists() {
  ChatListView *list = shownList();
  if (!list || !applyMessages()) {
    updateLists();
    return;
  }
  // The rows' times are labelled against today as they are painted.
  list->listView()->viewport()->update();
}

// Only records what changed; nothing is redrawn until showLists() or applyMessages() runs.
void MessagesSection::noteChanges(const MessagingChanges &changes, const QString &ownerId, bool everything) {
  // A change of contact or group, or a removal, can alter names or which rows exist, so the whole
  // list goes stale. The same holds when the change concerns another owner than the one listed.
  // Only new or changed messages can be handled row by row.
  if (ownerId != m_listedOwner || everything || changes.anyContactOf(ownerId) ||
      changes.anyGroupOf(ownerId) ||
      std::any_of(changes.removed.cbegin(), changes.removed.cend(),
                  [&ownerId](const MessagingChanges::Key &k) { return k.ownerId == ownerId; })) {
    m_staleAll = true;
    return;
  }
  // Each thread is noted once, so five new messages in one chat cost a single row update. Changes
  // of other owners are passed over.
  auto note = [this, &ownerId](const QString &owner, const QString &thread) {
    if (owner == ownerId && !m_staleThreads.contains(thread))
      m_staleThreads.append(thread);
  };
  for (const MessagingChanges::Appended &a : changes.appended)
    note(a.ownerId, a.threadKey);
  for (const MessagingChanges::Changed &c : changes.messages)
    note(c.ownerId, c.threadKey);
}

// Returns false when only a full updateLists() will do; true means the shown rows are up to date
// with the noted changes.
bool MessagesSection::applyMessages() {
  ChatListView *list = shownList();
  // The key differs once the identity, layout, loading state, selection or search text has changed
  // since the last full listing, and then the rows can't be trusted as a base for patching.
  if (!list || m_staleAll || listingKey() != m_listedKey)
    return false;
  const auto &store = MessagingStore::instance();
  while (!m_staleThreads.isEmpty()) {
    const QString thread = m_staleThreads.takeFirst();
    const auto listed = std::find_if(m_listed.begin(), m_listed.end(),
                                     [&thread](const Conversation &c) { return c.threadKey == thread; });
    // There is no result for a thread that was not listed, such as the first message of a new
    // chat, or for one the store no longer gives a conversation for.
    const auto now = listed == m_listed.end() ? std::nullopt : liveConversation(store, *listed);
    if (!now) {
      // Rows patched before this point do no harm, as the full read replaces them and also clears
      // the threads still queued.
      m_staleAll = true;
      return false;
    }
    *listed = *now;
    // A row the search leaves out stays out: its name did not change.
    list->updateConversation(*now);
  }
  // What arrived may hold the words searched for.
  if (!m_searchText.trimmed().isEmpty())
    updateMessageMatches();
  return true;
}

ChatListView *MessagesSection::shownList() const {
  return m_shell.isWide() ? m_wideChats : m_narrowChats;
}

// Joins everything a listing depends on apart from the messages. Identity a1 with sequence 5 in
// the wide layout, chats loaded, nothing selected and a search for bob gives
// a1|5|wide|loaded||bob; selecting a chat fills the gap and so forces a full listing.
QString MessagesSection::listingKey() const {
  const QChar sep(u'|');
  return m_shell.activeId().value_or(QString()) + sep + QString::number(m_shell.identitySeq()) + sep +
         (m_shell.isWide() ? QStringLiteral("wide") : QStringLiteral("narrow")) + sep +
         (m_shell.chatsLoaded() ? QStringLiteral("loaded") : QStringLiteral("loading")) + sep +
         (m_selected ? m_selected->ownerId + sep + m_selected->threadKey : QString()) + sep + m_searchText;
}

// A pane with the same key is left as it is, so refreshing the section keeps the open view. The
// sequence number is part of the key, so the same thread under a new sequence gets a new pane.
void MessagesSection::updateDetail() {
  if (!m_detailHost)
    return;
  const QString key = QString::number(m_shell.identitySeq()) + QLatin1Char('|') +
                      (m_selected ? m_selected->threadKey : QStringLiteral("-"));
  if (m_detail.built && m_detail.widget && m_detail.key == key)
    return;
  // The old pane goes before its successor is built, so the host never lays out both.
  delete m_detail.widget.data();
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
  m_detail.widget = w;
  m_detail.key = key;
  m_detail.built = true;
  m_detailHost->addWidget(w, 1);
  w->show();
}

// A search field that is not visible is left alone, so the shortcut can't move the focus to
// something the user does not see.
void MessagesSection::focusSearch() {
  if (m_search && m_search->isVisible())
    m_search->editor()->setFocus(Qt::ShortcutFocusReason);
}

void MessagesSection::focusWideList() {
  if (m_wideChats && m_wideChats->isVisible())
    m_wideChats->listView()->setFocus(Qt::ShortcutFocusReason);
}

// The focus sits in the editor inside the field, not on the field itself, so ancestry is tested. A
// null widget gives false.
bool MessagesSection::searchHolds(QWidget *focused) const {
  return m_search && m_search->isAncestorOf(focused);
}

// The selected conversation in the wide layout: LiveConversationView for a stored contact,
// ConversationView for one whose contact is gone, GroupConversationView for a group. Its
// composer keeps its text in ConversationDrafts, so a draft outlives the view.
QWidget *MessagesSection::conversationPane(const Conversation &c) {
  auto *pane = new QWidget;
  pane->setObjectName(QStringLiteral("conversationPane"));
  auto *col = new QVBoxLayout(pane);
  col->setContentsMargins(0, 0, 0, 0);
  const auto &store = MessagingStore::instance();
  // Taken and cleared before any branch, so a position to open at serves this pane at most and
  // never a later one.
  const auto openAt = std::exchange(m_openAt, std::nullopt);
  auto atMatch = [&](ChatThreadView *view) {
    // The position counts only for the thread it was stored for, and a negative row means there is
    // no message to go to.
    if (openAt && openAt->first == c.threadKey && openAt->second >= 0)
      view->openAt(openAt->second);
    return view;
  };
  if (c.groupId) {
    col->addWidget(
        atMatch(new GroupConversationView(m_shell.transport(), m_shell.activeOwner(c.ownerId), *c.groupId)));
    return pane;
  }
  const auto contact = store.contact(c.ownerId, c.threadKey);
  if (contact && m_shell.activeFolder()) {
    col->addWidget(
        atMatch(new LiveConversationView(m_shell.transport(), m_shell.activeOwner(c.ownerId), *contact)));
    return pane;
  }
  // The contact is gone: its history as it is now, read-only.
  Conversation history = c;
  history.messages.clear();
  for (const MessageRecord &m : store.messagesWith(c.ownerId, c.threadKey))
    history.messages.append(ChatMessage{chatMessageText(m.body, m.error), m.time, m.mine});
  // When the store has no messages for the thread, those that came with the conversation are
  // shown, so the pane isn't blank.
  if (history.messages.isEmpty())
    history.messages = c.messages;
  col->addWidget(new ConversationView(history));
  return pane;
}

// --- Actions ----------------------------------------------------------------------------------

// Wide: selected beside the list; narrow: the conversation's page pushed.
void MessagesSection::open(const Conversation &c) {
  const auto &store = MessagingStore::instance();
  if (!m_shell.activeFolder())
    return;
  // Stays empty for a group, and the narrow branch below uses that to choose between the two kinds
  // of page. A direct chat without a stored contact never gets that far.
  std::optional<Contact> contact;
  if (!c.groupId) {
    contact = store.contact(c.ownerId, c.threadKey);
    if (!contact)
      return;
  }
  if (m_shell.isWide()) {
    m_selected = c;
    m_shell.rebuild();
    // Looked up only after rebuild(), since the pane from before may have been deleted and
    // replaced by then.
    if (m_detail.widget)
      if (auto *view = m_detail.widget->findChild<ChatThreadView *>())
        view->focusComposer();
    return;
  }
  if (Navigator *nav = Navigator::of(m_shell.host())) {
    const OwnerContext owner = m_shell.activeOwner();
    ChatThreadView *view = nullptr;
    if (contact) {
      auto *page = new LiveConversationPage(m_shell.transport(), owner, *contact);
      view = page->view();
      nav->push(page);
    } else {
      auto *page = new GroupConversationPage(m_shell.transport(), owner, *c.groupId);
      view = page->view();
      nav->push(page);
    }
    // The view belongs to the page, which is in the navigator by now, so typing can start at once.
    view->focusComposer();
  }
}

void MessagesSection::openMatch(int index) {
  // The index comes from a row on screen, and m_matches may have become shorter since; an index
  // outside it is ignored.
  if (index < 0 || index >= m_matches.size())
    return;
  // Copied, because opening the conversation rebuilds the window, which may refill m_matches while
  // the match is still needed.
  const MessageMatch match = m_matches[index];
  // The conversation already shown moves to the message; another one opens there.
  if (m_selected && m_selected->threadKey == match.conversation.threadKey && m_detail.widget) {
    // A match at row 12 of the shown chat moves the view there without building a new pane.
    // Without a thread view or a valid row, the normal opening below is used.
    if (auto *view = m_detail.widget->findChild<ChatThreadView *>(); view && match.row >= 0) {
      view->openAt(match.row);
      return;
    }
  }
  // Set before open(), because the pane that takes this position is built during the rebuild that
  // open() starts.
  m_openAt = std::pair(match.conversation.threadKey, match.row);
  open(match.conversation);
}

void MessagesSection::openPeer(const Contact &contact) {
  const auto id = m_shell.activeId();
  if (!id)
    return;
  // Messages has to be the current section before the conversation is opened in it.
  m_shell.go(Section::message);
  Conversation c;
  c.name = contact.displayName();
  // Gives the conversation a last message with a time, although none was read from the store.
  c.messages.append(ChatMessage{QString(), Clock::instance().nowPrecise(), false});
  c.verified = contact.trusted();
  c.threadKey = contact.vladHex;
  c.ownerId = *id;
  open(c);
}

// Works on its own copy of the conversation, as the row it came from may be gone before the store
// has finished.
QCoro::Task<void> MessagesSection::remove(Conversation c) {
  QPointer<MessagesSection> self(this);
  bool reported = false;
  if (c.groupId)
    reported = co_await removeGroup(c);
  else
    co_await MessagingStore::instance().removeFromChatList(c.ownerId, c.threadKey);
  // The store has done its part by now. If the section was destroyed meanwhile, there is no
  // selection to clear and nowhere to show a message.
  if (!self)
    co_return;
  if (m_selected && m_selected->threadKey == c.threadKey) {
    m_selected.reset();
    // With the selection cleared, the detail key ends in a dash, so updateDetail() replaces the
    // removed chat with the hint.
    m_shell.rebuild();
  }
  const QString removed = QStringLiteral("Removed ") + c.name + QStringLiteral(" from chats");
  if (!reported) {
    showMessageBar(m_shell.host(), removed);
    co_return;
  }
  // One bar at a time: shown at once, the removal would replace the error before anyone read it.
  auto *later = new Timer(this);
  later->start(MessageBarHost::kDefaultDurationMs, [this, later, removed] {
    // Makes the repeating or single timer fire once here; deleteLater() is used because this
    // callback is called by the timer being deleted.
    later->stop();
    later->deleteLater();
    showMessageBar(m_shell.host(), removed);
  });
}

// Tells the group first when it can (the others then stop sending to us), and removes it here
// in every case.
QCoro::Task<bool> MessagesSection::removeGroup(Conversation c) {
  QPointer<MessagesSection> self(this);
  auto &store = MessagingStore::instance();
  const QString groupId = c.groupId.value_or(QString());
  const auto group = store.group(c.ownerId, groupId);
  const auto own = IdentityLookup::selfVlad(c.ownerId);
  bool reported = false;
  // A group left earlier is not told again. Without an open folder or our own VLAD no message can
  // be sent, and the group is only removed here.
  if (group && !group->left && m_shell.activeFolder() && own) {
    // Held as locals of the coroutine, so they last through the wait even if the section is
    // destroyed.
    const OwnerContext acting = m_shell.activeOwner(c.ownerId);
    const GroupChat g = *group;
    const QString vlad = *own;
    const GroupSendResult r = co_await GroupMessaging::leave(acting, g, vlad);
    if (r.error && self) {
      showErrorSnack(m_shell.host(),
                     QStringLiteral("Deleted, but couldn't tell the group you left: ") + *r.error);
      // Tells remove() that an error is on screen, so its own message waits until that one has had
      // its time.
      reported = true;
    }
  }
  // Not tied to the outcome above: a failed leave still ends with the group removed from this
  // device's store.
  co_await store.removeGroup(c.ownerId, groupId);
  co_return reported;
}

// AddContactPage; yields the new Contact.
QCoro::Task<void> MessagesSection::addContact() {
  QPointer<MessagesSection> self(this);
  if (!m_shell.activeId() || !m_shell.activeFolder()) {
    needIdentity();
    co_return;
  }
  Navigator *nav = Navigator::of(m_shell.host());
  if (!nav)
    co_return;
  const QVariant result = co_await nav->push(new AddContactPage(m_shell.transport(), m_shell.activeOwner()));
  // Closing the page without a new contact gives a result of another kind, and nothing is
  // announced.
  if (!self || !result.canConvert<Contact>())
    co_return;
  showMessageBar(m_shell.host(), QStringLiteral("Added ") + result.value<Contact>().displayName());
}

// NewGroupPage; yields the new group, whose conversation then opens.
QCoro::Task<void> MessagesSection::newGroup() {
  // Checked before the page is built, because the page is given the active owner.
  if (!m_shell.activeId() || !m_shell.activeFolder()) {
    needIdentity();
    co_return;
  }
  Navigator *nav = Navigator::of(m_shell.host());
  if (!nav)
    co_return;
  QPointer<MessagesSection> self(this);
  const QVariant result = co_await nav->push(new NewGroupPage(m_shell.activeOwner()));
  if (!self || !result.canConvert<GroupChat>())
    co_return;
  // Goes through open(), so the new group is selected in the wide layout and pushed as a page in
  // the narrow one.
  open(groupConversationLast(MessagingStore::instance(), result.value<GroupChat>()));
}

// Works without an active identity too; the sheet then gets a general name and no VLAD.
void MessagesSection::shareIdentity() {
  const auto active = IdentityController::instance().active();
  if (active)
    showShareIdentity(m_shell.host(), active->nickname, active->vladHex);
  else
    showShareIdentity(m_shell.host(), QStringLiteral("My identity"), QString());
}

// Shared by addContact() and newGroup(), and shown when either the identity or its folder is
// lacking.
void MessagesSection::needIdentity() {
  showMessageBar(m_shell.host(), QStringLiteral("Create an identity first (menu → Add identity)."));
}

} // namespace tallowmark
