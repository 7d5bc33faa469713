// An identity that has chatted through the network is backed up, its installation wiped and the
// backup restored into a fresh one: the same VLAD, the old chat, and it still sends and receives.
// Real processes on loopback: the headless peer as bootstrap and two processes of the messaging
// driver (the application library). Every wait is bounded; the processes stop when the test
// ends or by their own time limit.
#include "BuildPaths.h"
#include "MessagingTransportTestDrivers.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace tmtest;

namespace {

const QString kDriver = testpaths::path(TM_MSGDRIVER_PATH);
const QString kPeer = testpaths::path(TM_PEER_PATH);
const QString kCoreDir = testpaths::path(TM_CORE_DIR);
const QString kPassphrase = QStringLiteral("correct horse battery staple");

// Drains the mailbox until that body is in the thread with the peer or the time is up.
bool receive(DriverProcess &d, const QString &peer, const QString &body, int timeoutMs = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeoutMs) {
    d.ok(QStringLiteral("refresh"));
    for (const auto &m : d.json(QStringLiteral("thread ") + peer))
      if (!m[QStringLiteral("mine")].toBool() && m[QStringLiteral("body")].toString() == body)
        return m[QStringLiteral("verified")].toBool();
    QThread::msleep(200);
  }
  return false;
}

QStringList bodies(DriverProcess &d, const QString &peer) {
  QStringList out;
  for (const auto &m : d.json(QStringLiteral("thread ") + peer))
    out.append(m[QStringLiteral("body")].toString());
  return out;
}

TEST(BackupRoundTripE2E, RestoredIdentityKeepsItsVladItsChatAndTheNetwork) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  HeadlessPeer peer(kPeer, tmp.filePath(QStringLiteral("peer")));
  const QString bootstrap = peer.start(180);
  ASSERT_FALSE(bootstrap.isEmpty()) << peer.log().toStdString();

  const QString homeA = tmp.filePath(QStringLiteral("a"));
  DriverProcess a(kDriver, homeA, kCoreDir, {QStringLiteral("--limit=150")});
  DriverProcess b(kDriver, tmp.filePath(QStringLiteral("b")), kCoreDir, {QStringLiteral("--limit=150")});
  auto bringUp = [&](DriverProcess &d, const QString &command) -> QStringList {
    const auto answer = d.ok(command, 60000);
    EXPECT_TRUE(answer) << command.toStdString() << ": " << d.lastError().toStdString() << d.log().toStdString();
    if (!answer)
      return {};
    EXPECT_TRUE(d.ok(QStringLiteral("set defaultPeer ") + bootstrap));
    EXPECT_TRUE(d.ok(QStringLiteral("publish"), 20000)) << d.lastError().toStdString();
    return answer->split(QLatin1Char(' '));
  };
  a.start();
  b.start();
  const QStringList initA = bringUp(a, QStringLiteral("init"));
  const QStringList initB = bringUp(b, QStringLiteral("init"));
  ASSERT_EQ(initA.size(), 2);
  ASSERT_EQ(initB.size(), 2);
  const QString idA = initA.at(0), vladA = initA.at(1), vladB = initB.at(1);

  // A chat both ways before the backup.
  ASSERT_TRUE(a.ok(QStringLiteral("add ") + vladB)) << a.lastError().toStdString();
  ASSERT_TRUE(b.ok(QStringLiteral("add ") + vladA)) << b.lastError().toStdString();
  ASSERT_TRUE(a.ok(QStringLiteral("send ") + vladB + QStringLiteral(" before the backup")));
  ASSERT_TRUE(receive(b, vladA, QStringLiteral("before the backup")));
  ASSERT_TRUE(b.ok(QStringLiteral("send ") + vladA + QStringLiteral(" noted")));
  ASSERT_TRUE(receive(a, vladB, QStringLiteral("noted")));

  // The backup leaves the installation; the installation goes.
  const auto made = a.ok(QStringLiteral("backup ") + kPassphrase, 30000);
  ASSERT_TRUE(made) << a.lastError().toStdString();
  const QString saved = tmp.filePath(QStringLiteral("saved.tmbackup"));
  ASSERT_TRUE(QFile::copy(*made, saved)) << made->toStdString();
  a.stop();
  ASSERT_TRUE(QDir(homeA).removeRecursively());
  ASSERT_FALSE(QFileInfo::exists(homeA));

  // A fresh installation: a wrong passphrase restores nothing, the right one the identity.
  a.start();
  EXPECT_EQ(a.call(QStringLiteral("restore ") + saved + QStringLiteral(" wrong passphrase"), 30000),
            QStringLiteral("err Incorrect passphrase or corrupt backup."));
  const QStringList restored = bringUp(a, QStringLiteral("restore ") + saved + QLatin1Char(' ') + kPassphrase);
  ASSERT_EQ(restored.size(), 2);
  EXPECT_EQ(restored.at(0), idA);
  EXPECT_EQ(restored.at(1), vladA) << "the same address";
  EXPECT_EQ(bodies(a, vladB), (QStringList{QStringLiteral("before the backup"), QStringLiteral("noted")}));

  // The network still knows it: B's message reaches the restored identity, its answer B.
  ASSERT_TRUE(b.ok(QStringLiteral("send ") + vladA + QStringLiteral(" after the restore")))
      << b.lastError().toStdString();
  EXPECT_TRUE(receive(a, vladB, QStringLiteral("after the restore"))) << a.log().toStdString();
  ASSERT_TRUE(a.ok(QStringLiteral("send ") + vladB + QStringLiteral(" back again")))
      << a.lastError().toStdString();
  EXPECT_TRUE(receive(b, vladA, QStringLiteral("back again"))) << b.log().toStdString();
  EXPECT_EQ(bodies(a, vladB).size(), 4);

  a.stop();
  b.stop();
  peer.stop();
}

} // namespace
