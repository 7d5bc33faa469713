// Loopback, real processes: the headless peer as bootstrap and processes of the messaging driver
// (the application library) for separate identities. Every wait is bounded; the processes stop
// when the test ends or by their own time limit.
#include "LoopbackDriversTest.h"

#include <QCoreApplication>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

using namespace tmtest;

namespace {

class MessagingTransportTest : public LoopbackDriversTest {
protected:
  MessagingTransportTest() : LoopbackDriversTest(300, 240) {}

  static QJsonArray thread(DriverProcess &d, const QString &peer) {
    return d.json(QStringLiteral("thread ") + peer);
  }
};

TEST_F(MessagingTransportTest, TwoIdentitiesChatThroughTheNetwork) {
  DriverProcess &a = driver(QStringLiteral("a"));
  DriverProcess &b = driver(QStringLiteral("b"));
  const QString vladA = bringUp(a);
  const QString vladB = bringUp(b);
  ASSERT_FALSE(vladA.isEmpty());
  ASSERT_FALSE(vladB.isEmpty());

  // B adds A typed in upper case between spaces; A adds B.
  ASSERT_TRUE(b.ok(QStringLiteral("add   ") + vladA.toUpper() + QStringLiteral("  ")))
      << b.lastError().toStdString();
  const auto contactsB = b.json(QStringLiteral("contacts"));
  ASSERT_EQ(contactsB.size(), 1);
  EXPECT_EQ(contactsB.at(0)[QStringLiteral("vladHex")].toString(), vladA);
  ASSERT_TRUE(a.ok(QStringLiteral("add ") + vladB)) << a.lastError().toStdString();

  // Both ways, each stored exactly once and verified.
  ASSERT_TRUE(a.ok(QStringLiteral("send ") + vladB + QStringLiteral(" hello from A")));
  EXPECT_EQ(drainUntil(b, 1), 1);
  ASSERT_TRUE(b.ok(QStringLiteral("send ") + vladA + QStringLiteral(" hello from B")));
  EXPECT_EQ(drainUntil(a, 1), 1);
  // Nothing arrives twice.
  EXPECT_EQ(drainUntil(b, 1, 1500), 0);

  const auto atB = thread(b, vladA);
  ASSERT_EQ(atB.size(), 2);
  EXPECT_EQ(atB.at(0)[QStringLiteral("body")].toString(), QStringLiteral("hello from A"));
  EXPECT_TRUE(atB.at(0)[QStringLiteral("verified")].toBool());
  EXPECT_FALSE(atB.at(0)[QStringLiteral("mine")].toBool());
  EXPECT_TRUE(atB.at(1)[QStringLiteral("mine")].toBool());
  const auto atA = thread(a, vladB);
  ASSERT_EQ(atA.size(), 2);
  EXPECT_EQ(atA.at(1)[QStringLiteral("body")].toString(), QStringLiteral("hello from B"));
  EXPECT_TRUE(atA.at(1)[QStringLiteral("verified")].toBool());

  // Read receipts: nothing while B's setting is off, A's message read once it is on.
  ASSERT_TRUE(a.ok(QStringLiteral("set readReceipts true")));
  ASSERT_TRUE(b.ok(QStringLiteral("markread ") + vladA));
  QThread::msleep(1000);
  a.ok(QStringLiteral("refresh"));
  EXPECT_FALSE(thread(a, vladB).at(0)[QStringLiteral("read")].toBool());
  ASSERT_TRUE(b.ok(QStringLiteral("set readReceipts true")));
  ASSERT_TRUE(b.ok(QStringLiteral("markread ") + vladA));
  QElapsedTimer timer;
  timer.start();
  bool read = false;
  while (!read && timer.elapsed() < 20000) {
    a.ok(QStringLiteral("refresh"));
    read = thread(a, vladB).at(0)[QStringLiteral("read")].toBool();
    if (!read)
      QThread::msleep(200);
  }
  EXPECT_TRUE(read);
  EXPECT_EQ(thread(a, vladB).size(), 2) << "a receipt is not a message";
  EXPECT_FALSE(thread(a, vladB).at(1)[QStringLiteral("read")].toBool()) << "only my own messages are marked";

  // B offline while A sends; B starts later and receives it once.
  b.stop();
  ASSERT_TRUE(a.ok(QStringLiteral("send ") + vladB + QStringLiteral(" while you were away")));
  QThread::msleep(500);
  b.start();
  ASSERT_TRUE(b.ok(QStringLiteral("init")));
  ASSERT_TRUE(b.ok(QStringLiteral("set defaultPeer ") + bootstrap));
  EXPECT_EQ(drainUntil(b, 1), 1);
  const auto later = thread(b, vladA);
  ASSERT_EQ(later.size(), 3);
  EXPECT_EQ(later.at(2)[QStringLiteral("body")].toString(), QStringLiteral("while you were away"));
  EXPECT_TRUE(later.at(2)[QStringLiteral("verified")].toBool());
}

TEST_F(MessagingTransportTest, PeersOptionAddsTheNamedIdentity) {
  DriverProcess &a = driver(QStringLiteral("a"));
  const QString vladA = bringUp(a);
  ASSERT_FALSE(vladA.isEmpty());

  // The driver keeps its settings, so the bootstrap set in a first run counts in the second,
  // as for the application's own "--peers" at start.
  DriverProcess &first = driver(QStringLiteral("b"));
  bringUp(first);
  first.stop();
  DriverProcess &b = driver(QStringLiteral("b"), {QStringLiteral("--peers=") + vladA.toUpper()});
  b.start();
  ASSERT_TRUE(b.ok(QStringLiteral("init")));
  ASSERT_TRUE(b.waitForLog(QStringLiteral("[peers] auto-wire done: 1/1 contacts added"), 60000))
      << b.log().toStdString();
  EXPECT_TRUE(b.log().contains(QStringLiteral("[peers] published self")));
  const auto contacts = b.json(QStringLiteral("contacts"));
  ASSERT_EQ(contacts.size(), 1);
  EXPECT_EQ(contacts.at(0)[QStringLiteral("vladHex")].toString(), vladA);
}

TEST_F(MessagingTransportTest, FullPeerDeliversWithoutAPoll) {
  DriverProcess &a = driver(QStringLiteral("a"));
  DriverProcess &b = driver(QStringLiteral("b"), {QStringLiteral("--instance=b")});
  const QString vladA = bringUp(a);
  const QString vladB = bringUp(b);
  ASSERT_FALSE(vladA.isEmpty());
  ASSERT_FALSE(vladB.isEmpty());
  const auto port = b.ok(QStringLiteral("startpeer"), 20000);
  ASSERT_TRUE(port) << b.lastError().toStdString();
  EXPECT_NE(port->toInt(), 1984) << "a named instance listens on a free port";
  ASSERT_TRUE(a.ok(QStringLiteral("add ") + vladB)) << a.lastError().toStdString();

  ASSERT_TRUE(a.ok(QStringLiteral("send ") + vladB + QStringLiteral(" straight to your peer")));
  // B never polls: the full peer's stored-message event drains its store.
  const auto stored =
      b.ok(QStringLiteral("wait ") + vladA + QStringLiteral(" 20000 straight to your peer"), 25000);
  ASSERT_TRUE(stored) << b.log().toStdString();
  const auto atB = thread(b, vladA);
  ASSERT_EQ(atB.size(), 1);
  EXPECT_TRUE(atB.at(0)[QStringLiteral("verified")].toBool());
}

} // namespace
