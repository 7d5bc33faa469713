// The updater glue: when updating is possible, the one controller, the daily timer, the menu
// item's channel and what a user-started check tells the user.
#include "update/AppUpdater.h"

#include "FakeUpdateController.h"
#include "Waits.h"

#include "core/Errors.h"
#include "platform/AppFocus.h"
#include "platform/Clock.h"
#include "platform/MethodChannel.h"
#include "ui/Navigator.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace tallowmark;
using testsupport::FakeUpdateController;

// Runs AppUpdater's process-wide state through its testing hooks, with a temporary install folder,
// one shared fake controller and a simulated clock. Calls to start reach the factory, which notes
// its argument in created; a user-started check goes from AppUpdater, or from the host end of the
// channel, to the fake's scripted outcome, and its message ends in shown. Since that state
// outlives a test, SetUp resets it before it sets the hooks and TearDown resets it again. Some
// table tests call both by hand so that a row starts from a fresh updater.
const tessary::ReleasePublicKeyTable kKeys = {
    {QStringLiteral("release-0123456789abcdef01234567"), QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")}};

// Makes the parent folders and a one-byte file. A failed ASSERT leaves this function alone, so the
// caller would go on without the file.
void touch(const QString &path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
}

// Rows that call TearDown and SetUp themselves keep the same fixture object: prefix and fake live
// on, while created, shown and menuRequests start again.
class Updater : public ::testing::Test {
public:
  QTemporaryDir prefix;
  // One level below prefix, so that the install folder and its parent can have different owners.
  QString install;
  // The same object answers each factory call, and its calls list is not cleared by SetUp.
  std::shared_ptr<FakeUpdateController> fake = std::make_shared<FakeUpdateController>();
  QList<bool> created; // skipInitialCheck of each creation
  QList<UpdateCheckMessage> shown;
  int menuRequests = 0;
  std::unique_ptr<platform::MethodChannel> host;
  NavigatorKey key;

  void SetUp() override {
    // Must come before start: the daily timer is moved by advanceTimersForTesting instead of real
    // time.
    Clock::instance().useTimersForTesting(true);
    AppUpdater::resetForTesting();
    created.clear();
    shown.clear();
    menuRequests = 0;
    install = prefix.filePath(QStringLiteral("tallowmark"));
    // These three files make the folder count as an install. A row that removes one gets it back
    // here at its next SetUp.
    touch(install + QStringLiteral("/bin/tallowmark"));
    touch(install + QStringLiteral("/libexec/tallowmark/tessary-install-helper"));
    // One byte is enough for the support check, which the "install" row expects to pass; the last
    // test writes real JSON over it.
    touch(install + QStringLiteral("/share/tallowmark/install-info.json"));
    // The test program runs from elsewhere, so the updater is told which executable, and with it
    // which install folder, to judge.
    AppUpdater::setExecutablePathForTesting(install + QStringLiteral("/bin/tallowmark"));
    AppUpdater::setTrustedReleaseKeysForTesting(kKeys);
    // Records the argument before it hands out the fake, so created counts the attempts as well as
    // their flags.
    AppUpdater::setControllerFactoryForTesting([this](bool skip) {
      created << skip;
      return fake;
    });
    AppUpdater::setReportPresenter([this](NavigatorKey &, UpdateCheckMessage m) -> QCoro::Task<void> {
      shown << m;
      co_return;
    });
    host = std::make_unique<platform::MethodChannel>(QStringLiteral("tallowmark/updater"), platform::ChannelSide::Host);
    // Plays the platform's side of the channel. It knows a single method; another one ends the
    // returned task with NotImplementedException.
    host->setMethodCallHandler([this](const QString &method, const QVariant &) -> QCoro::Task<QVariant> {
      if (method != QLatin1String("installMenuItem"))
        throw platform::NotImplementedException(method);
      ++menuRequests;
      co_return QVariant();
    });
  }
  // Drops the updater before the clock goes back to real timers, and also clears a time that a
  // test may have pinned.
  void TearDown() override {
    AppUpdater::resetForTesting();
    Clock::instance().useTimersForTesting(false);
    Clock::instance().clearNowForTesting();
  }
};

// Each row takes one thing away from a complete install. An unsupported row must also leave start
// without a controller, not just answer false.
TEST_F(Updater, SupportedOnlyFromAnInstallThisUserOwnsWithKeysAndHelper) {
  struct Case {
    const char *name;
    // Runs after the row's SetUp, so it alters a complete install; the keys and files it takes
    // away are put back by the next SetUp.
    std::function<void(Updater &)> change;
    bool supported;
  };
  const Case cases[] = {
      {"install", [](Updater &) {}, true},
      {"no keys", [](Updater &) { AppUpdater::setTrustedReleaseKeysForTesting(tessary::ReleasePublicKeyTable{}); },
       false},
      {"no helper",
       [](Updater &t) { QFile::remove(t.install + QStringLiteral("/libexec/tallowmark/tessary-install-helper")); },
       false},
      {"not an install (a build tree)",
       [](Updater &t) { QFile::remove(t.install + QStringLiteral("/share/tallowmark/install-info.json")); }, false},
      {"install folder owned by someone else",
       [](Updater &t) { ASSERT_EQ(::chown(QFile::encodeName(t.install).constData(), 65534, 65534), 0); }, false},
      {"parent owned by someone else",
       [](Updater &t) { ASSERT_EQ(::chown(QFile::encodeName(t.prefix.path()).constData(), 65534, 65534), 0); },
       false},
  };
  // The owner is handed back at the end of a row because SetUp recreates files but does not touch
  // ownership.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // The ownership rows are found by their name: one renamed without "someone else" would fail
    // its chown when run by an ordinary user.
    if (::geteuid() != 0 && QByteArray(c.name).contains("someone else"))
      continue; // only root can hand a folder to another user
    c.change(*this);
    EXPECT_EQ(testsupport::waitFor(AppUpdater::isSupported()), c.supported);
    testsupport::waitFor(AppUpdater::start(true, key));
    EXPECT_EQ(AppUpdater::hasController(), c.supported) << "start does nothing when unsupported";
    ::chown(QFile::encodeName(install).constData(), ::geteuid(), ::getegid());
    ::chown(QFile::encodeName(prefix.path()).constData(), ::geteuid(), ::getegid());
  }
  EXPECT_TRUE(AppUpdater::installHelperPath().endsWith(QStringLiteral("/tallowmark/libexec/tallowmark/tessary-install-helper")));
}

// With autoCheck the factory gets skip = false and a daily timer exists; without it the factory
// gets true and there is no timer.
TEST_F(Updater, StartWithAndWithoutAutoCheck) {
  struct Case {
    bool autoCheck;
    bool skipInitialCheck;
    bool timer;
  };
  for (const Case c : {Case{true, false, true}, Case{false, true, false}}) {
    SCOPED_TRACE(c.autoCheck);
    TearDown();
    SetUp();
    testsupport::waitFor(AppUpdater::start(c.autoCheck, key));
    // Compares the whole list, so it proves a single creation as well as its flag.
    EXPECT_EQ(created, QList<bool>{c.skipInitialCheck});
    ASSERT_EQ(AppUpdater::dailyTimer() != nullptr, c.timer);
    if (c.timer) {
      const auto checks = [&] { return fake->calls.count(QStringLiteral("checkVersion")); };
      // A baseline, because checks made before this point are not what the timer is judged by.
      const qsizetype before = checks();
      // A day is 86400 seconds: 86399 must bring no check, one more second brings the first, and a
      // further 86400 the second.
      Clock::instance().advanceTimersForTesting(std::chrono::seconds(86400 - 1));
      EXPECT_EQ(checks(), before) << "no check before a day has passed";
      Clock::instance().advanceTimersForTesting(std::chrono::seconds(1));
      EXPECT_EQ(checks(), before + 1);
      Clock::instance().advanceTimersForTesting(std::chrono::seconds(86400));
      EXPECT_EQ(checks(), before + 2) << "and again each day";
    }
    EXPECT_EQ(menuRequests, 1) << "a named instance gets the menu item too";
    // Later callers share the first controller, whatever they pass.
    testsupport::waitFor(AppUpdater::start(!c.autoCheck, key));
    // A user-started check also uses the controller at hand, so created stays at one entry after
    // two starts and a check.
    testsupport::waitFor(AppUpdater::checkForUpdates());
    EXPECT_EQ(created.size(), 1);
  }
}

// The failure is remembered: start meets it, and the later check neither calls the factory again
// nor passes an exception on to its caller.
TEST_F(Updater, ACreationFailureIsTriedOnceAndLeavesNoUpdater) {
  // Replaces SetUp's factory before start. The return type is spelled out because a body that only
  // throws would be deduced as void.
  AppUpdater::setControllerFactoryForTesting([this](bool) -> std::shared_ptr<AppUpdateController> {
    // Noted before the throw so that the attempt is counted; the value itself is not looked at.
    created << true;
    throw tessary::FormatError(QStringLiteral("bad key table"));
  });
  testsupport::waitFor(AppUpdater::start(true, key));
  testsupport::waitFor(AppUpdater::checkForUpdates());
  EXPECT_EQ(created.size(), 1);
  EXPECT_FALSE(AppUpdater::hasController());
  EXPECT_EQ(AppUpdater::dailyTimer(), nullptr);
  EXPECT_EQ(menuRequests, 0);
  EXPECT_TRUE(shown.isEmpty());
}

// Checks each outcome twice: through manualUpdateCheckMessage directly, then along the whole way
// from the host's menu call to the presenter.
TEST_F(Updater, UserStartedCheckResultsTable) {
  struct Case {
    const char *name;
    ManualUpdateCheckOutcome outcome;
    // nullopt means that the presenter must not be called.
    std::optional<UpdateCheckMessage> message;
  };
  const UpdateCheckMessage installing{QStringLiteral("Couldn't check for updates"),
                                      QStringLiteral("An update is already being installed.")};
  const UpdateCheckMessage retry{QStringLiteral("Couldn't check for updates"),
                                 QStringLiteral("Check your internet connection and try again.")};
  // Generic so that the exception is stored with its own type; a base class parameter would slice
  // it, and the message depends on that type.
  auto failed = [](auto error) {
    return ManualUpdateCheckOutcome{ManualUpdateCheckKind::failed, std::make_exception_ptr(error)};
  };
  // The exceptions' own words do not reach the user: "Connection refused" becomes the advice to
  // check the connection.
  const Case cases[] = {
      {"lock held", failed(tessary::InstallInProgressError(QStringLiteral("An install attempt is already in progress."))),
       installing},
      {"feed of another key",
       failed(tessary::FormatError(QStringLiteral("app-archive.json signature verification failed."))),
       UpdateCheckMessage{QStringLiteral("Couldn't check for updates"),
                          QStringLiteral("The update's signature does not verify with Tallowmark's release key, so "
                                         "it was refused.")}},
      {"offline", failed(tessary::SocketError(QStringLiteral("Connection refused"))), retry},
      {"no running version", failed(tessary::StateError(QStringLiteral("Current app version is unavailable."))),
       UpdateCheckMessage{QStringLiteral("Couldn't check for updates"), QStringLiteral("Please try again later.")}},
      {"up to date", {ManualUpdateCheckKind::upToDate, nullptr},
       UpdateCheckMessage{QStringLiteral("Tallowmark is up to date"), QStringLiteral("You have the latest version.")}},
      {"available: the update dialog shows it", {ManualUpdateCheckKind::available, nullptr}, std::nullopt},
      {"blocked", {ManualUpdateCheckKind::blockedBySupportPolicy, nullptr}, std::nullopt},
  };
  testsupport::waitFor(AppUpdater::start(false, key));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manualUpdateCheckMessage(c.outcome), c.message);
    shown.clear();
    fake->manualOutcome = c.outcome;
    // The host's menu item reaches the application's handler.
    const QString method = QStringLiteral("checkForUpdates");
    testsupport::waitFor(host->invokeMethod(method));
    EXPECT_EQ(shown.size(), c.message ? 1 : 0);
    // The second condition keeps first() off an empty list when the count above has already
    // failed.
    if (c.message && !shown.isEmpty()) {
      EXPECT_EQ(shown.first(), *c.message);
    }
  }
  const QString unknown = QStringLiteral("somethingElse");
  // An unknown method comes back over the channel as an exception instead of being ignored.
  EXPECT_THROW(testsupport::waitFor(host->invokeMethod(unknown)), platform::NotImplementedException);
}

