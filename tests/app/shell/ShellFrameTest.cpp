/*
 * Checks how the application frame takes on a theme and what it is built around, then the
 * standalone screens, the focus tracker and the updater's idle state. The theme tests drive two
 * singletons, the theme mode in the settings and the desktop brightness: system mode follows the
 * brightness, a fixed mode ignores it. Results are read from the colour table, from widget
 * palettes and from grabbed pixels, so a colour that is computed but not painted is noticed. The
 * fixture resets both singletons around each test because they outlive the windows.
 */
#include "app/StandaloneScreens.h"
#include "app/TmApp.h"
#include "lock/ui/AppLockGate.h"
#include "platform/AppFocus.h"
#include "settings/SettingsController.h"
#include "shell/ui/MainShell.h"
#include "ui/Dialog.h"
#include "ui/Navigator.h"
#include "ui/Palette.h"
#include "ui/Theme.h"
#include "update/AppUpdater.h"
#include "update/ui/AppUpdatePrompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tallowmark;

namespace {

class ShellFrame : public testing::Test {
protected:
  void SetUp() override {
    SettingsController::instance().resetForTesting();
    // Fixed to light, so that system mode gives the same colours whatever desktop the tests run
    // on.
    PlatformBrightness::instance().setForTesting(Brightness::light);
  }
  void TearDown() override {
    PlatformBrightness::instance().setForTesting(std::nullopt);
    SettingsController::instance().resetForTesting();
  }
  static void setMode(ThemeMode m) {
    SettingsController::instance().mutate([m](SettingsController &s) { s.themeMode = m; });
  }
  // The pixel once the switch's fade is over.
  static QRgb backgroundPixel(QWidget *w) {
    // While the fade lies over the window, a grab would mix the old look with the new. A missing
    // fade counts as finished, since a window that never switched has none.
    const bool faded = QTest::qWaitFor(
        [w] {
          auto *fade = w->findChild<QWidget *>("themeFade");
          return !fade || fade->isHidden();
        },
        3000);
    EXPECT_TRUE(faded);
    // The rail's foot: a full pane's content (and its scroll bar) may reach the right edge.
    return w->grab().toImage().pixel(3, w->height() - 3);
  }
};

// Counts the switches of the application palette to another ground.
class PaletteChanges : public QObject {
public:
  explicit PaletteChanges(int &count) : m_count(count) { qApp->installEventFilter(this); }
  bool eventFilter(QObject *o, QEvent *e) override {
    // A filter on the application object sees the events of other objects too; without the first
    // test, one switch could be counted again for each widget told of it.
    if (o == qApp && e->type() == QEvent::ApplicationPaletteChange) {
      const QColor ground = QApplication::palette().color(QPalette::Window);
      // The palette can be set again with the same ground, which is no switch. Only a different
      // window colour counts.
      if (ground != m_ground)
        ++m_count;
      m_ground = ground;
    }
    // The event is passed on, so counting does not disturb the restyling.
    return false;
  }

private:
  // Refers to the caller's counter, which has to be declared before this object and outlive it.
  int &m_count;
  // The starting ground is the one in force at construction, so build this after the frame, or the
  // frame's own first palette may count as a switch.
  QColor m_ground = QApplication::palette().color(QPalette::Window);
};

TEST_F(ShellFrame, SystemModeOnALightDesktopThenDarkRepaintsEverything) {
  TmApp app;
  app.resize(1000, 700);
  app.show();
  EXPECT_EQ(app.shownMode(), ThemeMode::system);
  EXPECT_EQ(TmColors::surface().rgba(), 0xFFFFFFFFu);
  EXPECT_EQ(TmColors::danger().rgba(), 0xFFD92D20u);
  EXPECT_EQ(backgroundPixel(&app), 0xFFF4F5F7u);
  auto *title = app.findChild<QLabel *>("emptyStateTitle");
  ASSERT_NE(title, nullptr) << "the main window content is inside the frame";
  // Style sheet colours reach a widget's palette when it is polished, so this is forced before the
  // palette is read.
  title->ensurePolished();
  EXPECT_EQ(title->palette().color(QPalette::WindowText).rgba(), 0xFF1A1C20u);

  // A dialog open over the window is restyled too.
  auto *dialog = new Dialog(QStringLiteral("Open"), &app);
  auto *dialogText = new QLabel(QStringLiteral("Text"));
  dialog->content()->addWidget(dialogText);
  auto *box = new QCheckBox(QStringLiteral("Box"));
  dialog->content()->addWidget(box);
  // Shown before the switch, so the dialog has to be restyled while open and cannot just pick up
  // the dark palette on creation.
  dialog->show();

  setMode(ThemeMode::dark);
  EXPECT_EQ(app.shownMode(), ThemeMode::dark);
  // Looked for before the event loop runs again, while the fade cannot have ended yet. The pixel
  // check further down waits it out.
  EXPECT_NE(app.findChild<QWidget *>("themeFade"), nullptr) << "the old look fades out";
  EXPECT_EQ(TmColors::surface().rgba(), 0xFF1A1C20u);
  EXPECT_EQ(TmColors::danger().rgba(), 0xFFFF453Au);
  EXPECT_EQ(backgroundPixel(&app), 0xFF0E0F12u);
  // The same label, restyled in place.
  EXPECT_EQ(app.findChild<QLabel *>("emptyStateTitle"), title);
  EXPECT_EQ(title->palette().color(QPalette::WindowText).rgba(), 0xFFF2F3F5u)
      << "restyled with the new palette";
  EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgba(), 0xFF0E0F12u);
  EXPECT_EQ(dialogText->palette().color(QPalette::WindowText).rgba(), 0xFFF2F3F5u);
  // The platform style outlines a check box in its window colour made darker.
  EXPECT_EQ(box->palette().color(QPalette::Window), TmColors::textSecondary())
      << "outlined in the new palette";
  delete dialog;
}

