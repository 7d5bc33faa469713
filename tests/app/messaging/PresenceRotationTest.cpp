// Key rotations on loopback: the headless peer as bootstrap and two processes of the messaging
// driver. A contact that reads the rotated log must still see its owner online, and what it
// sealed to any key the owner held within the mailbox lifetime must still reach the owner.
#include "BuildPaths.h"
#include "MessagingTransportTestDrivers.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tmtest;

namespace {

const QString kDriver = testpaths::path(TM_MSGDRIVER_PATH);
const QString kPeer = testpaths::path(TM_PEER_PATH);
const QString kCoreDir = testpaths::path(TM_CORE_DIR);

// "<a> <b> ..." of an ok answer as numbers.
QList<qint64> numbers(const std::optional<QString> &answer) {
  QList<qint64> out;
  if (answer)
    for (const QString &w : answer->split(QLatin1Char(' '), Qt::SkipEmptyParts))
      out << w.toLongLong();
  return out;
}

// The headless peer and two drivers on it, "a" the owner and "b" its contact, each with a
// published identity.
class PresenceRotationTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    const QString bootstrap = peer.start(120);
    ASSERT_FALSE(bootstrap.isEmpty()) << peer.log().toStdString();
    for (DriverProcess *d : {&a, &b}) {
      d->start();
      const auto init = d->ok(QStringLiteral("init"));
      ASSERT_TRUE(init) << d->lastError().toStdString() << d->log().toStdString();
      (d == &a ? vladA : vladB) = init->section(QLatin1Char(' '), 1, 1).toLower();
      ASSERT_TRUE(d->ok(QStringLiteral("set defaultPeer ") + bootstrap));
      // Connecting announces the presence; publishing puts the identity record.
      ASSERT_TRUE(d->ok(QStringLiteral("publish"), 20000)) << d->lastError().toStdString();
    }
  }

  QTemporaryDir tmp;
  HeadlessPeer peer{kPeer, tmp.filePath(QStringLiteral("peer"))};
  DriverProcess a{kDriver, tmp.filePath(QStringLiteral("a")), kCoreDir, {QStringLiteral("--limit=120")}};
  DriverProcess b{kDriver, tmp.filePath(QStringLiteral("b")), kCoreDir, {QStringLiteral("--limit=120")}};
  QString vladA, vladB;

  // The contact seals bodies[i] to the owner's key after its i-th rotation, reading each rotated
  // log first (a lookup may meet the older record for a moment).
  void sealOneToEachKey(const QStringList &bodies) {
    for (int seq = 0; seq < bodies.size(); ++seq) {
      if (seq > 0) {
        ASSERT_EQ(a.ok(QStringLiteral("rotate"), 40000), QStringLiteral("1")) << a.lastError().toStdString();
        qint64 head = -1;
        QElapsedTimer waited;
        waited.start();
        while (head < seq && waited.elapsed() < 30000)
          head = numbers(b.ok(QStringLiteral("resolve ") + vladA)).value(2, -1);
        ASSERT_EQ(head, seq) << b.lastError().toStdString();
      }
      ASSERT_TRUE(b.ok(QStringLiteral("send ") + vladA + QLatin1Char(' ') + bodies[seq]))
          << b.lastError().toStdString();
    }
  }

  // The owner's drains open every one of them.
  void expectAllOpened(const QStringList &bodies) {
    QStringList received;
    for (int round = 0; round < 20 && received.size() < bodies.size(); ++round) {
      ASSERT_TRUE(a.ok(QStringLiteral("refresh"))) << a.lastError().toStdString();
      received.clear();
      for (const auto &v : a.json(QStringLiteral("thread ") + vladB)) {
        const QJsonObject m = v.toObject();
        if (!m[QStringLiteral("mine")].toBool())
          received << m[QStringLiteral("body")].toString();
      }
    }
    received.sort();
    QStringList expected = bodies;
    expected.sort();
    EXPECT_EQ(received.join(QStringLiteral(", ")).toStdString(),
              expected.join(QStringLiteral(", ")).toStdString())
        << a.log().toStdString();
  }
};

TEST_F(PresenceRotationTest, AReaderSeesTheIdentityOnlineAndVerifiedRightAfterItsRotation) {
  const QList<qint64> before = numbers(b.ok(QStringLiteral("resolve ") + vladA));
  ASSERT_EQ(before.size(), 3) << b.lastError().toStdString();
  ASSERT_EQ(before[1], 1) << "verified";
  ASSERT_EQ(numbers(b.ok(QStringLiteral("presence ") + vladA)).value(0), 1) << b.lastError().toStdString();

  ASSERT_EQ(a.ok(QStringLiteral("rotate"), 40000), QStringLiteral("1")) << a.lastError().toStdString();

  // Once the reader has the rotated log (the lookup may meet the old record first for a moment),
  // and long before the core's next renewal or a reconnect.
  QList<qint64> after;
  QElapsedTimer waited;
  waited.start();
  do {
    after = numbers(b.ok(QStringLiteral("resolve ") + vladA));
    ASSERT_EQ(after.size(), 3) << b.lastError().toStdString();
  } while (after[2] <= before[2] && waited.elapsed() < 30000);
  EXPECT_EQ(after[0], 1) << "found";
  EXPECT_EQ(after[1], 1) << "verified";
  ASSERT_GT(after[2], before[2]) << "the reader has the rotated log";
  const QList<qint64> presence = numbers(b.ok(QStringLiteral("presence ") + vladA));
  EXPECT_EQ(presence.value(0), 1) << "online under the new key: " << b.log().toStdString();
}

// Two rotations in a row; the contact seals one message to each of the three keys, reading the
// rotated log before each later one. The owner's drain after the second rotation opens them all.
TEST_F(PresenceRotationTest, MessagesSealedToEachKeyHeldWithinTheLifetimeAreAllDelivered) {
  ASSERT_TRUE(b.ok(QStringLiteral("add ") + vladA, 20000)) << b.lastError().toStdString();
  const QStringList bodies{QStringLiteral("to the first key"), QStringLiteral("to the second key"),
                           QStringLiteral("to the third key")};
  sealOneToEachKey(bodies);
  if (HasFatalFailure())
    return;
  expectAllOpened(bodies);
}

// Ten rotations within one second (the owner's clock stands still): the contact seals one
// message to each key the owner held, reading each rotated log first, and the owner's drain after
// the last rotation opens them all.
TEST_F(PresenceRotationTest, MessagesSealedToKeysRetiredWithinOneSecondAreAllOpened) {
  ASSERT_TRUE(a.ok(QStringLiteral("freezeclock")));
  ASSERT_TRUE(b.ok(QStringLiteral("add ") + vladA, 20000)) << b.lastError().toStdString();
  QStringList bodies;
  for (int seq = 0; seq <= 10; ++seq)
    bodies << QStringLiteral("to key %1").arg(seq);
  sealOneToEachKey(bodies);
  if (HasFatalFailure())
    return;
  expectAllOpened(bodies);
}

} // namespace
