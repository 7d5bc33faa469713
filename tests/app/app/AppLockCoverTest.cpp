// The lock over the whole application: the program's root in a main window with the host's
// application menu, the main window's pages, its menu items and its keyboard shortcuts, while the
// lock screen shows. Offscreen, on the shell's scripted core and the movable clock.
#include "../shell/MainShellTestSupport.h"

#include "lock/AppLock.h"
#include "lock/DeviceAuth.h"
#include "lock/ui/AppLockGate.h"
#include "lock/ui/LockScreen.h"
#include "signin/ui/SignaturePadPage.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

namespace shelltest {
namespace {

class AppLockCoverTest : public ShellFixture {
protected:
  void TearDown() override {
    host.reset();
    setDeviceAuth(nullptr);
    Clock::instance().clearMonotonicForTesting();
    ShellFixture::TearDown();
  }

  // The program's root in a window whose application menu is built like the host's; the menu
  // items count what they would have opened.
  void openApp() {
    addIdentity(QStringLiteral("Alice"));
    Clock::instance().advanceMonotonicForTesting(0);
    host = std::make_unique<QMainWindow>();
    QMenu *appMenu = host->menuBar()->addMenu(QStringLiteral("Tallowmark"));
    appMenu->setObjectName(QStringLiteral("applicationMenu"));
    QAction *about = appMenu->addAction(QStringLiteral("About Tallowmark"));
    about->setMenuRole(QAction::AboutRole);
    QObject::connect(about, &QAction::triggered, [this] { ++hostItemsRun; });
    QAction *updates = appMenu->addAction(QStringLiteral("Check for Updates\u2026"));
    QObject::connect(updates, &QAction::triggered, [this] { ++hostItemsRun; });
    appMenu->addSeparator();
    quit = appMenu->addAction(QStringLiteral("Quit Tallowmark"));
    quit->setMenuRole(QAction::QuitRole);
    quit->setShortcut(QKeySequence::Quit);
    app = new TmApp;
    // The root installs the login-password prompt: this test answers for the device instead.
    setDeviceAuth(nullptr);
    host->setCentralWidget(app);
    host->resize(1200, 860);
    host->show();
    QApplication::setActiveWindow(host.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    gate = app->findChild<AppLockGate *>();
    shell = app->findChild<MainShell *>();
    ASSERT_TRUE(gate && shell);
    ASSERT_TRUE(runUntil([this] { return shell->activeFolder().has_value(); }));
    runFor(1);
  }

  static void screenLock(bool on) {
    SettingsController::instance().mutate([on](SettingsController &s) { s.screenLock = on; });
  }

  static void away(qint64 micros) {
    AppFocus::instance().forceForTesting(false);
    Clock::instance().advanceMonotonicForTesting(micros);
    AppFocus::instance().forceForTesting(true);
    runFor(1);
  }

  QList<QAction *> menuItems() const {
    QList<QAction *> items;
    std::function<void(QMenu *)> walk = [&](QMenu *menu) {
      for (QAction *a : menu->actions()) {
        if (a->menu())
          walk(a->menu());
        else if (!a->isSeparator())
          items << a;
      }
    };
    for (QAction *top : host->menuBar()->actions())
      if (top->menu())
        walk(top->menu());
    return items;
  }

  QList<QWidget *> otherWindowsShown() const {
    QList<QWidget *> shown;
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w != host.get() && w->isVisible() && w->windowType() != Qt::ToolTip)
        shown << w;
    return shown;
  }

  // The lock screen is what every part of the window's content shows.
  bool lockOnTop() const {
    LockScreen *screen = gate->lockScreen();
    if (!gate->locked() || !screen || !screen->isVisible())
      return false;
    for (const QPoint p :
         {QPoint(5, 5), gate->rect().center(), QPoint(gate->width() - 5, gate->height() - 5)}) {
      QWidget *at = gate->childAt(p);
      if (at != screen && !screen->isAncestorOf(at))
        return false;
    }
    return true;
  }

  void unlockWithContinue() {
    LockScreen *screen = gate->lockScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(runUntil([screen] { return screen->mode() == LockScreen::Mode::noAuth; }));
    QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("lockContinue")), Qt::LeftButton);
    ASSERT_FALSE(gate->locked());
  }

  std::unique_ptr<QMainWindow> host;
  TmApp *app = nullptr;
  AppLockGate *gate = nullptr;
  QAction *quit = nullptr;
  int hostItemsRun = 0;
};

