#include "IdentityEntries.h"

#include "AppMain.h"
#include "identity/IdentityController.h"
#include "identity/ui/IdentitySetupPage.h"
#include "identity/ui/ManageIdentitiesPage.h"
#include "signin/ui/AuthorizeSheet.h"
#include "ui/Elements.h"
#include "ui/Navigation.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

namespace tallowmark {

namespace {

QCoro::Task<void> firstRunSetup() {
  const QString purpose = QStringLiteral("personal");
  const std::optional<IdentitySetupResult> result = co_await openIdentitySetup(nullptr, purpose, true);
  Navigator *nav = navigatorKey().navigator();
  if (!result || !nav)
    co_return;
  const QString name = QLatin1Char('"') + result->record.nickname + QLatin1Char('"');
  // The bar of the main window content, which sits below the frame's wrappers.
  if (auto *bar = nav->top()->findChild<MessageBarHost *>())
    bar->showBar(result->publishError
                     ? QStringLiteral("Identity ") + name +
                           QStringLiteral(" created — couldn't publish yet, will retry on reconnect")
                     : QStringLiteral("Identity ") + name + QStringLiteral(" is ready"));
  // A pasted sign-in request is reviewed at once; signing requests wait for the signing page.
  const std::optional<QString> dir = IdentityController::instance().activeDir();
  if (result->pendingRequest && !result->pendingRequest->isSign() && dir) {
    const QString folder = *dir;
    const LoginRequest request = *result->pendingRequest;
    co_await showAuthorizeSheet(nav->top(), folder, request);
  }
}

void addMenuEntry(QWidget *root) {
  QWidget *window = root ? root->window() : nullptr;
  QMenuBar *bar = window ? window->findChild<QMenuBar *>() : nullptr;
  QMenu *appMenu = bar ? bar->findChild<QMenu *>(QStringLiteral("applicationMenu")) : nullptr;
  if (!appMenu)
    return;
  auto *item = new QAction(QStringLiteral("Identities…"), appMenu);
  item->setObjectName(QStringLiteral("identitiesMenuItem"));
  QAction *before = nullptr;
  for (QAction *a : appMenu->actions()) {
    if (a->isSeparator()) {
      before = a;
      break;
    }
  }
  appMenu->insertAction(before, item);
  QObject::connect(item, &QAction::triggered, appMenu, [] {
    Navigator *nav = navigatorKey().navigator();
    if (!nav || qobject_cast<ManageIdentitiesPage *>(nav->top()))
      return;
    openManageIdentities(nav);
  });
}

} // namespace

void installIdentityEntries(QWidget *root) {
  addMenuEntry(root);
  scheduleAfterFirstFrame([] {
    auto &identities = IdentityController::instance();
    if (identities.loaded() && identities.identities().isEmpty())
      firstRunSetup();
  });
}

} // namespace tallowmark
