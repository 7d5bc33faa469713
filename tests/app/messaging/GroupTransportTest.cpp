// Group chat on loopback with real processes: the headless peer as bootstrap and one process of
// the messaging driver (the application library) per member. Every wait is bounded; the
// processes stop when the test ends or by their own time limit.
#include "LoopbackDriversTest.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QThread>

#include <gtest/gtest.h>

using namespace tmtest;

namespace {

constexpr int kWaitMs = 30000;

class GroupTransportTest : public LoopbackDriversTest {
protected:
  GroupTransportTest() : LoopbackDriversTest(400, 300) {}

  // A member brought up; its VLAD in lower case, as the group records hold it.
  QString bringUp(DriverProcess &d, bool publish = true) {
    return LoopbackDriversTest::bringUp(d, publish).toLower();
  }

  static bool waitFor(DriverProcess &d, const QString &groupId, const QString &body) {
    const QString answer =
        d.call(QStringLiteral("gwait %1 %2 %3").arg(groupId).arg(kWaitMs).arg(body), kWaitMs + 10000);
    return answer == QLatin1String("ok");
  }

  static QJsonObject groupOf(DriverProcess &d, const QString &groupId) {
    const auto answer = d.ok(QStringLiteral("group ") + groupId);
    return answer ? QJsonDocument::fromJson(answer->toUtf8()).object() : QJsonObject();
  }

  // How often each body stands in the member's thread, and whether it came as shared history.
  struct Seen {
    int count = 0;
    bool forwarded = false;
    bool mine = false;
  };
  static QHash<QString, Seen> threadOf(DriverProcess &d, const QString &groupId) {
    QHash<QString, Seen> out;
    for (const auto &m : d.json(QStringLiteral("gthread ") + groupId)) {
      Seen &seen = out[m[QStringLiteral("body")].toString()];
      ++seen.count;
      seen.forwarded = m[QStringLiteral("forwarded")].toBool();
      seen.mine = m[QStringLiteral("mine")].toBool();
    }
    return out;
  }

  // Drains until the stored group's admin is `admin`.
  static bool waitForAdmin(DriverProcess &d, const QString &groupId, const QString &admin) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < kWaitMs) {
      d.ok(QStringLiteral("refresh"));
      if (groupOf(d, groupId)[QStringLiteral("admin")].toString() == admin)
        return true;
      QThread::msleep(200);
    }
    return false;
  }
};