// The outcome is "available" in each row, so the controller's state alone decides whether
// dialogRequested is emitted.
TEST_F(Updater, ACheckWhileAReleaseIsInHandAsksForTheDialogBack) {
  testsupport::waitFor(AppUpdater::start(false, key));
  int requests = 0;
  QObject::connect(fake.get(), &AppUpdateController::dialogRequested, fake.get(), [&] { ++requests; });
  fake->manualOutcome = {ManualUpdateCheckKind::available, nullptr};
  const std::pair<UpdateStateKind, int> cases[] = {
      {UpdateStateKind::downloading, 1},
      {UpdateStateKind::readyToInstall, 1},
      {UpdateStateKind::available, 0}, // the listener opens the offer by itself
      {UpdateStateKind::installing, 0},
  };
  for (const auto &[kind, asked] : cases) {
    requests = 0;
    // Written straight into the field, so no changed signal goes out and the request can come only
    // from the check.
    fake->current.kind = kind;
    testsupport::waitFor(AppUpdater::checkForUpdates());
    EXPECT_EQ(requests, asked) << int(kind);
  }
  EXPECT_TRUE(shown.isEmpty()) << "no message over the dialog";
}

// Idle, available and failed allow a check; the other six kinds must keep it from starting.
TEST_F(Updater, BackgroundCheckRunsOnlyWhenNothingIsInHand) {
  testsupport::waitFor(AppUpdater::start(true, key));
  const std::pair<UpdateStateKind, bool> cases[] = {
      {UpdateStateKind::idle, true},          {UpdateStateKind::available, true},
      {UpdateStateKind::failed, true},        {UpdateStateKind::checking, false},
      {UpdateStateKind::downloading, false},  {UpdateStateKind::readyToInstall, false},
      {UpdateStateKind::installing, false},   {UpdateStateKind::blockedBySupportPolicy, false},
      {UpdateStateKind::freshInstallRequired, false},
  };
  // Makes the checks that do run fail. The fake notes the call before it throws, so they are still
  // counted.
  fake->checkFailure = std::make_exception_ptr(tessary::SocketError(QStringLiteral("offline")));
  for (const auto &[kind, runs] : cases) {
    fake->calls.clear();
    fake->current.kind = kind;
    testsupport::waitFor(AppUpdater::backgroundCheck()); // its failure is swallowed
    EXPECT_EQ(fake->calls.contains(QStringLiteral("checkVersion")), runs) << int(kind);
  }
}

