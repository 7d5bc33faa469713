/*
 * Keeps the update state of the whole process in one function-local struct and runs a single
 * controller from it. A start records the install and its version, listens for focus changes,
 * creates the controller, asks the host for the menu item and, with autoCheck, sets the daily
 * timer. Checks then come from the timer, which leaves the result in the controller's state, or
 * from the menu, which hands a message to the presenter. Both starting and a menu check stop early
 * when the installation cannot update. A factory or key override reaches the controller only when
 * set before the controller is created.
 */
#include "AppUpdater.h"

#include "TessaryAppUpdateController.h"
#include "UpdateFiles.h"
#include "UpdateReport.h"

#include "controller/TessaryController.h"
#include "core/BuiltInReleaseKeys.h"
#include "core/Errors.h"
#include "core/InstallLayout.h"
#include "core/UpdateDiagnostics.h"
#include "platform/AppFocus.h"
#include "platform/MethodChannel.h"
#include "platform/Timer.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#ifndef TESSARY_FEED_HOST
#define TESSARY_FEED_HOST ""
#endif

namespace tallowmark {

namespace {

struct UpdaterState {
  std::shared_ptr<AppUpdateController> controller;
  // Tells "not tried yet" from "tried and failed"; a null controller alone cannot.
  bool creationTried = false;
  // Borrowed from the caller of start, so the navigator key has to outlive its use here.
  NavigatorKey *navKey = nullptr;
  // Parented to the application, but also deleted by hand when start or resetForTesting replaces
  // or drops it.
  Timer *timer = nullptr;
  std::unique_ptr<platform::MethodChannel> channel;
  AppUpdater::ControllerFactory factory;
  AppUpdater::ReportPresenter presenter;
  QString executableOverride;
  std::optional<tessary::ReleasePublicKeyTable> keysOverride;
  std::optional<bool> lastAutoCheck;
  // The install this program started from and the version it held then: another instance may
  // swap a newer one in while this one runs on from the previous folder.
  QString startInstall;
  std::optional<tessary::InstallInfo> startInfo;
  // The last swapped version the user was told of, so that each focus change does not repeat the
  // message.
  QString toldVersion;
  QMetaObject::Connection focusConnection;
};

// Built on first use, so no other static object's initialization order matters.
UpdaterState &updater() {
  static UpdaterState state;
  return state;
}

// True only for an existing directory that belongs to the effective user; write access through a
// group is not enough. stat follows symbolic links, so a link is judged by its target.
bool ownedAndWritable(const QString &path) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  return ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() &&
         ::access(native.constData(), W_OK) == 0;
}

#ifdef TESSARY_TEST_FEED
QString environment(const char *name) {
  return qEnvironmentVariable(name);
}
#endif

// Created once per process: the first caller creates, every later one gets the same answer.
std::shared_ptr<AppUpdateController> ensureController(bool autoCheck) {
  UpdaterState &s = updater();
  if (!s.creationTried) {
    // Set before the attempt: when creation throws, later callers get null at once instead of
    // trying again.
    s.creationTried = true;
    try {
      // The flag is inverted: start(true) lets the controller make its initial check, while
      // checkForUpdates passes false because it runs a check of its own right afterwards. On later
      // calls the argument has no effect.
      s.controller = AppUpdater::createController(!autoCheck);
    } catch (const std::exception &e) {
      // Through the report's redaction: the failure may quote the feed's address.
      qDebug().noquote() << "Tallowmark: updater failed to start: " +
                                tessary::redactUpdateText(QString::fromStdString(e.what()));
    }
  }
  return s.controller;
}

// The handler is in place before the host is asked for the item, so a click cannot arrive
// unhandled. The channel is kept, so a repeated start only sends the request again.
QCoro::Task<void> sendInstallMenuItem() {
  UpdaterState &s = updater();
  if (!s.channel) {
    s.channel = std::make_unique<platform::MethodChannel>(QStringLiteral("tallowmark/updater"),
                                                          platform::ChannelSide::App);
    s.channel->setMethodCallHandler([](const QString &method, const QVariant &) -> QCoro::Task<QVariant> {
      if (method != QLatin1String("checkForUpdates"))
        throw platform::NotImplementedException(method);
      co_await AppUpdater::checkForUpdates();
      co_return QVariant();
    });
  }
  try {
    const QString method = QStringLiteral("installMenuItem");
    co_await s.channel->invokeMethod(method);
  } catch (const std::exception &) {
    // No host handler (tests, another host) means no menu item; the updater runs regardless.
  }
}

// Called without co_await, so start does not wait for the host's answer. A QCoro task runs on
// after its Task object is dropped, and sendInstallMenuItem catches a failed request itself.
QCoro::Task<void> installMenuItemDetached() {
  co_await sendInstallMenuItem();
}

} // namespace

