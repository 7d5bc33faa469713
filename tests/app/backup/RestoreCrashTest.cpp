// A restore killed after every step of its write phase and at random moments of it, 100 kills:
// at the next start the installation is wholly the old one or wholly the restored one (the
// identity's folder with its keys, the list of identities, the settings and the chats, byte for
// byte), no temporary is left, the program's start-up reads it, and the user is told which:
// that it did not start, that it was undone, or what the restore changed.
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
constexpr int kKills = 100;

// Everything a restore replaces.
struct State {
  QMap<QString, QByteArray> folder;
  QByteArray list, settings, chats;
  bool operator==(const State &) const = default;
};

void writeTree(const QString &root, const QMap<QString, QByteArray> &files) {
  restorefolder::removeTree(root);
  for (auto it = files.begin(); it != files.end(); ++it)
    testsupport::writeAll(root + "/" + it.key(), it.value());
  if (files.contains("keys/primary.mk.wrapped"))
    QFile::setPermissions(root + "/keys",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Files a restore writes only for a while: none may outlive the settlement.
QStringList leftovers(const QString &root) {
  QStringList out;
  const QMap<QString, QByteArray> files = tree(root);
  for (auto it = files.begin(); it != files.end(); ++it) {
    const QString &path = it.key();
    if (path.contains(".restore-") || path.endsWith(".tmp") || path.endsWith(".tmp/") ||
        path.contains("restore.journal"))
      out.append(path);
  }
  return out;
}

// The driver's next line, waiting for it to be complete.
QByteArray nextLine(QProcess &p) {
  QElapsedTimer t;
  t.start();
  while (!p.canReadLine() && t.elapsed() < 30000)
    p.waitForReadyRead(100);
  return p.readLine().trimmed();
}

class RestoreCrashTest : public ::testing::Test {
protected:
  void SetUp() override {
    me = inst.addIdentity(QStringLiteral("me"));
    other = inst.addIdentity(QStringLiteral("other"), 5);
    testsupport::waitFor(IdentityController::instance().setActive(me.id));
    dir = inst.dirOf(me.id);
    for (int i = 0; i < 6; ++i)
      platform::writeFileAtomically(dir + QStringLiteral("/plog/entry-%1").arg(i + 1),
                                    QByteArray(4096, char('a' + i)));
    chat(me.id, "aa01", "mine in the backup");
    chat(other.id, "bb01", "other's, kept either way");
    SettingsController::instance().mutate(
        [](SettingsController &s) { s.displayName = QStringLiteral("Then"); });
    ASSERT_TRUE(MessagingStore::instance().flush());
    backup = inst.appData() + "/../crash.tmbackup";
    QFile::rename(testsupport::waitFor(BackupService::instance().createBackup(kPass)), backup);

    // The live installation since the backup: other keys, files, name, settings and chats.
    ambrel::RawKeys newer;
    newer.primary = testsupport::FakeCore::secretOf("primary", 7);
    newer.encrypt = testsupport::FakeCore::secretOf("encrypt", 7);
    testsupport::waitFor(ambrel::KeyVault::importRaw(dir, newer));
    platform::writeFileAtomically(dir + "/core-log", *newer.primary);
    platform::writeFileAtomically(dir + "/only-in-the-old-folder", "old");
    QFile::remove(dir + "/plog/entry-3");
    IdentityChanges renamed;
    renamed.nickname = QStringLiteral("me, renamed since");
    testsupport::waitFor(IdentityController::instance().updateIdentity(me.id, renamed));
    SettingsController::instance().mutate(
        [](SettingsController &s) { s.displayName = QStringLiteral("Now"); });
    // A PIN set since: the restore takes it away, and says so.
    ASSERT_FALSE(
        testsupport::waitFor(SettingsController::instance().setPin(QStringLiteral("2468"))).has_value());
    chat(me.id, "aa01", "mine since");
    ASSERT_TRUE(MessagingStore::instance().flush());
    old = now();
    oldPrefs = tree(inst.prefsDir());
    oldList = testsupport::readAll(listPath());
    IdentityController::instance().resetForTesting();
  }

  static void chat(const QString &owner, const QString &peer, const QString &body) {
    Contact c;
    c.ownerId = owner;
    c.vladHex = peer;
    testsupport::waitFor(MessagingStore::instance().addOrUpdateContact(c));
    MessageRecord m;
    m.ownerId = owner;
    m.peerVladHex = peer;
    m.body = body;
    m.time = LocalTime::parse("2026-12-01T10:00:00.000").value();
    testsupport::waitFor(MessagingStore::instance().addMessage(m));
  }

  QString listPath() const { return inst.appData() + "/identities.json"; }
  State now() const {
    return {
        tree(dir), testsupport::readAll(listPath()),
        testsupport::readAll(platform::Preferences::instance().filePathOf(SettingsController::kStorageKey)),
        testsupport::readAll(platform::Preferences::instance().filePathOf(MessagingStore::kStorageKey))};
  }

  // The installation as it was before the restore, written again.
  void putBackTheOld() {
    writeTree(dir, old.folder);
    restorefolder::removeTree(inst.prefsDir());
    for (auto it = oldPrefs.begin(); it != oldPrefs.end(); ++it)
      testsupport::writeAll(inst.prefsDir() + "/" + it.key(), it.value());
    testsupport::writeAll(listPath(), oldList);
    for (const QString &left : leftovers(inst.appData()))
      restorefolder::removeTree(inst.appData() + "/" + left);
  }

  // One run of the driver; killAt: the step it dies after (0: none); killAfterUs: a moment
  // after the write phase began to kill it at instead. The driver's last line; writingUs: how
  // long it ran from the start of the write phase.
  QByteArray runDriver(int killAt, std::optional<int> killAfterUs = std::nullopt,
                       qint64 *writingUs = nullptr) {
    QProcess driver;
    driver.start(testpaths::path(TM_RESTORE_CRASH_DRIVER),
                 {"restore", inst.appData(), inst.prefsDir(), backup, kPass, QString::number(killAt)});
    const QByteArray ready = nextLine(driver);
    EXPECT_EQ(ready, "ready") << driver.readAllStandardError().toStdString();
    QByteArray last = nextLine(driver);
    EXPECT_EQ(last, "writing");
    QElapsedTimer writing;
    writing.start();
    if (killAfterUs) {
      QThread::usleep(static_cast<unsigned long>(*killAfterUs));
      driver.kill();
    }
    EXPECT_TRUE(driver.waitForFinished(30000));
    if (writingUs)
      *writingUs = writing.nsecsElapsed() / 1000;
    while (driver.canReadLine())
      last = driver.readLine().trimmed();
    return last;
  }

  // The next start: settled, then read as the program reads it.
  std::optional<RestoreNotice> nextStart() {
    std::optional<RestoreNotice> notice;
    inst.reopen([&notice] { notice = BackupService::settleInterruptedRestore(); });
    return notice;
  }

  Installation inst;
  IdentityRecord me, other;
  QString dir, backup;
  State old;
  QMap<QString, QByteArray> oldPrefs;
  QByteArray oldList;
};

} // namespace

TEST_F(RestoreCrashTest, KilledRestoreLeavesTheWholeOldInstallationOrTheWholeNewOne) {
  // The restore that lives: the new state, how many steps it takes and how long.
  qint64 writingUs = 0;
  const QByteArray done = runDriver(0, std::nullopt, &writingUs);
  ASSERT_TRUE(done.startsWith("steps ")) << done.toStdString();
  const int steps = done.mid(6).toInt();
  ASSERT_GT(steps, 20);
  EXPECT_FALSE(nextStart());
  const State restored = now();
  ASSERT_NE(restored.folder, old.folder);
  ASSERT_NE(restored.list, old.list);
  ASSERT_NE(restored.settings, old.settings);
  ASSERT_NE(restored.chats, old.chats);

  QRandomGenerator random(20261217);
  int sawOld = 0, sawNew = 0, toldRestored = 0, sawNotStarted = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(kill);
    putBackTheOld();
    IdentityController::instance().resetForTesting();
    // First after each step, then at random moments of the write phase.
    if (kill < steps)
      runDriver(kill + 1);
    else
      runDriver(0, static_cast<int>(random.bounded(writingUs)));

    const std::optional<RestoreNotice> notice = nextStart();
    const State after = now();
    const bool isOld = after == old, isNew = after == restored;
    ASSERT_TRUE(isOld || isNew) << "folder: " << QStringList(after.folder.keys()).join(", ").toStdString()
                                << (after.list == old.list        ? " list: old"
                                    : after.list == restored.list ? " list: new"
                                                                  : " list: ?")
                                << (after.settings == old.settings ? " settings: old" : " settings: new or ?")
                                << (after.chats == old.chats ? " chats: old" : " chats: new or ?");
    sawOld += isOld;
    sawNew += isNew;
    EXPECT_EQ(leftovers(inst.appData()), QStringList());
    EXPECT_EQ(leftovers(inst.prefsDir()), QStringList());
    // A kill before the journal changed nothing and says so; one before the commit is undone
    // and says so; one after it stands and says what the restore said, PIN and lock included.
    const QString notStarted = QStringLiteral("The restore did not start; nothing was changed.");
    if (isOld) {
      ASSERT_TRUE(notice);
      EXPECT_FALSE(notice->restored);
      if (kill == 0)
        EXPECT_EQ(notice->message, notStarted) << "killed right after it began";
      else if (kill < steps)
        EXPECT_TRUE(notice->message.startsWith("Restore failed: ")) << notice->message.toStdString();
      else
        EXPECT_TRUE(notice->message == notStarted || notice->message.startsWith("Restore failed: "))
            << notice->message.toStdString();
      sawNotStarted += notice->message == notStarted;
    } else if (notice) {
      EXPECT_TRUE(notice->restored);
      EXPECT_EQ(notice->message, "Backup restored. PIN and lock settings were restored from the backup.");
      ++toldRestored;
    }

    // What the program reads at that start.
    auto &ids = IdentityController::instance();
    ASSERT_EQ(ids.identities().size(), 2);
    EXPECT_EQ(ids.activeId(), me.id);
    EXPECT_EQ(ids.byId(me.id)->nickname, isNew ? QStringLiteral("me") : QStringLiteral("me, renamed since"));
    EXPECT_EQ(SettingsController::instance().displayName, isNew ? "Then" : "Now");
    QStringList mine;
    for (const MessageRecord &m : MessagingStore::instance().messagesWith(me.id, "aa01"))
      mine.append(m.body);
    EXPECT_EQ(mine,
              isNew ? QStringList{"mine in the backup"} : (QStringList{"mine in the backup", "mine since"}));
    EXPECT_EQ(MessagingStore::instance().messagesWith(other.id, "bb01").size(), 1);
    EXPECT_EQ(testsupport::waitFor(ambrel::KeyVault::primary(dir)),
              testsupport::FakeCore::secretOf("primary", isNew ? 0 : 7));
  }
  // The kills fell on both sides of the commit, and a restore cut short after it said so.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
  EXPECT_GT(toldRestored, 0);
  EXPECT_GT(sawNotStarted, 0);
}
