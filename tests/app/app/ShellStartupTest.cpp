// The start-up sequence in this process, one scenario per process (ctest runs each case alone):
// the entry takes the instance lock and loads process-wide stores, which happens once.
#include "app/AppMain.h"
#include "app/StoreProblemsBar.h"
#include "app/TmApp.h"
#include "base/store/StoredJson.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"
#include "settings/SettingsController.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "update/AppUpdater.h"

#include "platform/MethodChannel.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <ostream>

using namespace tallowmark;

namespace {

// Set by the first start and not cleared again, so a further case in the same process is skipped
// in SetUp instead of running on stores that are already loaded.
bool g_mainRan = false;

// Stands in for the host: it takes the root widget the entry hands over, shows it, and answers the
// window channel. All data goes to a temporary home.
class ShellStartup : public testing::Test {
protected:
  void SetUp() override {
    if (g_mainRan)
      GTEST_SKIP() << "the start-up runs once per process; ctest runs each case on its own";
    ASSERT_TRUE(home.isValid());
    // The environment and the application name decide what dataDir returns. They are set before
    // anything else because several tests put files there before they call start.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath("data")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath("config")));
    QCoreApplication::setApplicationName(QStringLiteral("Tallowmark"));
    setRootPresenter([this](QWidget *r) {
      root = r;
      r->resize(1000, 700);
      r->show();
    });
    // Records the titles in the order they arrive; any other method gets an empty reply.
    titleHost.setMethodCallHandler(
        [this](const QString &method, const QVariant &args) -> QCoro::Task<QVariant> {
          if (method == QLatin1String("setTitle"))
            titles << args.toString();
          co_return QVariant();
        });
  }
  // Also runs after a skipped or failed start, when there is no root; deleting null does nothing.
  void TearDown() override {
    delete root.data();
    setRootPresenter(nullptr);
  }

  // The flag is raised before the entry runs, so a start that fails still counts as the one this
  // process may have.
  void start(const QStringList &args) {
    g_mainRan = true;
    // The entry handles its own failures: it always completes.
    QCoro::waitFor(tallowmark::main(args));
    ASSERT_NE(root.data(), nullptr) << "a root was handed over";
  }
  // A missing label reads as empty text, so a comparison with the expected wording fails instead
  // of crashing.
  QString text(const char *name) const {
    auto *label = root->findChild<QLabel *>(QString::fromLatin1(name));
    return label ? label->text() : QString();
  }
  QString dataDir() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

  QTemporaryDir home;
  // Becomes null by itself if the widget is destroyed elsewhere, so TearDown cannot delete it
  // twice.
  QPointer<QWidget> root;
  QStringList titles;
  platform::MethodChannel titleHost{QStringLiteral("tallowmark/window"), platform::ChannelSide::Host};
};

TEST_F(ShellStartup, NamedInstanceShowsTheFrameAndChecksNoUpdates) {
  start({QStringLiteral("--instance=Work")});
  EXPECT_NE(qobject_cast<TmApp *>(root.data()), nullptr);
  // Three states are possible: no value means the updater was not started, false that it started
  // without the automatic check, true that it started with it.
  EXPECT_EQ(AppUpdater::lastStartAutoCheckForTesting(), std::optional<bool>(false));
  EXPECT_TRUE(IdentityController::instance().loaded());
  // The folder takes the instance name in lower case: "Work" gives instances/work.
  EXPECT_EQ(IdentityController::instance().baseDir(), dataDir() + "/instances/work");
  EXPECT_TRUE(QFile::exists(dataDir() + "/instances/work/instance.lock"));
  // The title goes out once after the first frame even without an identity event.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !titles.isEmpty(); }, 3000));
  // There is no identity yet, so the title is the bare program name.
  EXPECT_EQ(titles, QStringList({"Tallowmark"}));
  // And again on every change of the identities.
  QCoro::waitFor(
      IdentityController::instance().addIdentity(QStringLiteral(" Alice "), QStringLiteral("personal")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return titles.size() == 2; }, 3000));
  // The blanks around " Alice " do not reach the title.
  EXPECT_EQ(titles.last(), "Tallowmark - Alice");
}