TEST_F(GroupTransportTest, ThreeMembersChatAMemberComesBackAFourthGetsTheHistoryAndTheAdminLeaves) {
  DriverProcess &a = driver(QStringLiteral("a"));
  DriverProcess &b = driver(QStringLiteral("b"));
  DriverProcess &c = driver(QStringLiteral("c"));
  DriverProcess &d = driver(QStringLiteral("d"));
  DriverProcess &e = driver(QStringLiteral("e"));
  const QString vA = bringUp(a), vB = bringUp(b), vC = bringUp(c), vD = bringUp(d);
  // E exists but was never published: nobody can reach it.
  const QString vE = bringUp(e, false);
  ASSERT_FALSE(vA.isEmpty() || vB.isEmpty() || vC.isEmpty() || vD.isEmpty() || vE.isEmpty());
  e.stop();

  // A creates "Team" with B and C.
  const auto created = a.ok(QStringLiteral("gcreate %1,%2 Team").arg(vB, vC), 60000);
  ASSERT_TRUE(created) << a.lastError().toStdString() << a.log().toStdString();
  const QString gid = created->section(QLatin1Char(' '), 0, 0);
  EXPECT_EQ(created->section(QLatin1Char(' '), 1, 1), QStringLiteral("-")) << "everybody invited";
  ASSERT_EQ(gid.size(), 32);

  // All three exchange messages.
  ASSERT_TRUE(a.ok(QStringLiteral("gsend ") + gid + QStringLiteral(" hello from A"), 60000))
      << a.lastError().toStdString();
  ASSERT_TRUE(waitFor(b, gid, QStringLiteral("hello from A"))) << b.log().toStdString();
  ASSERT_TRUE(waitFor(c, gid, QStringLiteral("hello from A"))) << c.log().toStdString();
  EXPECT_EQ(groupOf(b, gid)[QStringLiteral("name")].toString(), QStringLiteral("Team"));
  EXPECT_TRUE(groupOf(b, gid)[QStringLiteral("adminVerified")].toBool());
  ASSERT_TRUE(b.ok(QStringLiteral("gsend ") + gid + QStringLiteral(" hi from B"), 60000));
  ASSERT_TRUE(c.ok(QStringLiteral("gsend ") + gid + QStringLiteral(" hi from C"), 60000));
  for (DriverProcess *p : {&a, &c})
    EXPECT_TRUE(waitFor(*p, gid, QStringLiteral("hi from B")));
  for (DriverProcess *p : {&a, &b})
    EXPECT_TRUE(waitFor(*p, gid, QStringLiteral("hi from C")));
  const QJsonArray atA = a.json(QStringLiteral("gthread ") + gid);
  ASSERT_EQ(atA.size(), 3);
  for (const auto &m : atA) {
    if (!m[QStringLiteral("mine")].toBool()) {
      EXPECT_TRUE(m[QStringLiteral("verified")].toBool())
          << m[QStringLiteral("body")].toString().toStdString();
    }
  }

  // C stops. Its mailbox lives on in the network, so A's send still reaches it and C reads it
  // once it is back; a member that cannot be resolved at all is reported by name.
  c.stop();
  ASSERT_TRUE(a.ok(QStringLiteral("gadd %1 0 %2").arg(gid, vE), 60000)) << a.lastError().toStdString();
  const auto partial = a.ok(QStringLiteral("gsend ") + gid + QStringLiteral(" while C is away"), 60000);
  ASSERT_TRUE(partial) << a.lastError().toStdString();
  EXPECT_EQ(partial->section(QLatin1Char(' '), 0, 0), vE);
  // One name (E's short id: A has no contact for it), not C's.
  EXPECT_TRUE(partial->section(QLatin1Char(' '), 1).startsWith(QStringLiteral("Couldn't deliver to ")))
      << partial->toStdString();
  EXPECT_TRUE(partial->endsWith(QStringLiteral(". Try again later."))) << partial->toStdString();
  EXPECT_FALSE(partial->contains(QLatin1Char(','))) << partial->toStdString();
  EXPECT_TRUE(a.log().contains(QStringLiteral("Groups: skip ") + vE.left(6) + QStringLiteral("…") +
                               vE.right(4) + QStringLiteral(": not found on the network")))
      << a.log().toStdString();
  EXPECT_TRUE(waitFor(b, gid, QStringLiteral("while C is away")));
  bringUp(c);
  EXPECT_TRUE(waitFor(c, gid, QStringLiteral("while C is away"))) << c.log().toStdString();
  ASSERT_TRUE(a.ok(QStringLiteral("gsend ") + gid + QStringLiteral(" C is back"), 60000));
  EXPECT_TRUE(waitFor(c, gid, QStringLiteral("C is back")));

  // A adds D with the history: D sees the last messages, marked as shared.
  ASSERT_TRUE(a.ok(QStringLiteral("gadd %1 1 %2").arg(gid, vD), 60000)) << a.lastError().toStdString();
  ASSERT_TRUE(waitFor(d, gid, QStringLiteral("C is back"))) << d.log().toStdString();
  const QJsonArray atD = d.json(QStringLiteral("gthread ") + gid);
  ASSERT_GE(atD.size(), 5);
  for (const auto &m : atD) {
    EXPECT_TRUE(m[QStringLiteral("forwarded")].toBool());
    EXPECT_FALSE(m[QStringLiteral("mine")].toBool());
  }
  EXPECT_EQ(atD.at(0)[QStringLiteral("body")].toString(), QStringLiteral("hello from A"));
  EXPECT_EQ(atD.at(0)[QStringLiteral("sender")].toString(), vA);

  // A leaves: B, the first other member, becomes the admin in every store.
  ASSERT_TRUE(a.ok(QStringLiteral("gleave ") + gid, 60000)) << a.lastError().toStdString();
  const QJsonObject left = groupOf(a, gid);
  EXPECT_TRUE(left[QStringLiteral("left")].toBool());
  EXPECT_EQ(left[QStringLiteral("admin")].toString(), vB);
  for (DriverProcess *p : {&b, &c, &d}) {
    EXPECT_TRUE(waitForAdmin(*p, gid, vB)) << p->log().toStdString();
    const auto members = groupOf(*p, gid)[QStringLiteral("members")].toArray();
    EXPECT_FALSE(members.contains(vA));
  }
}

