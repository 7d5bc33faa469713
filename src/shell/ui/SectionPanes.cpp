/*
 * Makes the sections' screens and decides whether an existing one may stay. place compares the
 * section's key with the one stored in the slot: on a match the screen is kept and refresh feeds
 * it new inputs, otherwise it is deleted and build makes another. An input that is neither in the
 * key nor passed by refresh stays as it was at the build. The callbacks given to screens reach the
 * window through ShellRef.
 */
#include "SectionPanes.h"

#include "DashboardView.h"
#include "ShellContext.h"

#include "activity/ActivityStore.h"
#include "fill/ui/PasswordsView.h"
#include "identity/ui/IdentitySetupPage.h"
#include "identity/ui/ManageIdentitiesPage.h"
#include "peers/ui/PeersTabView.h"
#include "settings/ui/SettingsDetail.h"
#include "settings/ui/SettingsMenu.h"
#include "signin/ui/AuthHistoryView.h"
#include "signin/ui/SignTabView.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/widgets/PaneHeader.h"

#include <QPointer>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

// The window, for callbacks handed to screens: each asks it only while it lives.
struct ShellRef {
  // Turns null by itself when the widget is destroyed; the plain pointer beside it does not, and
  // operator-> does not check. Test the ref before using it, as the callbacks below do.
  QPointer<QWidget> alive;
  ShellContext *shell;

  explicit operator bool() const { return !alive.isNull(); }
  ShellContext *operator->() const { return shell; }
};

} // namespace

QString SectionPanes::key(Section s) const {
  const QString identity = QString::number(m_shell.identitySeq());
  switch (s) {
  case Section::dashboard:
    // Holds counts, not requests: with identity count 3 and one sign-in request waiting the key is
    // 3|1|0, and it stays so when another request replaces that one. DashboardView is given the
    // same counts.
    return identity + QLatin1Char('|') + QString::number(m_shell.authPendingCount()) + QLatin1Char('|') +
           QString::number(m_shell.signPendingCount());
  case Section::auth:
  case Section::sign:
    // Kept, and given the new inputs by refresh: the signing tab reads its log again only for
    // another folder.
    return QString();
  case Section::passwords:
    // A constant key, and refresh has no case for this section: once built, the screen stays
    // through identity changes until its widget is destroyed.
    return QString();
  case Section::peers:
  case Section::settings:
    return identity;
  case Section::message:
    break;
  }
  return identity;
}

QWidget *SectionPanes::build(Section s) {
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
    break;
  }
  return nullptr;
}

QWidget *SectionPanes::place(PaneSlot &slot, Section s, QVBoxLayout *host) {
  const QString k = key(s);
  // The key alone is not enough: an unfilled slot has an empty key, which equals that of auth,
  // sign and passwords, and the widget may have been destroyed with its host since it was built.
  if (slot.built && slot.widget && slot.key == k) {
    refresh(s, slot.widget);
    return slot.widget;
  }
  // The old screen goes before the new one is made, so the host never holds both. For an empty
  // slot this deletes null, which does nothing.
  delete slot.widget.data();
  QWidget *w = build(s);
  slot.widget = w;
  slot.key = k;
  slot.built = true;
  // Adding it to the layout gives the screen its parent and so its owner; without a host the
  // caller has to place it.
  if (w && host) {
    host->addWidget(w, 1);
    // Shown now, not on the layout's next turn, so the pane is there once this returns.
    w->show();
  }
  return w;
}

// A pane kept across builds takes the window's new inputs here.
void SectionPanes::refresh(Section s, QWidget *pane) {
  // A screen of another type fails the cast and is left as it is. The values must match those
  // authView and signView pass at the build, or a kept screen and a new one would differ.
  if (s == Section::auth) {
    if (auto *v = qobject_cast<AuthHistoryView *>(pane))
      v->setInputs(ActivityStore::instance().auth(), m_shell.authPending());
  } else if (s == Section::sign) {
    if (auto *v = qobject_cast<SignTabView *>(pane))
      v->setInputs(m_shell.activeFolder().value_or(QString()), m_shell.signPending());
  }
}

