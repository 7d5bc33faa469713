/*
 * Finds the application menu through the window that holds the given widget and adds an action
 * that opens the identity management page.
 */
#include "IdentityEntries.h"

#include "AppMain.h"
#include "identity/IdentityController.h"
#include "identity/ui/IdentitySetupPage.h"
#include "identity/ui/ManageIdentitiesPage.h"
#include "signin/ui/AuthorizeSheet.h"
#include "ui/Icons.h"
#include "ui/ErrorSnack.h"
#include "ui/DetailsDialog.h"
#include "ui/widgets/CenterHint.h"
#include "ui/widgets/EmptyState.h"
#include "ui/widgets/FormColumn.h"
#include "ui/widgets/ListSearchField.h"
#include "ui/widgets/PaneHeader.h"
#include "ui/widgets/RailButton.h"
#include "ui/widgets/ResultBanner.h"
#include "ui/widgets/SectionLabel.h"
#include "ui/widgets/StatusDot.h"
#include "ui/widgets/StatCell.h"
#include "ui/Completion.h"
#include "ui/Dialog.h"
#include "ui/MessageBarHost.h"
#include "ui/Navigator.h"
#include "ui/Page.h"
#include "ui/Sheet.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace tallowmark {

namespace {

// The menu is found by its object name. A null root, a window without a menu bar or a bar without
// that menu ends quietly with nothing added. Each successful call inserts a new action, so call it
// once per window.
void addMenuEntry(QWidget *root) {
  QWidget *window = root ? root->window() : nullptr;
  QMenuBar *bar = window ? window->findChild<QMenuBar *>() : nullptr;
  QMenu *appMenu = bar ? bar->findChild<QMenu *>(QStringLiteral("applicationMenu")) : nullptr;
  if (!appMenu)
    return;
  auto *item = new QAction(QStringLiteral("Identities…"), appMenu);
  item->setObjectName(QStringLiteral("identitiesMenuItem"));
  // Stays null when the menu has no separator, and insertAction() then appends; otherwise the
  // entry closes the first group.
  QAction *before = nullptr;
  for (QAction *a : appMenu->actions()) {
    if (a->isSeparator()) {
      before = a;
      break;
    }
  }
  appMenu->insertAction(before, item);
  QObject::connect(item, &QAction::triggered, appMenu, [] {
    // Looked up at each click; nothing is pushed when the page is already on top.
    Navigator *nav = navigatorKey().navigator();
    if (!nav || qobject_cast<ManageIdentitiesPage *>(nav->top()))
      return;
    openManageIdentities(nav);
  });
}

} // namespace

void installIdentityEntries(QWidget *root) {
  // The first-run set-up is the main window's.
  addMenuEntry(root);
}

} // namespace tallowmark