TEST_F(AppLockCoverTest, WhileLockedNoMenuItemOrShortcutReachesAnything) {
  // Locked from the start: the menu items the program adds afterwards are held back too.
  screenLock(true);
  openApp();
  ASSERT_TRUE(gate->locked());
  const Section section = shell->section();
  Navigator *nav = app->navigator();

  auto nothingOpened = [&](const QString &what) {
    EXPECT_TRUE(lockOnTop()) << what.toStdString();
    EXPECT_EQ(nav->depth(), 1) << what.toStdString();
    EXPECT_EQ(shell->section(), section) << what.toStdString();
    EXPECT_TRUE(otherWindowsShown().isEmpty()) << what.toStdString();
    EXPECT_EQ(hostItemsRun, 0) << what.toStdString();
  };

  const QList<QAction *> items = menuItems();
  ASSERT_GE(items.size(), 3) << "About, updates, Quit";
  for (QAction *item : items) {
    if (item == quit) {
      EXPECT_TRUE(item->isEnabled()) << "quitting shows nothing";
      continue;
    }
    EXPECT_FALSE(item->isEnabled()) << item->text().toStdString();
    item->trigger();
    runFor(1);
    nothingOpened(item->text());
  }

  // The application menu by keyboard alone: the one item left to run is Quit (which the window
  // here does not act on).
  for (Qt::Key key : {Qt::Key_Alt, Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}) {
    QWidget *target =
        QApplication::activePopupWidget() ? QApplication::activePopupWidget() : QApplication::focusWidget();
    QTest::keyClick(target ? target : host.get(), key);
    runFor(1);
  }
  nothingOpened(QStringLiteral("Alt, Down, Down, Return"));
  if (QWidget *popup = QApplication::activePopupWidget())
    popup->close();

  // Every shortcut of the window, the menu's and the main window's alike.
  QList<QKeySequence> keys;
  for (QShortcut *s : host->findChildren<QShortcut *>())
    keys << s->key();
  for (QAction *a : host->findChildren<QAction *>())
    if (a != quit && !a->shortcut().isEmpty())
      keys << a->shortcut();
  ASSERT_GE(keys.size(), 8);
  for (const QKeySequence &k : keys) {
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : host.get();
    QTest::keySequence(target, k);
    runFor(1);
    nothingOpened(k.toString());
  }

  unlockWithContinue();
  for (QAction *item : items)
    EXPECT_TRUE(item->isEnabled()) << item->text().toStdString();
  // And the items do their work again.
  items.first()->trigger();
  EXPECT_EQ(hostItemsRun, 1);
}

TEST_F(AppLockCoverTest, APageOpenWhenTheLockEngagesIsCoveredAtOnceAndBackAfterUnlock) {
  openApp();
  struct Case {
    const char *name;
    const char *page;
    std::function<void(MainShell *)> open;
  };
  const Case cases[] = {
      {"Identities", "manageIdentitiesPage", [](MainShell *s) { s->openManage(); }},
      {"Add contact", "addContactPage",
       [](MainShell *s) {
         s->go(Section::message);
         for (QToolButton *b : s->findChildren<QToolButton *>(QStringLiteral("addContact")))
           if (b->isVisible())
             b->click();
       }},
      {"Vault", "passwordsPage", [](MainShell *s) { s->openPasswords(); }},
      {"Identity set-up", "identitySetupPage", [](MainShell *s) { s->openIdentitySetup(); }},
      {"Signature pad", "signaturePadPage", [](MainShell *s) { captureSignature(s); }},
  };
  Navigator *nav = app->navigator();
  for (const Case &c : cases) {
    c.open(shell);
    ASSERT_TRUE(runUntil([&] { return nav->depth() == 2; })) << c.name;
    QWidget *page = nav->top();
    EXPECT_EQ(page->objectName(), QLatin1String(c.page)) << c.name;
    // What the user was typing, where there is a field to type in.
    QPointer<QLineEdit> field;
    for (QLineEdit *e : page->findChildren<QLineEdit *>())
      if (e->isVisible() && e->isEnabled() && !e->isReadOnly()) {
        field = e;
        break;
      }
    if (field) {
      field->setFocus();
      QTest::keyClicks(field, QStringLiteral("half typed"));
    }

    screenLock(true);
    away(59'900'000);
    EXPECT_FALSE(gate->locked()) << c.name;
    away(60'000'000);
    EXPECT_TRUE(lockOnTop()) << c.name;
    EXPECT_FALSE(page->isEnabled()) << c.name;
    if (field) {
      QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
      EXPECT_EQ(field->text(), QStringLiteral("half typed")) << c.name << ": typing reaches the lock only";
    }

    unlockWithContinue();
    EXPECT_EQ(nav->top(), page) << c.name;
    EXPECT_TRUE(page->isVisible() && page->isEnabled()) << c.name;
    if (field) {
      EXPECT_EQ(field->text(), QStringLiteral("half typed")) << c.name;
      EXPECT_TRUE(field->hasFocus()) << c.name;
    }
    screenLock(false);
    nav->popToRoot();
    runFor(1);
  }
}

} // namespace
} // namespace shelltest
