/*
 * Checks the desktop host from the application's side: window geometry, the window title, plugin
 * channels, the About box, the updater's menu item and the wait for a restarting parent process.
 * Most checks send a method over a named channel through call(), which blocks until the host's
 * handler has answered and turns the outcome into a short string to compare. The plugin registry
 * and the updater menu are process-wide singletons, so tests reset or re-register them before use.
 * An engine must exist, and have its handlers registered, before a channel call can reach them.
 */
#include "AboutDialog.h"
#include "HostEngine.h"
#include "MainHostWindow.h"
#include "PluginRegistry.h"
#include "TallowmarkUpdaterMenu.h"

#include "platform/MethodChannel.h"
#include "platform/SelfUpdateNative.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QVariantMap>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace tallowmark::host;
using platform::ChannelSide;
using platform::MethodChannel;

namespace {

// What the application side sees: the answer, or the kind of failure. (The failure is caught
// inside a coroutine: a blocking wait does not pass exceptions on.)
QCoro::Task<QString> callTask(QString channel, QString method, QVariant args) {
  // The arguments are taken by value, so the coroutine frame owns them across the suspension
  // below.
  MethodChannel app(channel, ChannelSide::App);
  try {
    const QVariant v = co_await app.invokeMethod(method, args);
    // A handler that returns an invalid QVariant reads as "ok", while a valid one keeps its text:
    // false gives "value:false", and an empty string would give "value:".
    co_return v.isValid() ? QStringLiteral("value:") + v.toString() : QStringLiteral("ok");
  } catch (const platform::NotImplementedException &) {
    // The specific kinds stand before std::exception because the first matching handler wins. A
    // handler that refuses the method lands here; a channel nobody serves is the separate "missing
    // plugin" case.
    co_return QStringLiteral("not implemented");
  } catch (const platform::MissingPluginException &) {
    co_return QStringLiteral("missing plugin");
  } catch (const std::exception &e) {
    co_return QStringLiteral("error:") + QString::fromUtf8(e.what());
  }
}

// Runs a nested event loop until the answer is there, so queued work of the host goes on during
// the call.
QString call(const QString &channel, const QString &method, const QVariant &args = {}) {
  return QCoro::waitFor(callTask(channel, method, args));
}

TEST(RunnerWindow, SetUpSizesTitleAndPlugins) {
  PluginRegistry::instance().resetForTesting();
  // Declared before the window, so the window is destroyed first.
  HostEngine engine({QStringLiteral("--instance=b")});
  MainHostWindow window;
  window.setUp(engine);
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(window.windowTitle(), "Tallowmark");
  // The menu bar's height depends on style and font, so the expected fit is computed from the live
  // value rather than from a fixed number.
  const int menu = window.menuBar()->sizeHint().height();
  const QRect avail = window.screen()->availableGeometry();
  const WindowFit fit = fitWindow(avail, menu);
  EXPECT_EQ(window.minimumSize(), fit.minimum);
  EXPECT_EQ(window.centralWidget(), engine.view());
  EXPECT_EQ(window.size(), fit.size);
  EXPECT_TRUE(avail.contains(window.frameGeometry())) << "the test screen is smaller than the content size";
  // Two pixels of slack absorb the integer rounding of both centres.
  EXPECT_LE(std::abs(window.frameGeometry().center().x() - avail.center().x()), 2);
  EXPECT_EQ(engine.entryArguments(), QStringList({"--instance=b"}));

  EXPECT_EQ(PluginRegistry::instance().keys(), generatedPluginKeys());
  EXPECT_EQ(generatedPluginKeys().size(), 11);
  EXPECT_EQ(generatedPluginKeys().at(1), "TessaryPlugin");
  // "not implemented" rather than "missing plugin" shows that a handler is registered on the
  // channel and refuses this method.
  EXPECT_EQ(call("tessary", "installUpdate"), "not implemented");
  MethodChannel app(QStringLiteral("tessary"), ChannelSide::App);
  // Invoked directly because call() would flatten the map to a string and lose its fields.
  const QVariantMap info = QCoro::waitFor(app.invokeMethod(QStringLiteral("getCurrentVersionInfo"))).toMap();
  EXPECT_EQ(info.value("version"), "9.8.7");
  EXPECT_EQ(info.value("buildNumber"), "987") << "the build number compiled into this host";
  // The device-owner plugin serves the key-wrapping channel; with no session bus there is no
  // keyring to wrap with.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tallowmark-test-bus");
  // An answer of false is still a valid value, hence "value:false" and not "ok". The bus address
  // set above stays for the rest of the process, so tests that run later see it too.
  EXPECT_EQ(call("ambrel/secure_key", "isHardwareBacked"), "value:false");
  EXPECT_EQ(call("ambrel/secure_key", "sign"), "not implemented");
}

// The content size where it fits, else what fits with room for the frame; the minimum gives way
// only where the screen is smaller than it.
TEST(RunnerWindow, TheFirstSizeFitsTheAvailableArea) {
  // With a menu bar of 30 the full size is 820 + 30 = 850 high and the minimum 600 + 30 = 630. The
  // expected numbers leave 16 pixels of width and 48 of height for the frame: 1067 x 667 gives
  // 1051 x 619, and as 619 is below 630 the minimum height drops to 619 as well. An empty
  // rectangle means no limit, so the full size stands.
  const int menu = 30;
  struct Case {
    const char *screen;
    QRect available;
    QSize minimum;
    QSize size;
  };
  const Case cases[] = {
      {"1920x1080 at 100 %", QRect(0, 0, 1920, 1040), QSize(960, 630), QSize(1200, 850)},
      {"1600x1000 at 150 %", QRect(0, 0, 1067, 667), QSize(960, 619), QSize(1051, 619)},
      {"1920x1080 at 150 %, a panel on top", QRect(0, 32, 1280, 688), QSize(960, 630), QSize(1200, 640)},
      {"a phone-sized screen", QRect(0, 0, 720, 500), QSize(704, 452), QSize(704, 452)},
      {"no screen known", QRect(), QSize(960, 630), QSize(1200, 850)},
  };
  for (const Case &c : cases) {
    const WindowFit fit = fitWindow(c.available, menu);
    EXPECT_EQ(fit.minimum, c.minimum) << c.screen;
    EXPECT_EQ(fit.size, c.size) << c.screen;
  }
}

// The About box is one of the kit's dialogs and names the version as Settings does.
TEST(RunnerWindow, AboutShowsTheNameAndTheFullVersion) {
  PluginRegistry::instance().resetForTesting();
  HostEngine engine({});
  MainHostWindow window;
  window.setUp(engine);
  window.show();
  QMenu *menu = window.menuBar()->findChild<QMenu *>(QStringLiteral("applicationMenu"));
  ASSERT_NE(menu, nullptr);
  // value(0) gives null for an empty menu, which the next check reports, where at(0) would abort
  // the run.
  QAction *about = menu->actions().value(0);
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), QStringLiteral("About Tallowmark"));
  about->trigger();
  QApplication::processEvents();
  AboutDialog *dialog = nullptr;
  // The test has no handle to the dialog the action opens, so it searches the top-level widgets
  // and skips About boxes that are not visible.
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *d = qobject_cast<AboutDialog *>(w); d && d->isVisible())
      dialog = d;
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("aboutName"))->text(), QStringLiteral("Tallowmark"));
  // The full version joins the version and the build number with a plus sign: 9.8.7 and 987.
  EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("aboutVersion"))->text(),
            QStringLiteral("Version 9.8.7+987"));
  EXPECT_NE(dialog->findChild<QWidget *>(QStringLiteral("aboutMark")), nullptr);
  dialog->findChild<QPushButton *>(QStringLiteral("aboutClose"))->click();
  QApplication::processEvents();
  EXPECT_FALSE(dialog->isVisible());
}

