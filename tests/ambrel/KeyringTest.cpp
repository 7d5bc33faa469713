// Keys and the vault key wrapped with a real desktop keyring (gnome-keyring's Secret Service on
// a private session bus), the start-up wrap of keys written in the clear, and what happens
// without a keyring or after its item is gone.
#include "ambrel/keys/KeyFiles.h"
#include "ambrel/keys/KeyVault.h"
#include "ambrel/keys/KeyringStatus.h"
#include "ambrel/keys/SecureKeyStore.h"
#include "fill/VaultKeyWrap.h"
#include "fill/VaultStore.h"
#include "platform/AtomicFile.h"
#include "platform/securekey/SecretServiceKeyring.h"

#include "BuildPaths.h"
#include "FileTestSupport.h"
#include "KeyringSession.h"
#include "Waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace ambrel;
using testsupport::readAll;
using testsupport::writeAll;

namespace {

// The secrets of one identity folder, as the core would make them: random bytes.
struct FolderSecrets {
  QByteArray primary, recovery, encrypt, vaultKey;
};

QByteArray randomSecret(int n) {
  QByteArray b(n, Qt::Uninitialized);
  QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(b.data()), n / 4);
  return b;
}

FolderSecrets freshSecrets() {
  return {randomSecret(64), randomSecret(64), randomSecret(32), randomSecret(32)};
}

QString vaultKeyPath(const QString &dir) {
  return dir + QStringLiteral("/fill/vault.key.wrapped");
}

// A folder as this desktop wrote it before it had a keyring: every secret behind mode 0.
void writePlainFolder(const QString &dir, const FolderSecrets &s) {
  writeAll(KeyVault::wrappedPath(dir, "primary"), QByteArray(1, '\0') + s.primary);
  writeAll(KeyVault::wrappedPath(dir, "recovery"), QByteArray(1, '\0') + s.recovery);
  writeAll(KeyVault::wrappedPath(dir, "encrypt"), QByteArray(1, '\0') + s.encrypt);
  writeAll(vaultKeyPath(dir), QByteArray(1, '\0') + s.vaultKey);
}

platform::securekey::KeyringItemName itemName() {
  const SecureKeyConfig config;
  return {config.wrapLabel, config.wrapAlias, config.deviceAlias};
}

void forgetKeyringItem() {
  platform::securekey::Cancellation never;
  platform::securekey::forgetKeyringKey(itemName(), never);
}

std::string errorOf(QCoro::Task<QByteArray> task) {
  try {
    testsupport::waitFor(std::move(task));
  } catch (const std::exception &e) {
    return e.what();
  }
  return "no error";
}

class KeyringTest : public testsupport::SharedKeyringTest<> {
public:
  void setUpWithKeyring() override {
    SecureKeyStore::resetForTesting();
    tallowmark::fill::VaultStore::resetForTesting();
    ASSERT_TRUE(tmp.isValid());
    dir = tmp.filePath("identity");
    QDir().mkpath(dir + "/keys");
  }

  // Every secret file of the folder is wrapped and hides its secret; each opens to it.
  void expectWrapped(const FolderSecrets &s) {
    const QList<QPair<QString, QByteArray>> files = {{KeyVault::wrappedPath(dir, "primary"), s.primary},
                                                     {KeyVault::wrappedPath(dir, "recovery"), s.recovery},
                                                     {KeyVault::wrappedPath(dir, "encrypt"), s.encrypt},
                                                     {vaultKeyPath(dir), s.vaultKey}};
    for (const auto &[path, secret] : files) {
      const QByteArray bytes = readAll(path);
      ASSERT_FALSE(bytes.isEmpty()) << path.toStdString();
      EXPECT_EQ(bytes.at(0), '\1') << path.toStdString();
      EXPECT_FALSE(bytes.contains(secret)) << path.toStdString() << " holds its secret in the clear";
      EXPECT_FALSE(bytes.contains(secret.left(16))) << path.toStdString();
    }
    EXPECT_EQ(testsupport::waitFor(KeyVault::primary(dir)), s.primary);
    EXPECT_EQ(testsupport::waitFor(KeyVault::encrypt(dir)), s.encrypt);
    const ExportedKeys exported = testsupport::waitFor(KeyVault::exportAll(dir));
    ASSERT_EQ(exported.size(), 3);
    EXPECT_EQ(exported[1].second, s.recovery);
    EXPECT_EQ(testsupport::waitFor(tallowmark::fill::VaultKeyWrap::unwrap(readAll(vaultKeyPath(dir)))),
              s.vaultKey);
  }

