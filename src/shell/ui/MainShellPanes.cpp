// The screens placed in the main window's sections and the pages it opens: one function each.
#include "MainShell.h"

#include "DashboardView.h"
#include "MainShellImpl.h"

#include "activity/ActivityStore.h"
#include "fill/ui/PasswordsView.h"
#include "identity/IdentityController.h"
#include "identity/ui/IdentitySetupPage.h"
#include "identity/ui/ManageIdentitiesPage.h"
#include "messaging/MessagingStore.h"
#include "messaging/ui/AddContactPage.h"
#include "messaging/ui/ContactSheets.h"
#include "messaging/ui/ConversationView.h"
#include "messaging/ui/GroupConversationView.h"
#include "messaging/ui/LiveConversationView.h"
#include "messaging/ui/NewGroupPage.h"
#include "peers/ui/PeersTabView.h"
#include "settings/ui/SettingsDetail.h"
#include "settings/ui/SettingsMenu.h"
#include "shell/ConversationList.h"
#include "signin/ui/AuthHistoryView.h"
#include "signin/ui/SignTabView.h"
#include "ui/Dialog.h"
#include "ui/ErrorSnack.h"
#include "ui/Icons.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/RailButton.h"
#include "ui/widgets/ResultBanner.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace tallowmark {

// --- Sections ---------------------------------------------------------------------------------

// Home: DashboardView with activeId() (or ""), activeFolder(), activeBootstrap(),
// authPendingCount(), signPendingCount() and the actions go(auth), go(message), go(sign),
// openPeerConversation.
QWidget *MainShell::dashboardView() {
  QPointer<MainShell> self(this);
  DashboardActions actions;
  actions.onOpenAuth = [self] {
    if (self)
      self->go(Section::auth);
  };
  actions.onOpenMessages = [self] {
    if (self)
      self->go(Section::message);
  };
  actions.onOpenSign = [self] {
    if (self)
      self->go(Section::sign);
  };
  actions.onOpenContact = [self](const Contact &contact) {
    if (self)
      self->openPeerConversation(contact);
  };
  return new DashboardView(activeId().value_or(QString()), m_activeFolder.value_or(QString()),
                           activeBootstrap(), authPendingCount(), signPendingCount(), std::move(actions));
}

QWidget *MainShell::authView() {
  QPointer<MainShell> self(this);
  return new AuthHistoryView(
      ActivityStore::instance().auth(), authPending(),
      [self] {
        if (self)
          self->reviewPending();
      },
      [self] {
        if (self)
          self->obtainRequest();
      });
}

QWidget *MainShell::signView() {
  QPointer<MainShell> self(this);
  return new SignTabView(
      m_activeFolder.value_or(QString()), signPending(),
      [self] {
        if (self)
          self->reviewPending();
      },
      [self] {
        if (self)
          self->obtainRequest();
      });
}

// A pane kept across builds takes the window's new inputs here.
void MainShell::refreshPane(Section s, QWidget *pane) {
  if (s == Section::auth) {
    if (auto *v = qobject_cast<AuthHistoryView *>(pane))
      v->setInputs(ActivityStore::instance().auth(), authPending());
  } else if (s == Section::sign) {
    if (auto *v = qobject_cast<SignTabView *>(pane))
      v->setInputs(m_activeFolder.value_or(QString()), signPending());
  }
}

// Vault (Passwords): PasswordsView.
QWidget *MainShell::passwordsView() {
  return new PasswordsView;
}

// Peers: PeersTabView whose open-contact action is openPeerConversation.
QWidget *MainShell::peersView() {
  QPointer<MainShell> self(this);
  return new PeersTabView([self](const Contact &contact) {
    if (self)
      self->openPeerConversation(contact);
  });
}

