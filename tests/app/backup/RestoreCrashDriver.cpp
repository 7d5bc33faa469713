// Test helper process: "restore <appData> <prefs> <backup> <passphrase> <step>" opens the
// installation as the program does, says "ready", and restores the backup; it kills itself after
// the given step of the restore's write phase (counted from 1; 0: never) and says "writing" at
// the first one, so the test can also kill it at a random moment of that phase. A restore it
// lives through ends with "steps <n>", the number of steps it passed.
#include "backup/BackupService.h"

#include "FakeCore.h"

#include "ambrel/bindings/CoreLib.h"
#include "identity/IdentityController.h"
#include "messaging/MessagingStore.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <memory>

using namespace tallowmark;

namespace {

void say(const char *line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

QCoro::Task<void> restore(QStringList argsArg) {
  const QStringList args = argsArg;
  ambrel::CoreLib::instance().installApiForTesting(std::make_shared<testsupport::FakeCore>());
  platform::Preferences::instance().setStorageDirForTesting(args[3]);
  auto &ids = IdentityController::instance();
  ids.setAppDataDirForTesting(args[2]);
  const std::optional<QString> defaultInstance;
  co_await ids.load(defaultInstance, true, [] { BackupService::settleInterruptedRestore(); });
  co_await SettingsController::instance().load();
  co_await MessagingStore::instance().load();
  const int killAt = args[6].toInt();
  auto steps = std::make_shared<int>(0);
  BackupService::instance().setStepHookForTesting([killAt, steps](const QString &) {
    if (++*steps == 1)
      say("writing");
    if (*steps == killAt)
      std::raise(SIGKILL);
  });
  say("ready");
  try {
    QCoro::Task<RestoreOutcome> restoring = BackupService::instance().restoreBackup(args[4], args[5]);
    co_await restoring;
    say(QByteArray("steps ").append(QByteArray::number(*steps)).constData());
    QCoreApplication::exit(0);
  } catch (const std::exception &e) {
    say(e.what());
    QCoreApplication::exit(3);
  }
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 7 || args[1] != "restore")
    return 2;
  QTimer::singleShot(0, [args] { restore(args); });
  return app.exec();
}