// The test override wins, then the environment in test builds, then the built-in table. An
// override holding an empty table still counts as set, which is how a test switches updating off.
tessary::ReleasePublicKeyTable AppUpdater::trustedReleaseKeys() {
  if (updater().keysOverride)
    return *updater().keysOverride;
#ifdef TESSARY_TEST_FEED
  // "id=Base64" from the environment, in test builds only.
  const QString pair = environment("TESSARY_TEST_RELEASE_KEYS");
  // Splits at the first "=" only, so Base64 padding stays in the key: "k1=QUI=" gives id "k1" and
  // key "QUI=". A pair with no "=" or with an empty id falls through to the built-in keys.
  if (const qsizetype eq = pair.indexOf(QLatin1Char('=')); eq > 0)
    return {{pair.left(eq), pair.mid(eq + 1)}};
#endif
  return tessary::builtInReleasePublicKeys();
}

QString AppUpdater::feedAddress() {
#ifdef TESSARY_TEST_FEED
  if (const QString url = environment("TESSARY_TEST_FEED_URL"); !url.isEmpty())
    return url;
#endif
  return QStringLiteral("https://%1/app-archive.json").arg(QStringLiteral(TESSARY_FEED_HOST));
}

QString AppUpdater::extraTrustedCaFile() {
#ifdef TESSARY_TEST_FEED
  return environment("TESSARY_TEST_FEED_CA");
#else
  return {};
#endif
}

QString AppUpdater::installDirectory() {
  const QString executable = updater().executableOverride.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                    : updater().executableOverride;
  // Symbolic links are resolved first, so starting through a link elsewhere still finds the real
  // install. A file that does not exist gives an empty path, and callers must treat that as no
  // install.
  const QString resolved = QFileInfo(executable).canonicalFilePath();
  if (resolved.isEmpty())
    return {};
  // For "/opt/app/bin/tallowmark" the inner call gives "/opt/app/bin" and the outer one
  // "/opt/app".
  return QFileInfo(QFileInfo(resolved).absolutePath()).absolutePath();
}

// With an empty install directory this would be a path from the root, so buildCanUpdate tests the
// directory first.
QString AppUpdater::installHelperPath() {
  return installDirectory() + QStringLiteral("/libexec/tallowmark/tessary-install-helper");
}

// Looks at the disk on each call and caches nothing, so the answer can change while the program
// runs.
bool AppUpdater::buildCanUpdate() {
  if (trustedReleaseKeys().isEmpty())
    return false;
  const QString install = installDirectory();
  if (install.isEmpty() || !QFileInfo(installHelperPath()).isFile())
    return false;
  if (!QFileInfo(install + QStringLiteral("/share/tallowmark/install-info.json")).isFile())
    return false;
  // The swap replaces the install folder inside its parent: both must be ours to change.
  return ownedAndWritable(install) && ownedAndWritable(QFileInfo(install).absolutePath());
}

QCoro::Task<bool> AppUpdater::isSupported() {
  co_return buildCanUpdate();
}

QCoro::Task<std::optional<QString>> AppUpdater::runningVersionText() {
  std::optional<tessary::DesktopVersionInfo> info;
  try {
    info = co_await tessary::TessaryPlatform::instance().currentVersionInfo();
  } catch (const std::exception &) {
    // A host without the self-update side, or one that answers nonsense: no version to show.
  }
  co_return info ? tessary::TessaryController::formatVersionInfo(*info) : std::nullopt;
}