TEST(RunnerWindow, SetTitleChannelTable) {
  HostEngine engine({});
  // Held by pointer so that the test can destroy the window while its channel is still served.
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle(QStringLiteral("Tallowmark"));
  serveWindowChannel(engine, window.get());
  struct Case {
    const char *method;
    QVariant args;
    const char *answer;
    const char *titleAfter;
  };
  // The rows run in order on one window, so a refused call must leave the title of the row before
  // it. The number 42 is refused rather than converted to text, whereas an empty string is a
  // proper title and clears it; setIcon then finds the title still empty.
  const Case cases[] = {
      {"setTitle", QStringLiteral("Tallowmark - Alice"), "ok", "Tallowmark - Alice"},
      {"setTitle", 42, "not implemented", "Tallowmark - Alice"},
      {"setTitle", QVariant(), "not implemented", "Tallowmark - Alice"},
      {"setTitle", QStringLiteral(""), "ok", ""},
      {"setIcon", QStringLiteral("x"), "not implemented", ""},
      {"setTitle", QStringLiteral("Tallowmark"), "ok", "Tallowmark"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(call("tallowmark/window", c.method, c.args), c.answer) << c.method;
    EXPECT_EQ(window->windowTitle(), c.titleAfter);
  }
  // The handler outlives the widget from here on, so it has to notice that the widget is gone
  // instead of using the pointer it was given.
  window.reset();
  EXPECT_EQ(call("tallowmark/window", "setTitle", QStringLiteral("late")), "ok")
      << "window gone: still success";
}

// Gives a test a fresh engine and, through appMenu(), a menu bar whose first menu has three
// entries with About (About, separator, Quit) or two without. The updater menu is shared by the
// whole process, so TearDown detaches it from the bar that ends with the test.
class RunnerMenu : public testing::Test {
protected:
  void SetUp() override { TallowmarkUpdaterMenu::shared().registerWith(engine); }
  void TearDown() override {
    // The bar owns the menu made by addMenu(), so both go together; a test that built no bar
    // deletes null, which does nothing.
    delete bar;
    TallowmarkUpdaterMenu::shared().setMainMenu(nullptr);
  }
  QMenu *appMenu(bool withAbout) {
    bar = new QMenuBar;
    QMenu *m = bar->addMenu(QStringLiteral("Tallowmark"));
    if (withAbout) {
      m->addAction(QStringLiteral("About Tallowmark"))->setMenuRole(QAction::AboutRole);
    }
    m->addSeparator();
    m->addAction(QStringLiteral("Quit Tallowmark"))->setMenuRole(QAction::QuitRole);
    TallowmarkUpdaterMenu::shared().setMainMenu(bar);
    return m;
  }
  HostEngine engine{QStringList()};
  QMenuBar *bar = nullptr;
};

TEST_F(RunnerMenu, ItemGoesRightAfterAboutOnce) {
  QMenu *m = appMenu(true);
  EXPECT_EQ(call("tallowmark/updater", "installMenuItem"), "ok");
  // Three entries plus the new item. This is an assertion because the at(1) calls below need the
  // entry to exist.
  ASSERT_EQ(m->actions().size(), 4);
  EXPECT_EQ(m->actions().at(1)->text(), QString::fromUtf8("Check for Updates\u2026"));
  EXPECT_TRUE(m->actions().at(1)->shortcut().isEmpty());
  EXPECT_EQ(call("tallowmark/updater", "installMenuItem"), "ok");
  EXPECT_EQ(m->actions().size(), 4) << "a second install adds nothing";
  EXPECT_EQ(call("tallowmark/updater", "uninstall"), "not implemented");

  // Choosing the item asks the application, which answers on its own side.
  MethodChannel app(QStringLiteral("tallowmark/updater"), ChannelSide::App);
  int asked = 0;
  // The same channel used the other way round: here the host calls and the application answers, so
  // the handler sits on the App side.
  app.setMethodCallHandler([&](const QString &method, const QVariant &) -> QCoro::Task<QVariant> {
    if (method == QLatin1String("checkForUpdates"))
      ++asked;
    co_return QVariant();
  });
  // Triggering does not wait for the application's answer; processing events gives the call the
  // chance to arrive before the count is read.
  m->actions().at(1)->trigger();
  QApplication::processEvents();
  EXPECT_EQ(asked, 1);

  // Once the item is destroyed, a new one can be installed.
  delete m->actions().at(1);
  // The updater must notice that its item was deleted from outside; if it still counted as
  // installed, the menu would stay at three entries.
  EXPECT_EQ(call("tallowmark/updater", "installMenuItem"), "ok");
  EXPECT_EQ(m->actions().size(), 4);
}

TEST_F(RunnerMenu, WithoutAboutTheItemComesFirst) {
  QMenu *m = appMenu(false);
  EXPECT_EQ(call("tallowmark/updater", "installMenuItem"), "ok");
  ASSERT_EQ(m->actions().size(), 3);
  EXPECT_EQ(m->actions().at(0)->text(), QString::fromUtf8("Check for Updates\u2026"));
}

TEST_F(RunnerMenu, NoMenuOrNoSubmenuGetsNothing) {
  bar = new QMenuBar;
  TallowmarkUpdaterMenu::shared().setMainMenu(bar);
  EXPECT_EQ(call("tallowmark/updater", "installMenuItem"), "ok");
  // The answer is "ok" even when there is no place for the item, so item() is what tells whether
  // one was made.
  EXPECT_EQ(TallowmarkUpdaterMenu::shared().item(), nullptr);
  // An action without a submenu is no place for the item either, and the bar must keep just this
  // one entry.
  bar->addAction(QStringLiteral("Plain"));
  EXPECT_EQ(call("tallowmark/updater", "installMenuItem"), "ok");
  EXPECT_EQ(TallowmarkUpdaterMenu::shared().item(), nullptr);
  EXPECT_EQ(bar->actions().size(), 1);
}

TEST(RunnerRestart, HandOverWait) {
  using platform::ApplicationRestarter;
  EXPECT_TRUE(ApplicationRestarter::awaitRestartParentExitIfRequested(nullptr, 100))
      << "no hand-over pending";
  // False covers both a refused value and a wait that ran out. The cases include trailing
  // characters, a negative number, process 1 and a number too large for a 32-bit process id.
  for (const char *bad : {"", "abc", "12x", "-5", "1", "99999999999"})
    EXPECT_FALSE(ApplicationRestarter::awaitRestartParentExitIfRequested(bad, 100)) << bad;
  const QByteArray self = QByteArray::number(QCoreApplication::applicationPid());
  // A process waiting for its own end could never succeed.
  EXPECT_FALSE(ApplicationRestarter::awaitRestartParentExitIfRequested(self.constData(), 100));

  QProcess parent;
  // Living 0.3 s, the child outlasts the 50 ms wait and ends well within the 5000 ms one.
  parent.start(QStringLiteral("sleep"), {QStringLiteral("0.3")});
  ASSERT_TRUE(parent.waitForStarted());
  const QByteArray pid = QByteArray::number(parent.processId());
  EXPECT_FALSE(ApplicationRestarter::awaitRestartParentExitIfRequested(pid.constData(), 50))
      << "still running";
  // The process ends while we wait (its zombie is reaped by QProcess afterwards).
  QElapsedTimer t;
  t.start();
  // An unreaped child still has a process id, so the wait must count a zombie as ended or it would
  // run into its timeout.
  const bool ended = ApplicationRestarter::awaitRestartParentExitIfRequested(pid.constData(), 5000);
  parent.waitForFinished();
  EXPECT_TRUE(ended);
  // The bound lies below the 5000 ms timeout, so it tells noticing the exit from merely giving up.
  EXPECT_LT(t.elapsed(), 4000);

  // The variable of a finished hand-over is gone, so child processes do not inherit it.
  qputenv(ApplicationRestarter::kRestartParentEnv, pid);
  // Without arguments the process id comes from the environment variable. The child has already
  // finished, so the wait succeeds.
  EXPECT_TRUE(ApplicationRestarter::awaitRestartParentExitIfRequested());
  EXPECT_FALSE(qEnvironmentVariableIsSet(ApplicationRestarter::kRestartParentEnv));
}

} // namespace