TEST_F(ShellStartup, DefaultInstanceStartsTheUpdaterWithAutoCheck) {
  // Without an instance name the data directory itself is the base, with no instances folder in
  // between.
  start({});
  EXPECT_NE(qobject_cast<TmApp *>(root.data()), nullptr);
  EXPECT_EQ(AppUpdater::lastStartAutoCheckForTesting(), std::optional<bool>(true));
  EXPECT_EQ(IdentityController::instance().baseDir(), dataDir());
}

// The chats are not read before the window is up, but once its first frame is out.
TEST_F(ShellStartup, ChatsAreReadAfterTheFirstFrame) {
  start({QStringLiteral("--instance=Chats")});
  // The wait keeps the event loop turning, which both the first frame and the reading after it
  // need.
  EXPECT_TRUE(QTest::qWaitFor([] { return MessagingStore::instance().loaded(); }, 5000));
}

// A restore that the last run left half swapped is undone before the list of identities is
// read, and the main window says so.
TEST_F(ShellStartup, RestoreCutShortIsUndoneAndTheWindowSaysSo) {
  // Builds what an interrupted swap leaves on disk: the new list already in place, the old one
  // beside it as restore-old, and a journal still at "swapping" that says an old record existed.
  const QString id = QStringLiteral("0b1c2d3e-4f50-4a6b-8c7d-8e9fa0b1c2d3");
  // Both lists carry the same id, so the nickname alone tells which of them the start ended up
  // with.
  auto list = [&](const QString &nickname) {
    return QStringLiteral(R"({"activeId":"%1","identities":[{"id":"%1","nickname":"%2"}]})")
        .arg(id, nickname)
        .toUtf8();
  };
  // The file is closed when f goes out of scope, so the bytes are written out before the entry
  // reads them.
  auto put = [](const QString &path, const QByteArray &bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  QDir().mkpath(dataDir());
  put(dataDir() + "/identities.json", list("Restored"));
  put(dataDir() + "/identities.json.restore-old", list("Before"));
  put(dataDir() + "/restore.journal",
      QStringLiteral(R"({"stage":"swapping","id":"%1","parts":[{"name":"record","hadOld":true}]})")
          .arg(id)
          .toUtf8());
  start({});
  ASSERT_EQ(IdentityController::instance().identities().size(), 1);
  EXPECT_EQ(IdentityController::instance().identities()[0].nickname, "Before");
  // With the old copy and the journal both gone, the next start finds nothing left to undo.
  EXPECT_FALSE(QFile::exists(dataDir() + "/identities.json.restore-old"));
  EXPECT_FALSE(QFile::exists(dataDir() + "/restore.journal"));
  MessageBarHost *bar = nullptr;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // Looked up anew on each try, since the bar may not exist yet when the waiting begins.
        bar = root->findChild<MessageBarHost *>();
        return bar && bar->isBarShown();
      },
      5000));
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->barText(),
            "Restore failed: The restore did not finish, so everything was put back as it was before.");
  EXPECT_EQ(bar->barBackground(), TmColors::danger());
}

// A store's failure that no screen waits for is named in the window: the settings that could not
// be read at start (found before the window was up) on the bar above the content, which stays
// while they are read-only; a change that a full disk refused on the bar of the screen in front.
struct StoreBarCase {
  // Becomes the last part of the test's name, so it must be unique and consist of letters, digits
  // or underscores.
  const char *name;
  // The one operation that is made to fail; the other still works on the real file.
  StoreError::Op failing;
  QString text;
};

// GoogleTest finds this by its name and argument type; without it a parameter would be printed as
// raw bytes.
void PrintTo(const StoreBarCase &c, std::ostream *os) {
  *os << c.name;
}

class ShellStoreBar : public ShellStartup, public testing::WithParamInterface<StoreBarCase> {};

