// Backups of an identity whose keys a desktop keyring wraps: the backup carries them in the
// clear inside its encrypted payload, so a restore on a machine whose keyring has never held
// the key, or on one with no keyring, brings back every key and the password vault.
#include "backup/BackupService.h"

#include "BackupTestSupport.h"
#include "FileTestSupport.h"
#include "KeyringSession.h"

#include "ambrel/keys/KeyFiles.h"
#include "platform/Clock.h"
#include "platform/securekey/SecretServiceKeyring.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tallowmark;
using backuptest::Installation;
using testsupport::readAll;
using testsupport::writeAll;

namespace {

const QString kPass = QStringLiteral("backup passphrase");
const QByteArray kVaultKey = QByteArray("vault-key-0123456789abcdef012345");

class BackupKeyringTest : public testsupport::SharedKeyringTest<> {
protected:
  void setUpWithKeyring() override {
    Clock::instance().setNowForTesting(QDateTime(QDate(2026, 12, 17), QTime(6, 0), Qt::UTC));
    inst = std::make_unique<Installation>();
    me = inst->addIdentity(QStringLiteral("me"));
    dir = inst->dirOf(me.id);
    const QByteArray wrappedVaultKey = testsupport::waitFor(vaultKeyFileOf(kVaultKey));
    writeAll(dir + "/fill/vault.key.wrapped", wrappedVaultKey);
    writeAll(dir + "/fill/vault.bin", QByteArray("logins sealed under the vault key"));
  }
  void TearDown() override {
    Clock::instance().clearNowForTesting();
    MessagingStore::instance().resetForTesting();
  }

  // The vault key file as the vault writes it where a keyring wraps.
  static QCoro::Task<QByteArray> vaultKeyFileOf(QByteArray key) {
    const QByteArray wrapped = co_await ambrel::SecureKeyStore::wrap(key);
    co_return QByteArray(1, '\1') + wrapped;
  }

  static void forgetKeyringItem() {
    const ambrel::SecureKeyConfig config;
    platform::securekey::Cancellation never;
    platform::securekey::forgetKeyringKey({config.wrapLabel, config.wrapAlias, config.deviceAlias}, never);
  }

  QString backUpElsewhere() {
    const QString path = inst->appData() + "/../moved.tmbackup";
    QFile::remove(path);
    QFile::rename(testsupport::waitFor(BackupService::instance().createBackup(kPass)), path);
    return path;
  }

  // The restored folder holds every secret, in the given mode, and each reads back.
  void expectRestored(const QString &restored, char mode) {
    for (const char *name : {"primary", "recovery", "encrypt"})
      EXPECT_EQ(readAll(ambrel::KeyVault::wrappedPath(restored, name)).at(0), mode) << name;
    EXPECT_EQ(testsupport::waitFor(ambrel::KeyVault::encrypt(restored)),
              testsupport::FakeCore::secretOf("encrypt", 0));
    EXPECT_EQ(testsupport::waitFor(ambrel::KeyVault::primary(restored)),
              testsupport::FakeCore::secretOf("primary", 0));
    const QByteArray vaultKeyFile = readAll(restored + "/fill/vault.key.wrapped");
    ASSERT_FALSE(vaultKeyFile.isEmpty());
    EXPECT_EQ(vaultKeyFile.at(0), mode);
    EXPECT_EQ(vaultKeyFile.contains(kVaultKey), mode == '\0');
    EXPECT_EQ(testsupport::waitFor(ambrel::keyfiles::portableForm(vaultKeyFile)),
              QByteArray(1, '\0') + kVaultKey);
    EXPECT_EQ(readAll(restored + "/fill/vault.bin"), "logins sealed under the vault key");
  }

  std::unique_ptr<Installation> inst;
  IdentityRecord me;
  QString dir;
};

TEST_F(BackupKeyringTest, RestoreWhereTheKeyringHoldsNoKeyWrapsEverySecretAgain) {
  ASSERT_EQ(readAll(ambrel::KeyVault::wrappedPath(dir, "primary")).at(0), '\1');
  const QString path = backUpElsewhere();
  // Another machine's keyring, or this one after its item was removed.
  forgetKeyringItem();
  Installation fresh;
  testsupport::waitFor(BackupService::instance().restoreBackup(path, kPass));
  BackupService::instance().cleaningUp().waitForFinished();
  expectRestored(fresh.dirOf(me.id), '\1');
}

TEST_F(BackupKeyringTest, RestoreWithoutAKeyringKeepsTheSecretsAsBefore) {
  const QString path = backUpElsewhere();
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", (inst->appData() + "/no-runtime").toUtf8());
  {
    Installation fresh;
    testsupport::waitFor(BackupService::instance().restoreBackup(path, kPass));
    BackupService::instance().cleaningUp().waitForFinished();
    expectRestored(fresh.dirOf(me.id), '\0');
  }
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
  qputenv("XDG_RUNTIME_DIR", runtime);
}

} // namespace