TEST_F(GroupTransportTest, AMemberAddedBackWithTheHistoryHoldsEachMessageOnce) {
  DriverProcess &a = driver(QStringLiteral("a"));
  DriverProcess &b = driver(QStringLiteral("b"));
  DriverProcess &c = driver(QStringLiteral("c"));
  const QString vA = bringUp(a), vB = bringUp(b), vC = bringUp(c);
  ASSERT_FALSE(vA.isEmpty() || vB.isEmpty() || vC.isEmpty());
  const auto created = a.ok(QStringLiteral("gcreate %1,%2 Team").arg(vB, vC), 60000);
  ASSERT_TRUE(created) << a.lastError().toStdString() << a.log().toStdString();
  const QString gid = created->section(QLatin1Char(' '), 0, 0);

  // Each member writes once and everybody reads everything.
  const QList<std::pair<DriverProcess *, QString>> said{
      {&a, QStringLiteral("hello team")}, {&b, QStringLiteral("B here")}, {&c, QStringLiteral("C here")}};
  for (const auto &[writer, body] : said) {
    ASSERT_TRUE(writer->ok(QStringLiteral("gsend ") + gid + QLatin1Char(' ') + body, 60000))
        << writer->lastError().toStdString();
    for (DriverProcess *p : {&a, &b, &c})
      if (p != writer) {
        ASSERT_TRUE(waitFor(*p, gid, body)) << p->log().toStdString();
      }
  }

  // C leaves, misses one message, and A adds it back with the history.
  ASSERT_TRUE(c.ok(QStringLiteral("gleave ") + gid, 60000)) << c.lastError().toStdString();
  QElapsedTimer gone;
  gone.start();
  while (groupOf(a, gid)[QStringLiteral("members")].toArray().contains(vC) && gone.elapsed() < kWaitMs) {
    a.ok(QStringLiteral("refresh"));
    QThread::msleep(200);
  }
  ASSERT_FALSE(groupOf(a, gid)[QStringLiteral("members")].toArray().contains(vC)) << a.log().toStdString();
  ASSERT_TRUE(a.ok(QStringLiteral("gsend ") + gid + QStringLiteral(" while C is out"), 60000));
  ASSERT_TRUE(waitFor(b, gid, QStringLiteral("while C is out")));
  ASSERT_TRUE(a.ok(QStringLiteral("gadd %1 1 %2").arg(gid, vC), 60000)) << a.lastError().toStdString();
  ASSERT_TRUE(waitFor(c, gid, QStringLiteral("while C is out"))) << c.log().toStdString();
  ASSERT_TRUE(a.ok(QStringLiteral("gsend ") + gid + QStringLiteral(" welcome back"), 60000));
  for (DriverProcess *p : {&b, &c})
    ASSERT_TRUE(waitFor(*p, gid, QStringLiteral("welcome back")));

  const QStringList bodies{QStringLiteral("hello team"), QStringLiteral("B here"), QStringLiteral("C here"),
                           QStringLiteral("while C is out"), QStringLiteral("welcome back")};
  for (DriverProcess *p : {&a, &b, &c}) {
    const auto thread = threadOf(*p, gid);
    EXPECT_EQ(thread.size(), bodies.size()) << p->log().toStdString();
    for (const QString &body : bodies)
      EXPECT_EQ(thread.value(body).count, 1) << body.toStdString();
  }
  // On C only what it missed carries the history mark; its own message is still its own.
  const auto atC = threadOf(c, gid);
  for (const QString &body : bodies)
    EXPECT_EQ(atC.value(body).forwarded, body == QStringLiteral("while C is out")) << body.toStdString();
  EXPECT_TRUE(atC.value(QStringLiteral("C here")).mine);
}

} // namespace