// A test factory replaces the whole construction, settings and folder included. Exceptions pass to
// the caller; ensureController turns them into a null controller.
std::shared_ptr<AppUpdateController> AppUpdater::createController(bool skipInitialCheck) {
  if (updater().factory)
    return updater().factory(skipInitialCheck);
  TessaryAppUpdateSettings settings;
  settings.feedAddress = feedAddress();
  settings.expectedPackageId = QString::fromLatin1(kExpectedPackageId);
  settings.keys = trustedReleaseKeys();
  settings.filesDirectory = updateFilesDirectory();
  settings.extraCaFile = extraTrustedCaFile();
  settings.skipInitialCheck = skipInitialCheck;
  // The marker, the feed state and the install lock all live in this folder, so it is made before
  // the controller that uses them.
  makePrivateDirectory(settings.filesDirectory);
  return std::make_shared<TessaryAppUpdateController>(settings);
}

std::shared_ptr<AppUpdateController> AppUpdater::controller() {
  return updater().controller;
}

Timer *AppUpdater::dailyTimer() {
  return updater().timer;
}

QCoro::Task<void> AppUpdater::start(bool autoCheck, NavigatorKey &navKey) {
  UpdaterState &s = updater();
  // Recorded before the support test, so it is known even where updating is not possible.
  s.lastAutoCheck = autoCheck;
  if (!buildCanUpdate())
    co_return;
  s.navKey = &navKey;
  s.startInstall = installDirectory();
  try {
    s.startInfo = tessary::InstallLayout::readInstallInfo(s.startInstall);
  } catch (const tessary::TessaryError &) {
    // Without the starting version there is nothing to compare with, so swappedVersion reports
    // none for this run.
    s.startInfo.reset();
  }
  // A second start would otherwise leave two connections and look for a swap twice on each focus
  // change.
  QObject::disconnect(s.focusConnection);
  s.focusConnection =
      QObject::connect(&AppFocus::instance(), &AppFocus::changed, QCoreApplication::instance(), [] {
        if (AppFocus::instance().value())
          tellOfSwap();
      });
  const std::shared_ptr<AppUpdateController> c = ensureController(autoCheck);
  if (!c)
    co_return;
  installMenuItemDetached();
  // A named instance runs no recovery at start, but an install it (or another) completed is
  // settled here rather than left for the default instance's next start.
  if (!autoCheck) {
    try {
      co_await c->recoverCompletedInstall();
    } catch (const std::exception &) {
    }
  }
  if (autoCheck) {
    // A repeated start replaces the timer instead of adding a second daily check.
    delete s.timer;
    s.timer = new Timer(QCoreApplication::instance());
    // 86400 * 1000 is 86,400,000, which fits a 32-bit int. The task is dropped on purpose;
    // backgroundCheck catches what the check throws.
    s.timer->start(kDailyCheckSeconds * 1000, [] { backgroundCheck(); });
  }
}

// Compares the install info now on disk with the copy taken at start; the folder is the one
// recorded then, not looked up again.
std::optional<QString> AppUpdater::swappedVersion() {
  const UpdaterState &s = updater();
  if (s.startInstall.isEmpty() || !s.startInfo)
    return std::nullopt;
  std::optional<tessary::InstallInfo> now;
  try {
    now = tessary::InstallLayout::readInstallInfo(s.startInstall);
  } catch (const tessary::TessaryError &) {
    return std::nullopt; // mid-swap or damaged: the next look tells
  }
  // Another package id in the folder is not an update of this program. Any difference in version
  // or build counts, not only a higher one: 1.2.0 build 7 replaced by 1.2.0 build 8 is reported as
  // "1.2.0".
  if (!now || now->packageId != s.startInfo->packageId ||
      (now->version == s.startInfo->version && now->buildNumber == s.startInfo->buildNumber))
    return std::nullopt;
  return now->version;
}