  QTemporaryDir tmp;
  QString dir;
};

TEST_F(KeyringTest, KeysAndTheVaultKeyAreWrappedAndReadBack) {
  ASSERT_TRUE(testsupport::waitFor(SecureKeyStore::isAvailable()));
  const FolderSecrets s = freshSecrets();
  RawKeys keys;
  keys.primary = s.primary;
  keys.recovery = s.recovery;
  keys.encrypt = s.encrypt;
  testsupport::waitFor(KeyVault::importRaw(dir, keys));
  writeAll(vaultKeyPath(dir), testsupport::waitFor(tallowmark::fill::VaultKeyWrap::wrap(s.vaultKey)));
  expectWrapped(s);

  // A rotation's staged and previous keys go the same way.
  RotationKeys next;
  next.primary = randomSecret(64);
  next.encrypt = randomSecret(32);
  testsupport::waitFor(KeyVault::stageRotation(dir, next));
  EXPECT_EQ(readAll(KeyVault::wrappedPath(dir, "primary.next")).at(0), '\1');
  EXPECT_EQ(readAll(KeyVault::wrappedPath(dir, "encrypt.next")).at(0), '\1');
  EXPECT_EQ(testsupport::waitFor(keyfiles::wrapPlainSecrets(dir)), 0) << "nothing left in the clear";
}

TEST_F(KeyringTest, KeysWrittenInTheClearAreWrappedOnceAndStayReadable) {
  const FolderSecrets s = freshSecrets();
  writePlainFolder(dir, s);
  EXPECT_EQ(testsupport::waitFor(keyfiles::wrapPlainSecrets(dir)), 4);
  expectWrapped(s);
  const QByteArray before = readAll(KeyVault::wrappedPath(dir, "primary"));
  EXPECT_EQ(testsupport::waitFor(keyfiles::wrapPlainSecrets(dir)), 0);
  EXPECT_EQ(readAll(KeyVault::wrappedPath(dir, "primary")), before);
  EXPECT_TRUE(QDir(dir + "/keys").entryList({"*.tmp"}).isEmpty());
}

// The wrap of a folder, killed at random moments: each file holds its whole secret, in the clear
// or wrapped, and the next start wraps what is left.
TEST_F(KeyringTest, WrapKilledAtRandomMomentsLosesNoKey) {
  QRandomGenerator random(20261217);
  qint64 wholeRunMs = 0;
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const QString folder = tmp.filePath(QStringLiteral("round-%1").arg(round));
    dir = folder;
    const FolderSecrets s = freshSecrets();
    writePlainFolder(dir, s);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(testpaths::path(TM_CRASHWRITER), {"keyring", dir});
    ASSERT_TRUE(child.waitForReadyRead(30000));
    ASSERT_EQ(child.readLine().trimmed(), "ready");
    QElapsedTimer clock;
    clock.start();
    if (round == 0) {
      // The first round runs to its end and measures how long a whole wrap takes.
      ASSERT_TRUE(child.waitForFinished(60000));
      wholeRunMs = std::max<qint64>(clock.elapsed(), 2);
      EXPECT_EQ(child.readAll().trimmed(), "wrapped 4");
    } else {
      QThread::usleep(random.bounded(quint64(wholeRunMs * 1000)));
      child.kill();
      child.waitForFinished(10000);
    }
    for (const auto &[name, secret] : {std::pair{"primary", s.primary}, std::pair{"recovery", s.recovery},
                                       std::pair{"encrypt", s.encrypt}}) {
      const QByteArray blob = readAll(KeyVault::wrappedPath(dir, name));
      ASSERT_FALSE(blob.isEmpty()) << name;
      ASSERT_TRUE(blob.at(0) == '\0' || blob.at(0) == '\1') << name;
      if (blob.at(0) == '\0') {
        EXPECT_EQ(blob.mid(1), secret) << name;
      }
    }
    EXPECT_EQ(testsupport::waitFor(KeyVault::primary(dir)), s.primary);
    EXPECT_EQ(testsupport::waitFor(tallowmark::fill::VaultKeyWrap::unwrap(readAll(vaultKeyPath(dir)))),
              s.vaultKey);
    testsupport::waitFor(keyfiles::wrapPlainSecrets(dir));
    expectWrapped(s);
  }
}

