#include "AppUpdater.h"


#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace tallowmark {

namespace {
std::optional<bool> g_lastAutoCheck;
}

QStringList AppUpdater::trustedReleaseKeys() {
  return {};
}

QString AppUpdater::installHelperPath() {
  return QDir(QCoreApplication::applicationDirPath())
      .filePath(QStringLiteral("Helpers/TessaryInstallHelper"));
}

namespace {
bool updatingPossible() {
  return !AppUpdater::trustedReleaseKeys().isEmpty() &&
         QFileInfo(AppUpdater::installHelperPath()).isExecutable();
}
} // namespace

QCoro::Task<bool> AppUpdater::isSupported() {
  co_return updatingPossible();
}

QCoro::Task<void> AppUpdater::start(bool autoCheck, NavigatorKey &) {
  g_lastAutoCheck = autoCheck;
  // The update controller, its channel handler and the menu item come with self-update; until
  // then there is nothing to start.
  co_return;
}

QCoro::Task<void> AppUpdater::checkForUpdates() {
  co_return;
}

std::optional<bool> AppUpdater::lastStartAutoCheckForTesting() {
  return g_lastAutoCheck;
}
void AppUpdater::resetForTesting() {
  g_lastAutoCheck.reset();
}

} // namespace tallowmark