TEST_F(Updater, AnInstanceRunningOnFromThePreviousFolderIsToldOfTheSwapWhenItGainsFocus) {
  // Truncate replaces the one byte that SetUp left with a full install-info.json.
  const auto writeInfo = [](const QString &folder, const QByteArray &version, int build) {
    QDir().mkpath(folder + QStringLiteral("/share/tallowmark"));
    QFile f(folder + QStringLiteral("/share/tallowmark/install-info.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"packageId": "com.corvelsystems.tallowmarkapp", "version": ")" + version +
            R"(", "buildNumber": )" + QByteArray::number(build) + "}");
  };
  // Written before start, so the running program counts as 0.1.0 and the later 0.1.1 is a change.
  writeInfo(install, "0.1.0", 1);
  testsupport::waitFor(AppUpdater::start(false, key));
  // Goes through "not focused" first, so that the second call is a real gain of focus whatever the
  // state was before.
  const auto focus = [] {
    AppFocus::instance().applyPlatformStateForTesting(false);
    AppFocus::instance().applyPlatformStateForTesting(true);
  };
  focus();
  EXPECT_TRUE(shown.isEmpty()) << "nothing changed";

  // Another instance installed 0.1.1: the folder moved aside and the new one took its name, while
  // this program runs on from the previous folder.
  const QString previous = prefix.filePath(QStringLiteral(".tallowmark-previous"));
  ASSERT_TRUE(QDir().rename(install, previous));
  // On Linux a running program's path follows its renamed folder, which the hook imitates here.
  AppUpdater::setExecutablePathForTesting(previous + QStringLiteral("/bin/tallowmark"));
  touch(install + QStringLiteral("/bin/tallowmark"));
  writeInfo(install, "0.1.1", 2);
  // The swap can already be seen, yet the message waits for the focus.
  EXPECT_EQ(AppUpdater::swappedVersion(), QStringLiteral("0.1.1"));
  EXPECT_TRUE(shown.isEmpty()) << "told when the window gains focus";
  focus();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.first().title, QStringLiteral("Tallowmark was updated"));
  EXPECT_EQ(shown.first().text, QStringLiteral("Tallowmark was updated — restart to use version 0.1.1."));
  focus();
  EXPECT_EQ(shown.size(), 1) << "told once";
}

} // namespace