TEST_F(ShellFrame, DesktopBrightnessCountsOnlyInSystemMode) {
  setMode(ThemeMode::light);
  TmApp app;
  app.resize(800, 600);
  int rebuilds = 0;
  // Built after the frame, so the count starts from the light ground already in force.
  PaletteChanges changes(rebuilds);
  PlatformBrightness::instance().setForTesting(Brightness::dark);
  // A fixed light mode takes no notice of the dark desktop, but the brightness is remembered: the
  // change to system mode below switches to dark at once and makes the count 1.
  EXPECT_EQ(rebuilds, 0);
  EXPECT_EQ(TmColors::background().rgba(), 0xFFF4F5F7u);

  setMode(ThemeMode::system);
  EXPECT_EQ(rebuilds, 1);
  EXPECT_EQ(TmColors::background().rgba(), 0xFF0E0F12u) << "system follows the dark desktop";
  PlatformBrightness::instance().setForTesting(Brightness::light);
  // Back to light in system mode is the second switch.
  EXPECT_EQ(rebuilds, 2);
  EXPECT_EQ(backgroundPixel(&app), 0xFFF4F5F7u);

  // A settings change that keeps the mode rebuilds nothing.
  SettingsController::instance().mutate([](SettingsController &s) { s.displayName = QStringLiteral("x"); });
  EXPECT_EQ(rebuilds, 2);
}

TEST_F(ShellFrame, RootAttachesTheNavigatorKeyAndShowsTheShellAlone) {
  TmApp app;
  // Stops the test here on null, since the comparison below would say little without a navigator.
  ASSERT_NE(navigatorKey().navigator(), nullptr);
  EXPECT_EQ(navigatorKey().navigator(), app.navigator());
  // Around the navigator, so that every page pushed over the main window is behind the lock.
  EXPECT_NE(qobject_cast<AppLockGate *>(app.navigator()->parentWidget()), nullptr);
  auto *prompt = app.findChild<AppUpdatePrompt *>();
  ASSERT_NE(prompt, nullptr);
  EXPECT_NE(qobject_cast<MainShell *>(prompt->child()), nullptr);
  // Building the root alone does not start the updater.
  EXPECT_FALSE(AppUpdater::hasController());
}

TEST_F(ShellFrame, StandaloneScreensShowTheirTextAndNoControls) {
  struct Case {
    QWidget *screen;
    const char *heading;
    // Null stands for the lock message, which is built at run time and so cannot sit in the table
    // as a literal.
    const char *text;
  };
  const QString lockMessage =
      QStringLiteral("Another Tallowmark process (pid 4242) holds /tmp/x/instance.lock.");
  const Case cases[] = {
      {instanceConflictApp(lockMessage), "Tallowmark is already running", nullptr},
      {startupErrorApp(QStringLiteral("the core library did not open")), "Tallowmark could not start",
       "the core library did not open"},
  };
  for (const Case &c : cases) {
    // The screens are all made when the table is filled; each is owned from here and destroyed at
    // the end of its round.
    std::unique_ptr<QWidget> screen(c.screen);
    screen->resize(900, 600);
    screen->show();
    EXPECT_EQ(screen->findChild<QLabel *>("standaloneHeading")->text(), c.heading);
    EXPECT_EQ(screen->findChild<QLabel *>("standaloneMessage")->text(),
              c.text ? QString(c.text) : lockMessage);
    EXPECT_TRUE(screen->findChildren<QAbstractButton *>().isEmpty());
    EXPECT_EQ(backgroundPixel(screen.get()), 0xFFF4F5F7u) << "system mode on a light desktop";
  }
}

TEST(ShellFocus, FollowsThePlatformAndNotifiesOnlyOnChange) {
  AppFocus &focus = AppFocus::instance();
  // Has to be asked before start and before any state is reported, as the tracker is a singleton.
  EXPECT_TRUE(focus.value()) << "true until the platform says otherwise";
  focus.start();
  // Starting twice must be harmless.
  focus.start();
  EXPECT_TRUE(focus.started());
  QSignalSpy spy(&focus, &AppFocus::changed);
  emit qApp->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(focus.value());
  emit qApp->applicationStateChanged(Qt::ApplicationHidden);
  // Inactive and hidden both mean out of focus, so the second report changes nothing and the count
  // stays at 1. Active then makes it 2.
  EXPECT_EQ(spy.count(), 1);
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(focus.value());
  EXPECT_EQ(spy.count(), 2);
  focus.forceForTesting(false);
  EXPECT_FALSE(focus.value());
  emit qApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_FALSE(focus.value()) << "a forced value holds";
  focus.forceForTesting(std::nullopt);
  // Lifting the forced value brings back the last state the platform reported, which was active.
  EXPECT_TRUE(focus.value());
}

TEST(ShellUpdater, NothingStartsWithoutKeysOrHelper) {
  EXPECT_TRUE(AppUpdater::trustedReleaseKeys().isEmpty());
  EXPECT_FALSE(QCoro::waitFor(AppUpdater::isSupported()));
  NavigatorKey key;
  // Without support, start and the check both run to their end and leave no controller behind.
  QCoro::waitFor(AppUpdater::start(true, key));
  QCoro::waitFor(AppUpdater::checkForUpdates());
  EXPECT_FALSE(AppUpdater::hasController());
  // The front of the path is left open, and only its fixed end is compared.
  EXPECT_TRUE(AppUpdater::installHelperPath().endsWith("/libexec/tallowmark/tessary-install-helper"));
}

} // namespace