QCoro::Task<void> AppUpdater::tellOfSwap() {
  const std::optional<QString> version = swappedVersion();
  UpdaterState &s = updater();
  // With no presenter or navigator yet, toldVersion stays unset, so a later focus change can still
  // tell it.
  if (!version || *version == s.toldVersion || !s.presenter || !s.navKey)
    co_return;
  // Set before the await: focus may change again while the message is showing, and that must not
  // open a second one.
  s.toldVersion = *version;
  co_await s.presenter(*s.navKey, UpdateCheckMessage{QStringLiteral("Tallowmark was updated"),
                                                     QStringLiteral("Tallowmark was updated — restart to use "
                                                                    "version %1.")
                                                         .arg(*version)});
}

QCoro::Task<void> AppUpdater::backgroundCheck() {
  // The shared pointer keeps the controller alive across the await below.
  const std::shared_ptr<AppUpdateController> c = controller();
  if (!c)
    co_return;
  const UpdateStateKind kind = c->state().kind;
  // A repeated check is useful from these three states: it may find a newer release or get past a
  // failure. A running check, a download or a waiting install is left undisturbed.
  if (kind != UpdateStateKind::idle && kind != UpdateStateKind::available && kind != UpdateStateKind::failed)
    co_return;
  try {
    co_await c->checkVersion();
  } catch (const std::exception &) {
    // The state shows the failure with its report.
  }
}

void AppUpdater::cancelCheck() {
  if (const std::shared_ptr<AppUpdateController> c = controller())
    c->cancelCheck();
}

QCoro::Task<void> AppUpdater::checkForUpdates() {
  if (!buildCanUpdate())
    co_return;
  const std::shared_ptr<AppUpdateController> c = ensureController(false);
  if (!c)
    co_return;
  ManualUpdateCheckOutcome outcome;
  try {
    // The check shows at once that it runs (the dialog, with Cancel); its answer comes after.
    auto check = c->checkForUpdates();
    // A QCoro task runs up to its first suspension when called, so the state can already be
    // "checking" here. Awaiting first would bring the dialog up only after the answer.
    if (c->state().kind == UpdateStateKind::checking)
      c->requestDialog();
    outcome = co_await std::move(check);
  } catch (...) {
    // The exception becomes an ordinary failed outcome, so one path below produces the message for
    // both cases.
    outcome = {ManualUpdateCheckKind::failed, std::current_exception()};
  }
  // The check leaves a running download or a waiting install alone; the dialog that shows it
  // may have been closed, so it comes back.
  const UpdateStateKind kind = c->state().kind;
  if (outcome.kind == ManualUpdateCheckKind::available &&
      (kind == UpdateStateKind::downloading || kind == UpdateStateKind::readyToInstall))
    c->requestDialog();
  // Some outcomes may have no message; then nothing is presented.
  const std::optional<UpdateCheckMessage> message = manualUpdateCheckMessage(outcome);
  UpdaterState &s = updater();
  if (message && s.presenter && s.navKey)
    co_await s.presenter(*s.navKey, *message);
}

void AppUpdater::setReportPresenter(ReportPresenter presenter) {
  updater().presenter = std::move(presenter);
}

void AppUpdater::setControllerFactoryForTesting(ControllerFactory factory) {
  updater().factory = std::move(factory);
}
void AppUpdater::setExecutablePathForTesting(const QString &path) {
  updater().executableOverride = path;
}
void AppUpdater::setTrustedReleaseKeysForTesting(std::optional<tessary::ReleasePublicKeyTable> keys) {
  updater().keysOverride = std::move(keys);
}
std::optional<bool> AppUpdater::lastStartAutoCheckForTesting() {
  return updater().lastAutoCheck;
}
void AppUpdater::resetForTesting() {
  UpdaterState &s = updater();
  delete s.timer;
  s.timer = nullptr;
  s.controller.reset();
  // Cleared together with the controller; otherwise the next ensureController would return null
  // without creating one.
  s.creationTried = false;
  s.navKey = nullptr;
  s.channel.reset();
  s.factory = {};
  s.executableOverride.clear();
  s.keysOverride.reset();
  s.lastAutoCheck.reset();
  s.startInstall.clear();
  s.startInfo.reset();
  s.toldVersion.clear();
  QObject::disconnect(s.focusConnection);
}

} // namespace tallowmark
