// Test helper process. "hold <appData> [instance]" takes the instance lock and waits to be
// killed; "write <appData>" rotates the identity's keys and renames it, over and over, until it
// is killed; "migrate <appData> <step>" loads (moving the older layout) and kills itself right
// after that step of the move; "vault <identityDir>" saves logins into that folder's vault, one
// after another on the real core, saying "saved <n>" after each, until it is killed;
// "keyring <identityDir>" says "ready" once the keyring answered, wraps the folder's plain key
// files with it and says "wrapped <n>" (the keyring is the session bus's in the environment).
#include "FakeCore.h"

#include "ambrel/bindings/CoreLib.h"
#include "ambrel/keys/KeyFiles.h"
#include "ambrel/keys/KeyRotation.h"
#include "ambrel/keys/KeyVault.h"
#include "ambrel/keys/SecureKeyStore.h"
#include "fill/VaultStore.h"
#include "identity/IdentityController.h"
#include "platform/MethodChannel.h"
#include "platform/securekey/SecureKeyChannel.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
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

QCoro::Task<void> hold(const QString &appDataArg, const std::optional<QString> &instanceArg) {
  const QString appData = appDataArg;
  const std::optional<QString> instance = instanceArg;
  auto &ids = IdentityController::instance();
  ids.setAppDataDirForTesting(appData);
  try {
    co_await ids.load(instance, true);
    say("locked");
  } catch (const std::exception &e) {
    say(e.what());
    QCoreApplication::exit(3);
  }
}

QCoro::Task<void> write(const QString &appDataArg) {
  const QString appData = appDataArg;
  ambrel::CoreLib::instance().installApiForTesting(std::make_shared<testsupport::FakeCore>());
  auto &ids = IdentityController::instance();
  ids.setAppDataDirForTesting(appData);
  const std::optional<QString> defaultInstance;
  co_await ids.load(defaultInstance, true);
  if (!ids.active()) {
    const QString nickname = QStringLiteral("name-0");
    const QString purpose = QStringLiteral("personal");
    const QString noBootstrap;
    const IdentityRecord r = co_await ids.addIdentity(nickname, purpose, true, noBootstrap);
    const QString dir = ids.dirForId(r.id);
    ambrel::RawKeys keys;
    keys.primary = testsupport::FakeCore::secretOf("primary", 0);
    keys.encrypt = testsupport::FakeCore::secretOf("encrypt", 0);
    co_await ambrel::KeyVault::importRaw(dir, keys);
    platform::writeFileAtomically(dir + "/core-log", *keys.primary);
  }
  const QString id = ids.active()->id;
  const QString dir = ids.dirForId(id);
  say("ready");
  for (;;) {
    const ambrel::RotatedKeys rotated = co_await ambrel::KeyRotation::rotate(dir);
    IdentityChanges changes;
    changes.nickname =
        QStringLiteral("name-") + QString::number(testsupport::FakeCore::numberOf(rotated.oldPrimary) + 1);
    co_await ids.updateIdentity(id, changes);
  }
}

QCoro::Task<void> migrate(const QString &appDataArg, const QString &stopAfterArg) {
  const QString appData = appDataArg;
  const QString stopAfter = stopAfterArg;
  auto &ids = IdentityController::instance();
  ids.setAppDataDirForTesting(appData);
  ids.setMigrationStepHookForTesting([stopAfter](const QString &step) {
    if (step == stopAfter)
      std::raise(SIGKILL);
  });
  co_await ids.load(std::nullopt, true);
  say("migrated");
  QCoreApplication::exit(0);
}

// Save n puts the password "pw-<n>" on the login "user-<slot>", slot = (n - 1) % 12 + 1, adding
// the login the first time, so the vault after save n is known from n alone.
constexpr int kVaultSlots = 12;

QCoro::Task<void> vault(const QString &dirArg) {
  const QString dir = dirArg;
  co_await ambrel::CoreLib::instance().init();
  fill::VaultStore &store = fill::VaultStore::forDir(dir);
  co_await store.load();
  qint64 n = 0;
  for (const fill::VaultEntry &e : store.entries())
    n = std::max(n, e.password.mid(3).toLongLong());
  say(("ready " + QByteArray::number(n)).constData());
  for (;;) {
    ++n;
    const QString username = QStringLiteral("user-%1").arg((n - 1) % kVaultSlots + 1);
    const QString password = QStringLiteral("pw-%1").arg(n);
    std::optional<fill::VaultEntry> existing;
    for (const fill::VaultEntry &e : store.entries())
      if (e.username == username)
        existing = e;
    if (existing) {
      fill::VaultEntry changed = *existing;
      changed.password = password;
      co_await store.update(changed);
    } else {
      const QStringList origins{QStringLiteral("https://site-%1.test").arg((n - 1) % kVaultSlots + 1)};
      co_await store.add(origins, username, password);
    }
    say(("saved " + QByteArray::number(n)).constData());
  }
}

QCoro::Task<void> wrapWithKeyring(const QString &dirArg) {
  const QString dir = dirArg;
  static platform::MethodChannel host(platform::securekey::kChannelName, platform::ChannelSide::Host);
  platform::securekey::SecureKeyChannelConfig config;
  config.itemLabel = QStringLiteral("tallowmark.wrap.v1");
  platform::securekey::serveSecureKeyChannel(host, config);
  if (!co_await ambrel::SecureKeyStore::isAvailable()) {
    say("no keyring");
    QCoreApplication::exit(3);
    co_return;
  }
  say("ready");
  const int wrapped = co_await ambrel::keyfiles::wrapPlainSecrets(dir);
  say(("wrapped " + QByteArray::number(wrapped)).constData());
  QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3)
    return 2;
  QTimer::singleShot(0, [args] {
    if (args[1] == "hold")
      hold(args[2], args.size() > 3 ? std::optional<QString>(args[3]) : std::nullopt);
    else if (args[1] == "keyring")
      wrapWithKeyring(args[2]);
    else if (args[1] == "vault")
      vault(args[2]);
    else if (args[1] == "migrate" && args.size() > 3)
      migrate(args[2], args[3]);
    else
      write(args[2]);
  });
  return app.exec();
}
