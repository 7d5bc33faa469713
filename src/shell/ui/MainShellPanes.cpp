// The screens placed in the main window's sections and the pages it opens: one function each.
// A screen that is not built yet shows an honest pane that says so; its own work replaces the
// body of its function here.
#include "MainShell.h"

#include "MainShellImpl.h"

#include "activity/ActivityStore.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"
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

namespace {
QWidget *notBuiltPane(const QString &what) {
  auto *pane = new CenterHint(IconKind::infoOutline, what,
                              QStringLiteral("This part of Tallowmark is not built yet."));
  pane->setObjectName(QStringLiteral("notBuiltPane"));
  return pane;
}

Page *notBuiltPage(const QString &title) {
  auto *page = new Page(title, notBuiltPane(title));
  page->setObjectName(QStringLiteral("notBuiltPage"));
  return page;
}
} // namespace

// --- Sections ---------------------------------------------------------------------------------

// Home: DashboardView with activeId() (or ""), activeFolder(), activeBootstrap(),
// authPendingCount(), signPendingCount() and the actions go(auth), go(message), go(sign),
// openPeerConversation.
QWidget *MainShell::dashboardView() {
  return notBuiltPane(QStringLiteral("Home"));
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
  return notBuiltPane(QStringLiteral("Vault (Passwords)"));
}

// Peers: PeersTabView whose open-contact action is openPeerConversation.
QWidget *MainShell::peersView() {
  return notBuiltPane(QStringLiteral("Peers"));
}

// Settings list pane: SettingsMenu (selectable in the wide layout; in the narrow one choosing a
// section pushes its page).
QWidget *MainShell::settingsMenuPane(bool selectable) {
  Q_UNUSED(selectable);
  return notBuiltPane(QStringLiteral("Settings"));
}

// Settings detail pane: the header with the chosen section's label over SettingsDetail.
QWidget *MainShell::settingsDetailPane() {
  auto *pane = new QWidget;
  pane->setObjectName(QStringLiteral("settingsDetailPane"));
  return pane;
}

// The selected conversation in the wide layout: LiveConversationView for a stored contact,
// ConversationView for one whose contact is gone, GroupConversationView for a group.
QWidget *MainShell::conversationPane(const Conversation &c) {
  auto *pane = notBuiltPane(c.name);
  pane->setObjectName(QStringLiteral("conversationPane"));
  return pane;
}

// --- Pages ------------------------------------------------------------------------------------

QWidget *MainShell::manageIdentitiesPage() {
  return notBuiltPage(QStringLiteral("Identities"));
}

// IdentitySetupPage with the purpose "personal" and the request section shown; its result
// goes through identitySetupOutcome.
QWidget *MainShell::identitySetupPage() {
  return notBuiltPage(QStringLiteral("Add identity"));
}

std::optional<MainShell::SetupOutcome> MainShell::identitySetupOutcome(const QVariant &result) {
  Q_UNUSED(result);
  return std::nullopt;
}

// AddContactPage; yields the new Contact.
QWidget *MainShell::addContactPage() {
  return notBuiltPage(QStringLiteral("Add contact"));
}

// NewGroupPage; yields the new group.
QWidget *MainShell::newGroupPage() {
  return notBuiltPage(QStringLiteral("New group chat"));
}

// LiveConversationPage for the narrow layout.
QWidget *MainShell::liveConversationPage(const Contact &contact) {
  return notBuiltPage(contact.displayName());
}

// The page titled "Document signing" around DocumentSigningExperimentPage, given the request it
// was opened with and done (to be called once the signature was delivered and recorded).
QWidget *MainShell::documentSigningPage(std::function<void()> done) {
  Q_UNUSED(done);
  return notBuiltPage(QStringLiteral("Document signing"));
}

// showShareIdentity with the nickname and VLAD hex.
void MainShell::showShareIdentity(const QString &nickname, const QString &vladHex) {
  Q_UNUSED(vladHex);
  if (Navigator *nav = Navigator::of(this))
    nav->push(notBuiltPage(nickname));
}

} // namespace tallowmark
