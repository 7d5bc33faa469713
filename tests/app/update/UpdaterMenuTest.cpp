// The host's "Check for Updates…" item and the application's updater together: the item appears
// once the application asks for it, and choosing it shows the result of a check.
#include "update/AppUpdater.h"
#include "update/ui/AppUpdatePrompt.h"

#include "FakeUpdateController.h"
#include "HostEngine.h"
#include "TallowmarkUpdaterMenu.h"
#include "Waits.h"

#include "ui/Dialog.h"
#include "ui/Navigator.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using namespace tallowmark;

// The fake controller, the install tree and the navigator key are all in place before the updater
// starts; the window and menu bar are real Qt widgets driven by hand through processEvents, as no
// event loop runs here.
TEST(UpdaterMenu, TheItemAppearsOnRequestAndLeadsToUpToDate) {
  QTemporaryDir prefix;
  const QString install = prefix.filePath(QStringLiteral("tallowmark"));
  for (const char *file : {"bin/tallowmark", "libexec/tallowmark/tessary-install-helper",
                           "share/tallowmark/install-info.json"}) {
    const QString path = install + QLatin1Char('/') + QString::fromLatin1(file);
    // Opening a QFile for writing creates the file but not its directories, so they are made
    // first. The files stay empty.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  AppUpdater::resetForTesting();
  AppUpdater::setExecutablePathForTesting(install + QStringLiteral("/bin/tallowmark"));
  AppUpdater::setTrustedReleaseKeysForTesting(tessary::ReleasePublicKeyTable{
      {QStringLiteral("release-0123456789abcdef01234567"), QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")}});
  // The factory hands out this same object, so the outcome set on it further down is what the
  // application's check gets and its call list can be read at the end.
  auto fake = std::make_shared<testsupport::FakeUpdateController>();
  AppUpdater::setControllerFactoryForTesting([fake](bool) { return fake; });
  AppUpdatePrompt::installReportPresenter();

  host::HostEngine engine{QStringList()};
  auto &menu = host::TallowmarkUpdaterMenu::shared();
  menu.registerWith(engine);
  auto bar = std::make_unique<QMenuBar>();
  QMenu *appMenu = bar->addMenu(QStringLiteral("Tallowmark"));
  appMenu->addAction(QStringLiteral("About Tallowmark"))->setMenuRole(QAction::AboutRole);
  menu.setMainMenu(bar.get());
  EXPECT_EQ(menu.item(), nullptr) << "no item before the application asks";

  QWidget window;
  window.resize(900, 600);
  Navigator navigator(new QWidget, &window);
  NavigatorKey key;
  key.attach(&navigator);
  window.show();
  testsupport::waitFor(AppUpdater::start(false, key));
  // Gives queued events up to five rounds to bring the item in; if it never comes, the assertion
  // below fails instead of the test hanging.
  for (int i = 0; i < 5 && !menu.item(); ++i)
    QCoreApplication::processEvents();
  ASSERT_NE(menu.item(), nullptr);
  // The About action holds index 0, so 1 means directly below it.
  EXPECT_EQ(appMenu->actions().indexOf(menu.item()), 1);
  EXPECT_EQ(menu.item()->text(), QStringLiteral("Check for Updates\u2026"));

  Dialog::clearAnswersForTesting();
  fake->manualOutcome = {ManualUpdateCheckKind::upToDate, nullptr};
  menu.item()->trigger();
  Dialog *shown = nullptr;
  // A dialog found by name may not be visible yet, so the search repeats after each round of
  // events and counts only a visible one.
  for (int i = 0; i < 20 && !shown; ++i) {
    QCoreApplication::processEvents();
    for (Dialog *d : window.findChildren<Dialog *>(QStringLiteral("updateCheckResultDialog")))
      if (d->isVisible())
        shown = d;
  }
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->titleText(), QStringLiteral("Tallowmark is up to date"));
  EXPECT_EQ(shown->findChild<QLabel *>(QStringLiteral("updateCheckResultText"))->text(),
            QStringLiteral("You have the latest version."));
  // Compares the whole list: the start must not have called the controller, and the click must
  // have done so once.
  EXPECT_EQ(fake->calls, QStringList{QStringLiteral("checkForUpdates")});
  shown->finish({});
  QCoreApplication::processEvents();
  // The shared menu object outlives this test's menu bar, so it lets go of the bar before the bar
  // is destroyed.
  menu.setMainMenu(nullptr);
  AppUpdater::resetForTesting();
}

} // namespace
