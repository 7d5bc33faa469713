// A restore killed at every step of its write phase and at random moments of it: at the next
// start the identity's folder is the old one or the restored one, complete, and the program's
// start-up (identities, settings, chats, keys) goes through.
#include "backup/BackupService.h"
#include "backup/RestoreFolder.h"

#include "BackupTestSupport.h"
#include "BuildPaths.h"
#include "FileTestSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

using namespace tallowmark;
using backuptest::Installation;
using backuptest::tree;

namespace {

const QString kPass = QStringLiteral("crash passphrase");

void writeTree(const QString &root, const QMap<QString, QByteArray> &files) {
  restorefolder::removeTree(root);
  for (auto it = files.begin(); it != files.end(); ++it)
    testsupport::writeAll(root + "/" + it.key(), it.value());
  QFile::setPermissions(root + "/keys",
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The driver's next line, waiting for it to be complete.
QByteArray nextLine(QProcess &p) {
  QElapsedTimer t;
  t.start();
  while (!p.canReadLine() && t.elapsed() < 30000)
    p.waitForReadyRead(100);
  return p.readLine().trimmed();
}

} // namespace

TEST(RestoreCrashTest, KilledRestoreLeavesTheOldFolderOrTheNewOne) {
  Installation inst;
  const IdentityRecord me = inst.addIdentity(QStringLiteral("me"));
  const QString dir = inst.dirOf(me.id);
  for (int i = 0; i < 6; ++i)
    platform::writeFileAtomically(dir + QStringLiteral("/plog/entry-%1").arg(i + 1),
                                  QByteArray(4096, char('a' + i)));
  const QMap<QString, QByteArray> restored = tree(dir);
  const QString backup = inst.appData() + "/../crash.tmbackup";
  QFile::rename(testsupport::waitFor(BackupService::instance().createBackup(kPass)), backup);

  // The live identity since the backup: other keys, other files.
  ambrel::RawKeys newer;
  newer.primary = testsupport::FakeCore::secretOf("primary", 7);
  newer.encrypt = testsupport::FakeCore::secretOf("encrypt", 7);
  testsupport::waitFor(ambrel::KeyVault::importRaw(dir, newer));
  platform::writeFileAtomically(dir + "/core-log", *newer.primary);
  platform::writeFileAtomically(dir + "/only-in-the-old-folder", "old");
  QFile::remove(dir + "/plog/entry-3");
  const QMap<QString, QByteArray> old = tree(dir);
  const QMap<QString, QByteArray> prefs = tree(inst.prefsDir());
  const QString list = inst.appData() + "/identities.json";
  const QByteArray listBytes = testsupport::readAll(list);
  IdentityController::instance().resetForTesting();

  QRandomGenerator random(20261216);
  int sawOld = 0, sawNew = 0;
  const int rounds = 60;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    writeTree(dir, old);
    restorefolder::removeTree(inst.prefsDir());
    for (auto it = prefs.begin(); it != prefs.end(); ++it)
      testsupport::writeAll(inst.prefsDir() + "/" + it.key(), it.value());
    testsupport::writeAll(list, listBytes);

    // Even rounds die at a step (1, 2, …, past the last); odd ones at a random moment.
    const int killAt = round % 2 == 0 ? round / 2 + 1 : 0;
    QProcess driver;
    driver.start(testpaths::path(TM_RESTORE_CRASH_DRIVER),
                 {"restore", inst.appData(), inst.prefsDir(), backup, kPass, QString::number(killAt)});
    ASSERT_EQ(nextLine(driver), "ready") << driver.readAllStandardError().toStdString();
    if (killAt == 0) {
      ASSERT_EQ(nextLine(driver), "writing");
      QThread::usleep(random.bounded(0, 20000));
      driver.kill();
    }
    ASSERT_TRUE(driver.waitForFinished(30000));

    // The next start.
    inst.reopen();
    BackupService::recoverInterruptedRestores(IdentityController::instance().identitiesDir());
    const auto now = tree(dir);
    const bool isOld = now == old, isNew = now == restored;
    EXPECT_TRUE(isOld || isNew) << "files: " << QStringList(now.keys()).join(", ").toStdString();
    sawOld += isOld;
    sawNew += isNew;
    EXPECT_FALSE(QFileInfo::exists(restorefolder::asidePath(dir)));
    EXPECT_FALSE(QFileInfo::exists(restorefolder::stagingPath(dir)));
    ASSERT_EQ(IdentityController::instance().identities().size(), 1);
    EXPECT_EQ(IdentityController::instance().activeId(), me.id);
    const QByteArray primary = testsupport::waitFor(ambrel::KeyVault::primary(dir));
    EXPECT_EQ(primary, isNew ? testsupport::FakeCore::secretOf("primary", 0) : *newer.primary);
    IdentityController::instance().resetForTesting();
  }
  // Both outcomes were reached, so the kills fell on both sides of the swap.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}