TEST_F(KeyringTest, KeyringItemGoneIsToldInWordsNotAsDamage) {
  const FolderSecrets s = freshSecrets();
  writePlainFolder(dir, s);
  testsupport::waitFor(keyfiles::wrapPlainSecrets(dir));
  writeAll(dir + "/fill/vault.bin", QByteArray("sealed logins"));
  forgetKeyringItem();

  const std::string words = SecureKeyMissing::text.toStdString();
  EXPECT_EQ(errorOf(KeyVault::primary(dir)), words);
  EXPECT_EQ(errorOf(tallowmark::fill::VaultKeyWrap::unwrap(readAll(vaultKeyPath(dir)))), words);
  tallowmark::fill::VaultStore &vault = tallowmark::fill::VaultStore::forDir(dir);
  EXPECT_THROW(testsupport::waitFor(vault.load()), SecureKeyMissing);
  EXPECT_TRUE(vault.keyringKeyMissing());
  EXPECT_FALSE(vault.loaded());

  // The start's wrap says so too, and wraps nothing under a new key beside the lost one.
  const QByteArray plainPrevious = QByteArray(1, '\0') + "previous encryption secret";
  writeAll(KeyVault::wrappedPath(dir, "encrypt.prev"), plainPrevious);
  EXPECT_THROW(testsupport::waitFor(keyfiles::wrapPlainSecrets(dir)), SecureKeyMissing);
  EXPECT_EQ(readAll(KeyVault::wrappedPath(dir, "encrypt.prev")), plainPrevious);

  // A new key made for new secrets does not open the old ones either, and the old files stay.
  const QByteArray before = readAll(KeyVault::wrappedPath(dir, "primary"));
  const QByteArray other = testsupport::waitFor(SecureKeyStore::wrap("another secret"));
  EXPECT_EQ(testsupport::waitFor(SecureKeyStore::unwrap(other)), "another secret");
  EXPECT_EQ(errorOf(KeyVault::primary(dir)), words);
  EXPECT_EQ(readAll(KeyVault::wrappedPath(dir, "primary")), before);
}

// What the keyring said is one state for every key user: a removed item reads as missing, a
// locked keyring whose prompt the user cancels as locked, and after that cancel no key user asks
// again until the user tries again, which asks once.
TEST_F(KeyringTest, MissingAndLockedAreToldAndACancelledPromptIsNotRepeated) {
  const FolderSecrets s = freshSecrets();
  writePlainFolder(dir, s);
  testsupport::waitFor(keyfiles::wrapPlainSecrets(dir));
  KeyringStatus &status = KeyringStatus::instance();
  EXPECT_EQ(testsupport::waitFor(KeyVault::primary(dir)), s.primary);
  EXPECT_EQ(status.state(), KeyringState::usable);
  int changes = 0;
  QObject::connect(&status, &KeyringStatus::changed, [&changes] { ++changes; });

  forgetKeyringItem();
  // As a key user that finds nothing in memory: the wrapped file's payload, opened by the keyring.
  const QByteArray primaryFile = readAll(KeyVault::wrappedPath(dir, "primary"));
  ASSERT_EQ(primaryFile.left(1), QByteArray(1, '\1'));
  EXPECT_EQ(errorOf(SecureKeyStore::unwrap(primaryFile.mid(1))), SecureKeyMissing::text.toStdString());
  EXPECT_EQ(status.state(), KeyringState::missing);
  EXPECT_FALSE(status.holding());
  EXPECT_EQ(KeyringStatus::text(status.state()), SecureKeyMissing::text);
  EXPECT_EQ(changes, 1);
  // A key made anew opens what it wrapped: usable again.
  const QByteArray wrapped = testsupport::waitFor(SecureKeyStore::wrap("new secret"));
  EXPECT_EQ(testsupport::waitFor(SecureKeyStore::unwrap(wrapped)), "new secret");
  EXPECT_EQ(status.state(), KeyringState::usable);

  // This desktop has no one to answer the unlock prompt: it ends as the user's cancel does.
  ASSERT_TRUE(testsupport::KeyringSession::lockDefaultCollection());
  QHash<QString, int> &uses = testsupport::KeyringSession::uses();
  uses.clear();
  changes = 0;
  EXPECT_THROW(testsupport::waitFor(SecureKeyStore::unwrap(wrapped)), SecureKeyAuthCancelled);
  EXPECT_EQ(status.state(), KeyringState::locked);
  EXPECT_EQ(KeyringStatus::text(status.state()), "Your keyring is locked. Unlock it and try again.");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(uses.value("unwrap"), 1);
  // Every later key user, and one waiting meanwhile, fails at once without a prompt.
  auto waiting = SecureKeyStore::unwrap(wrapped);
  EXPECT_THROW(testsupport::waitFor(SecureKeyStore::unwrap(wrapped)), SecureKeyAuthCancelled);
  EXPECT_THROW(testsupport::waitFor(std::move(waiting)), SecureKeyAuthCancelled);
  EXPECT_EQ(errorOf(SecureKeyStore::wrap("newer")),
            "PlatformException(auth_cancelled, Your keyring is locked. Unlock it and try again.)");
  EXPECT_EQ(uses.value("unwrap"), 1);
  EXPECT_EQ(uses.value("wrap"), 0);
  // The user tries again: the keyring is asked once, and the same state is not announced again.
  status.allowAsking();
  EXPECT_THROW(testsupport::waitFor(SecureKeyStore::unwrap(wrapped)), SecureKeyAuthCancelled);
  EXPECT_THROW(testsupport::waitFor(SecureKeyStore::unwrap(wrapped)), SecureKeyAuthCancelled);
  EXPECT_EQ(uses.value("unwrap"), 2);
  EXPECT_EQ(changes, 1);
}

