// The lock over the whole application: the program's root in a main window with the host's
// application menu, the main window's pages, its menu items and its keyboard shortcuts, while the
// lock screen shows. Offscreen, on the shell's scripted core and the movable clock.
#include "../shell/MainShellTestSupport.h"

#include "lock/AppLock.h"
#include "lock/DeviceAuth.h"
#include "lock/ui/AppLockGate.h"
#include "lock/ui/LockScreen.h"
#include "lock/ui/PinField.h"
#include "lock/ui/PinPad.h"
#include "messaging/MessagingRecords.h"
#include "messaging/ui/ChatListView.h"
#include "shell/WindowTitle.h"
#include "signin/ui/SignaturePadPage.h"

#include <QAccessible>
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

  // App lock needs something to unlock with: this test's window has a PIN and no device
  // authentication.
  static void screenLock(bool on) {
    if (on && !SettingsController::instance().hasPin())
      run(SettingsController::instance().setPin(QString::fromLatin1(kPin)));
    SettingsController::instance().mutate([on](SettingsController &s) { s.screenLock = on; });
  }
  static constexpr const char *kPin = "2580";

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

  void unlockWithPin() {
    QPointer<LockScreen> screen = gate->lockScreen();
    ASSERT_TRUE(screen);
    ASSERT_TRUE(runUntil([screen] { return screen && screen->mode() == LockScreen::Mode::pin; }));
    QLineEdit *edit = screen->pinPad()->field()->edit();
    edit->setText(QString::fromLatin1(kPin));
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(runUntil([this] { return !gate->locked(); }));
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

  // Locked from the start, the content is not even laid out until it opens: open it, and lock
  // it again with every shortcut of the content in place.
  unlockWithPin();
  gate->lockNow();
  ASSERT_TRUE(lockOnTop());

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

  unlockWithPin();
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

    unlockWithPin();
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

// Every text the accessibility tree gives from the window down: names, values, descriptions and
// the text of text objects, as a screen reader's review mode reads them.
QStringList accessibleTexts(QWidget *window) {
  QStringList out;
  std::function<void(QAccessibleInterface *, int)> walk = [&](QAccessibleInterface *node, int depth) {
    if (!node || !node->isValid() || depth > 64)
      return;
    for (QAccessible::Text t : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
      if (const QString text = node->text(t); !text.isEmpty())
        out << text;
    if (QAccessibleTextInterface *text = node->textInterface())
      out << text->text(0, text->characterCount());
    for (int i = 0; i < node->childCount(); ++i)
      walk(node->child(i), depth + 1);
  };
  walk(QAccessible::queryAccessibleInterface(window), 0);
  return out;
}

bool anyContains(const QStringList &texts, const QString &what) {
  return std::any_of(texts.begin(), texts.end(), [&](const QString &t) { return t.contains(what); });
}

// While locked, nothing of the content reaches a reader of the screen: the accessibility tree
// holds the lock screen only and the title names nobody.
// All of it is back after unlocking.
TEST_F(AppLockCoverTest, WhileLockedTheTreeAndTheTitleHoldNothingOfTheContent) {
  QAccessible::setActive(true);
  const QString vlad = QStringLiteral("ab12cd34ef56ab12cd34ef56ab12cd34ef56");
  const QString secret = QStringLiteral("the vault code is 4417");
  openApp();
  const IdentityRecord me = *IdentityController::instance().active();
  addContact(me.id, vlad, QStringLiteral("Bob Quill"));
  addMessage(me.id, vlad, secret, false, 30);
  shell->go(Section::message);
  auto *list = app->findChild<ChatListView *>();
  ASSERT_TRUE(list);
  ASSERT_TRUE(runUntil([&] { return !list->rows().isEmpty(); }));
  shell->openConversation(list->rows().first());
  runFor(1);
  QStringList before = accessibleTexts(host.get());
  ASSERT_TRUE(anyContains(before, secret)) << "the tree reads the open conversation";
  ASSERT_TRUE(anyContains(before, QStringLiteral("Bob Quill")));
  EXPECT_EQ(currentDesktopWindowTitle(), QStringLiteral("Tallowmark - Alice"));

  screenLock(true);
  gate->lockNow();
  ASSERT_TRUE(gate->locked());
  const QStringList locked = accessibleTexts(host.get());
  for (const QString &hidden : {secret, QStringLiteral("Bob Quill"), vlad, shortId(vlad)})
    EXPECT_FALSE(anyContains(locked, hidden)) << hidden.toStdString();
  EXPECT_TRUE(anyContains(locked, QStringLiteral("Tallowmark is locked")));
  EXPECT_FALSE(shell->isVisible()) << "hidden under the lock, not only covered";
  EXPECT_EQ(currentDesktopWindowTitle(), QStringLiteral("Tallowmark"));

  unlockWithPin();
  runFor(1);
  const QStringList after = accessibleTexts(host.get());
  EXPECT_TRUE(anyContains(after, secret));
  EXPECT_TRUE(anyContains(after, QStringLiteral("Bob Quill")));
  EXPECT_EQ(currentDesktopWindowTitle(), QStringLiteral("Tallowmark - Alice"));
}

// "Lock Tallowmark" sits in the window's application menu above Quit, and Ctrl+L locks at once.
TEST_F(AppLockCoverTest, LockNowIsInTheApplicationMenuAndOnCtrlL) {
  openApp();
  QMenu *menu = host->findChild<QMenu *>(QStringLiteral("applicationMenu"));
  ASSERT_TRUE(menu);
  QAction *lock = gate->lockNowAction();
  const QList<QAction *> items = menu->actions();
  ASSERT_TRUE(items.contains(lock));
  EXPECT_LT(items.indexOf(lock), items.indexOf(quit));
  EXPECT_FALSE(lock->isEnabled()) << "App lock is off";
  screenLock(true);
  ASSERT_TRUE(lock->isEnabled());
  QTest::keySequence(QApplication::focusWidget() ? QApplication::focusWidget() : host.get(),
                     QKeySequence(Qt::CTRL | Qt::Key_L));
  runFor(1);
  EXPECT_TRUE(gate->locked());
  unlockWithPin();
}

} // namespace
} // namespace shelltest