// Settings list pane: SettingsMenu, with the shown page selected in the wide layout; in the
// narrow one nothing is selected and choosing a section pushes its page.
QWidget *MainShell::settingsMenuPane(bool selectable) {
  QPointer<MainShell> self(this);
  auto *menu = new SettingsMenu(selectable ? std::optional<SettingsSection>(m_settingsSection) : std::nullopt,
                                [self, selectable](SettingsSection section) {
                                  if (!self)
                                    return;
                                  if (selectable) {
                                    self->m_settingsSection = section;
                                    self->rebuild();
                                    return;
                                  }
                                  if (Navigator *nav = Navigator::of(self)) {
                                    auto *page =
                                        new Page(settingsSectionLabel(section), new SettingsDetail(section));
                                    page->setObjectName(QStringLiteral("settingsSectionPage"));
                                    nav->push(page);
                                  }
                                });
  menu->setObjectName(QStringLiteral("settingsMenu"));
  return menu;
}

// Settings detail pane: the header with the chosen section's label over SettingsDetail.
QWidget *MainShell::settingsDetailPane() {
  auto *pane = new QWidget;
  pane->setObjectName(QStringLiteral("settingsDetailPane"));
  auto *col = new QVBoxLayout(pane);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(new PaneHeader(settingsSectionLabel(m_settingsSection), {}, true, pane));
  col->addWidget(new SettingsDetail(m_settingsSection, pane), 1);
  return pane;
}

// The selected conversation in the wide layout: LiveConversationView for a stored contact,
// ConversationView for one whose contact is gone, GroupConversationView for a group. Its
// composer keeps its text in ConversationDrafts, so a draft outlives the view.
QWidget *MainShell::conversationPane(const Conversation &c) {
  auto *pane = new QWidget;
  pane->setObjectName(QStringLiteral("conversationPane"));
  auto *col = new QVBoxLayout(pane);
  col->setContentsMargins(0, 0, 0, 0);
  const auto &store = MessagingStore::instance();
  if (c.groupId) {
    col->addWidget(new GroupConversationView(activeOwner(c.ownerId), *c.groupId));
    return pane;
  }
  const auto contact = store.contact(c.ownerId, c.threadKey);
  if (contact && m_activeFolder) {
    col->addWidget(new LiveConversationView(activeOwner(c.ownerId), *contact));
    return pane;
  }
  // The contact is gone: its history as it is now, read-only.
  Conversation history = c;
  history.messages.clear();
  for (const MessageRecord &m : store.messagesWith(c.ownerId, c.threadKey))
    history.messages.append(ChatMessage{chatMessageText(m.body, m.error), m.time, m.mine});
  if (history.messages.isEmpty())
    history.messages = c.messages;
  col->addWidget(new ConversationView(history));
  return pane;
}

// --- Pages ------------------------------------------------------------------------------------

QWidget *MainShell::manageIdentitiesPage() {
  return new ManageIdentitiesPage;
}

// The set-up for a personal identity, with the request section shown.
QWidget *MainShell::identitySetupPage() {
  return new IdentitySetupPage(QStringLiteral("personal"), true);
}

std::optional<IdentitySetupResult> MainShell::identitySetupOutcome(const QVariant &result) {
  if (!result.canConvert<IdentitySetupResult>())
    return std::nullopt;
  return result.value<IdentitySetupResult>();
}

// AddContactPage; yields the new Contact.
QWidget *MainShell::addContactPage() {
  return new AddContactPage(activeOwner());
}

// NewGroupPage; yields the new group.
QWidget *MainShell::newGroupPage() {
  return new NewGroupPage(activeOwner());
}

// GroupConversationPage for the narrow layout.
QWidget *MainShell::groupConversationPage(const QString &groupId) {
  return new GroupConversationPage(activeOwner(), groupId);
}

// LiveConversationPage for the narrow layout.
QWidget *MainShell::liveConversationPage(const Contact &contact) {
  return new LiveConversationPage(activeOwner(), contact);
}

// showShareIdentity with the nickname and VLAD hex.
void MainShell::showShareIdentity(const QString &nickname, const QString &vladHex) {
  tallowmark::showShareIdentity(this, nickname, vladHex);
}

} // namespace tallowmark