TEST_F(KeyringTest, DamagedWrappedKeyIsNotTakenForAMissingKeyring) {
  const QByteArray wrapped = testsupport::waitFor(SecureKeyStore::wrap("secret"));
  QByteArray flipped = wrapped;
  flipped[flipped.size() - 1] = char(flipped.at(flipped.size() - 1) ^ 1);
  const std::string error = errorOf(SecureKeyStore::unwrap(flipped));
  EXPECT_NE(error, SecureKeyMissing::text.toStdString());
  EXPECT_NE(error.find("unwrap failed: wrapped_damaged"), std::string::npos) << error;
}

// No session bus at all, as outside a desktop session: keys are written and read as before,
// in the clear behind mode 0, and nothing is wrapped at start.
TEST_F(KeyringTest, WithoutASecretServiceKeysStayAsBefore) {
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("XDG_RUNTIME_DIR", tmp.filePath("no-runtime").toUtf8());
  EXPECT_FALSE(testsupport::waitFor(SecureKeyStore::isAvailable()));
  RawKeys keys;
  keys.primary = QByteArray("primary secret");
  testsupport::waitFor(KeyVault::importRaw(dir, keys));
  EXPECT_EQ(readAll(KeyVault::wrappedPath(dir, "primary")), QByteArray(1, '\0') + "primary secret");
  const QByteArray vaultKey = testsupport::waitFor(tallowmark::fill::VaultKeyWrap::wrap("vault key"));
  EXPECT_EQ(vaultKey, QByteArray(1, '\0') + "vault key");
  writeAll(vaultKeyPath(dir), vaultKey);
  EXPECT_EQ(testsupport::waitFor(keyfiles::wrapPlainSecrets(dir)), 0);
  EXPECT_EQ(readAll(vaultKeyPath(dir)), vaultKey);
  EXPECT_EQ(testsupport::waitFor(KeyVault::primary(dir)), "primary secret");
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
  qputenv("XDG_RUNTIME_DIR", runtime);
}

TEST_F(KeyringTest, BackupFormOfAKeyFileHoldsItsSecretInTheClear) {
  const QByteArray wrapped = QByteArray(1, '\1') + testsupport::waitFor(SecureKeyStore::wrap("vault key"));
  EXPECT_EQ(testsupport::waitFor(keyfiles::portableForm(wrapped)), QByteArray(1, '\0') + "vault key");
  const QByteArray plain = QByteArray(1, '\0') + "vault key";
  EXPECT_EQ(testsupport::waitFor(keyfiles::portableForm(plain)), plain);
}

} // namespace