// Home: DashboardView with the active identity (or ""), its folder and bootstrap, the pending
// counts and the actions go(auth), go(message), go(sign), openPeerConversation.
QWidget *SectionPanes::dashboardView() {
  ShellRef self{m_shell.host(), &m_shell};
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
  return new DashboardView(m_shell.activeId().value_or(QString()), m_shell.activeFolder().value_or(QString()),
                           m_shell.activeBootstrap(), m_shell.authPendingCount(), m_shell.signPendingCount(),
                           std::move(actions));
}

QWidget *SectionPanes::authView() {
  ShellRef self{m_shell.host(), &m_shell};
  return new AuthHistoryView(
      ActivityStore::instance().auth(), m_shell.authPending(),
      [self] {
        if (self)
          self->reviewPending();
      },
      [self] {
        if (self)
          self->obtainRequest();
      });
}

QWidget *SectionPanes::signView() {
  ShellRef self{m_shell.host(), &m_shell};
  return new SignTabView(
      m_shell.activeFolder().value_or(QString()), m_shell.signPending(),
      [self] {
        if (self)
          self->reviewPending();
      },
      [self] {
        if (self)
          self->obtainRequest();
      });
}

// Vault (Passwords): PasswordsView.
QWidget *SectionPanes::passwordsView() {
  return new PasswordsView;
}

// Peers: PeersTabView whose open-contact action is openPeerConversation.
QWidget *SectionPanes::peersView() {
  ShellRef self{m_shell.host(), &m_shell};
  return new PeersTabView([self](const Contact &contact) {
    if (self)
      self->openPeerConversation(contact);
  });
}

QWidget *SectionPanes::settingsMenuPane(bool selectable) {
  ShellRef self{m_shell.host(), &m_shell};
  auto *menu =
      new SettingsMenu(selectable ? std::optional<SettingsSection>(m_shell.settingsSection()) : std::nullopt,
                       [self, selectable](SettingsSection section) {
                         if (!self)
                           return;
                         if (selectable) {
                           self->chooseSettingsSection(section);
                           return;
                         }
                         // The page is made only once a navigator is found, since push is what
                         // hands it on; with none, the choice does nothing and no ownerless page
                         // is left behind.
                         if (Navigator *nav = Navigator::of(self.alive)) {
                           auto *page = new Page(settingsSectionLabel(section), new SettingsDetail(section));
                           page->setObjectName(QStringLiteral("settingsSectionPage"));
                           nav->push(page);
                         }
                       });
  menu->setObjectName(QStringLiteral("settingsMenu"));
  return menu;
}

QWidget *SectionPanes::settingsDetailPane() {
  auto *pane = new QWidget;
  pane->setObjectName(QStringLiteral("settingsDetailPane"));
  auto *col = new QVBoxLayout(pane);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  // Header and settings are both given the section chosen at this moment, so showing another one
  // takes a new pane.
  col->addWidget(new PaneHeader(settingsSectionLabel(m_shell.settingsSection()), {}, true, pane));
  col->addWidget(new SettingsDetail(m_shell.settingsSection(), pane), 1);
  return pane;
}

QWidget *SectionPanes::manageIdentitiesPage() {
  return new ManageIdentitiesPage;
}

QWidget *SectionPanes::identitySetupPage() {
  return new IdentitySetupPage(QStringLiteral("personal"), true);
}

std::optional<IdentitySetupResult> SectionPanes::identitySetupOutcome(const QVariant &result) {
  // An empty variant, or one of an unrelated type, gives none. Without this test value() would
  // yield a default-built result that looks like a real outcome.
  if (!result.canConvert<IdentitySetupResult>())
    return std::nullopt;
  return result.value<IdentitySetupResult>();
}

} // namespace tallowmark