TEST_P(ShellStoreBar, NamesTheFailure) {
  const StoreBarCase &c = GetParam();
  // Returning a text makes the operation fail with that reason, and returning nothing lets it go
  // ahead. The check on the path limits the fault to the settings, so the other stores start
  // normally. The read case reports EACCES, the write case ENOSPC.
  StoredJson::setFaultForTesting([&c](StoreError::Op op, const QString &path) -> std::optional<std::string> {
    if (op == c.failing && path.endsWith(QStringLiteral("tm_settings_v1.value")))
      return std::string(std::strerror(op == StoreError::Op::read ? EACCES : ENOSPC));
    return std::nullopt;
  });
  const QString stored = platform::Preferences::instance().filePathOf(QStringLiteral("tm_settings_v1"));
  QDir().mkpath(QFileInfo(stored).absolutePath());
  QFile f(stored);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // A theme that differs from the default shows later whether the file was taken in.
  f.write(R"({"themeMode":"light"})");
  f.close();
  start({});
  if (c.failing == StoreError::Op::read) {
    auto *staying = root->findChild<StoreProblemsBar *>();
    ASSERT_TRUE(staying);
    EXPECT_TRUE(QTest::qWaitFor([&] { return staying->isVisible(); }, 5000));
    EXPECT_EQ(staying->text(), c.text);
    // A change is refused, and the bar still names the settings.
    EXPECT_TRUE(SettingsController::instance()
                    .mutate([](SettingsController &s) { s.themeMode = ThemeMode::dark; })
                    .has_value());
    // Neither "light" from the file, which could not be read, nor the refused dark: the default
    // remains.
    EXPECT_EQ(SettingsController::instance().themeMode, ThemeMode::system);
    EXPECT_EQ(staying->text(), c.text);
    // The hook belongs to the whole process and refers to this test's parameter, so it is removed
    // on both ways out.
    StoredJson::setFaultForTesting(nullptr);
    return;
  }
  // The change itself is what meets the full disk; its outcome is checked on the bar, not on the
  // returned value.
  SettingsController::instance().mutate([](SettingsController &s) { s.themeMode = ThemeMode::dark; });
  MessageBarHost *bar = nullptr;
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // Asks for the bar of the screen in front, where the read case looks for the separate bar
        // that stays above the content.
        bar = MessageBarHost::onScreen(root);
        return bar && bar->isBarShown();
      },
      5000));
  StoredJson::setFaultForTesting(nullptr);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->barText(), c.text);
  EXPECT_EQ(bar->barBackground(), TmColors::danger());
}

INSTANTIATE_TEST_SUITE_P(
    Stores, ShellStoreBar,
    testing::Values(
        StoreBarCase{"unreadable", StoreError::Op::read,
                     QStringLiteral("Your settings could not be read (permission denied) — changes "
                                    "are not saved until they can be.")},
        StoreBarCase{"full", StoreError::Op::write,
                     QStringLiteral("The disk is full — your change was not saved.")}),
    [](const testing::TestParamInfo<StoreBarCase> &info) { return std::string(info.param.name); });

// Takes the lock before the start, in this same process. flock ties a lock to the opened file and
// not to the process, so the entry's own attempt through another descriptor is refused just as it
// would be between two programs.
TEST_F(ShellStartup, HeldLockShowsTheConflictScreenAndStartsNothingElse) {
  QDir().mkpath(dataDir());
  const int fd =
      ::open(QFile::encodeName(dataDir() + "/instance.lock").constData(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  start({});
  ::close(fd);
  EXPECT_EQ(root->objectName(), "tmFrame");
  EXPECT_EQ(text("standaloneHeading"), "Tallowmark is already running");
  EXPECT_EQ(text("standaloneMessage"),
            "Another Tallowmark instance is already using this data directory:\n" + dataDir() +
                "\n\nLaunch additional instances with a distinct --instance=<name>.");
  EXPECT_FALSE(AppUpdater::lastStartAutoCheckForTesting().has_value()) << "the updater did not start";
  // That nothing arrives cannot be waited for, so a late title is given a moment to show up before
  // the list is checked.
  QTest::qWait(200);
  EXPECT_TRUE(titles.isEmpty()) << "the window keeps the host's title";
}

TEST_F(ShellStartup, CoreThatCannotOpenShowsTheErrorScreen) {
  // Names a folder that nothing has created, and has to be set before the start because the core
  // is opened during it.
  qputenv("AMBREL_CORE_DIR", QFile::encodeName(home.filePath("no-core-here")));
  start({});
  EXPECT_EQ(text("standaloneHeading"), "Tallowmark could not start");
  // The heading is fixed, but the message depends on the failure, so it only has to be there.
  EXPECT_FALSE(text("standaloneMessage").isEmpty());
  EXPECT_FALSE(IdentityController::instance().loaded()) << "start-up stopped before the identities";
}

} // namespace
