// A process saving logins one after another, killed with SIGKILL at random moments, again and
// again on the same vault: after each kill the vault opens and holds exactly the logins of the
// last save it reported or of the one after it (done but not yet reported), and no temporary
// file of a killed write is left once it has been opened.
#include "fill/VaultStore.h"

#include "BuildPaths.h"
#include "Waits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace tallowmark::fill;

namespace {

// As the writer saves: save n puts "pw-<n>" on "user-<(n - 1) % 12 + 1>".
constexpr int kSlots = 12;

QMap<QString, QString> vaultAfter(qint64 saves) {
  QMap<QString, QString> logins;
  for (qint64 n = 1; n <= saves; ++n)
    logins[QStringLiteral("user-%1").arg((n - 1) % kSlots + 1)] = QStringLiteral("pw-%1").arg(n);
  return logins;
}

QByteArray nextLine(QProcess &p) {
  QElapsedTimer t;
  t.start();
  while (!p.canReadLine() && t.elapsed() < 20000)
    p.waitForReadyRead(100);
  return p.readLine().trimmed();
}

QStringList temporaries(const QString &dir) {
  return QDir(dir + QStringLiteral("/fill")).entryList({QStringLiteral("*.tmp")}, QDir::Files);
}

} // namespace

TEST(VaultCrashTest, KilledWriterLeavesTheVaultBeforeOrAfterItsLastSave) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString dir = tmp.filePath(QStringLiteral("identity"));
  ASSERT_TRUE(QDir().mkpath(dir));

  QRandomGenerator random(20261216);
  qint64 saves = 0; // what the vault holds, as last opened
  int unreported = 0, leftTemporaries = 0;
  const int rounds = 40;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    if (round == rounds / 2) {
      // Temporaries as a kill inside a write leaves them, whether or not the kills made some.
      QFile junk(dir + QStringLiteral("/fill/vault.bin.tmp"));
      ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
      junk.write("torn");
      junk.close();
      QFile::copy(dir + QStringLiteral("/fill/vault.key.wrapped"),
                  dir + QStringLiteral("/fill/vault.key.wrapped.tmp"));
    }
    QProcess writer;
    writer.start(testpaths::path(TM_CRASHWRITER), {QStringLiteral("vault"), dir});
    ASSERT_EQ(nextLine(writer), "ready " + QByteArray::number(saves))
        << writer.readAllStandardError().toStdString();
    qint64 reported = saves;
    if (round < 4) {
      // The first rounds die within the first save (the key file and the first "vault.bin").
      QThread::usleep(random.bounded(0, 3000));
    } else {
      // The rest once a save of the round is done, however slowly a loaded machine got there,
      // then anywhere in the saves after it.
      const QByteArray first = nextLine(writer);
      ASSERT_TRUE(first.startsWith("saved ")) << first.toStdString();
      reported = first.mid(6).toLongLong();
      QThread::usleep(random.bounded(0, 40000));
    }
    writer.kill();
    ASSERT_TRUE(writer.waitForFinished(10000));
    for (const QByteArray &line : writer.readAllStandardOutput().split('\n'))
      if (line.startsWith("saved "))
        reported = line.mid(6).toLongLong();
    leftTemporaries += !temporaries(dir).isEmpty();

    VaultStore::resetForTesting();
    VaultStore &store = VaultStore::forDir(dir);
    ASSERT_NO_THROW(testsupport::waitFor(store.load()));
    QMap<QString, QString> logins;
    qint64 held = 0;
    for (const VaultEntry &e : store.entries()) {
      EXPECT_FALSE(logins.contains(e.username)) << e.username.toStdString();
      logins[e.username] = e.password;
      held = std::max(held, e.password.mid(3).toLongLong());
    }
    EXPECT_TRUE(held == reported || held == reported + 1) << "held " << held << ", reported " << reported;
    EXPECT_EQ(logins, vaultAfter(held));
    EXPECT_EQ(temporaries(dir), QStringList());
    unreported += held == reported + 1;
    saves = held;
  }
  VaultStore::resetForTesting();
  // The writer got on between the kills, so the kills fell among saves, not only before the first.
  EXPECT_GT(saves, rounds / 4);
  std::printf("%lld saves, %d kills after a save that was not reported, %d left temporaries\n",
              static_cast<long long>(saves), unreported, leftTemporaries);
}
