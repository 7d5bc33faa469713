// Exactly once across crashes: two installations (processes of the messaging driver, each with
// its full peer) and the headless peer, messages flowing both ways, one side killed with
// SIGKILL at a random moment, each side in turn, and started again. The core holds each drain for
// a moment before answering the receipt (a fault rule), so kills fall between a drain's answer
// and the store's write; the drivers compact their stores every 30 ms, so kills fall into
// compactions too. At the end every message reported as sent is in the recipient's store
// exactly once and in the sender's own store, and no message is anywhere twice.
#include "BuildPaths.h"
#include "MessagingTransportTestDrivers.h"

#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>

using namespace tmtest;

namespace {

const QString kDriver = testpaths::path(TM_MSGDRIVER_PATH);
const QString kPeer = testpaths::path(TM_PEER_PATH);
const QString kCoreDir = testpaths::path(TM_CORE_DIR);
constexpr int kKills = 100;

struct Side {
  QString name;
  std::unique_ptr<DriverProcess> d;
  QString vlad, peerVlad;
  std::deque<QString> pending; // body of each send posted and not answered ("" for other commands)
  std::set<QString> sent, unknown;
  int next = 0;
};

bool bringUp(Side &s, const QString &bootstrap, bool first) {
  s.d->start();
  const auto init = s.d->ok(QStringLiteral("init"));
  if (!init)
    return false;
  s.vlad = init->section(QLatin1Char(' '), 1, 1);
  if (!s.d->ok(QStringLiteral("set defaultPeer ") + bootstrap))
    return false;
  if (first && !s.d->ok(QStringLiteral("publish"), 20000))
    return false;
  return s.d->ok(QStringLiteral("startpeer"), 20000) && s.d->ok(QStringLiteral("autocompact 30"));
}

void take(Side &s, const QStringList &answers) {
  for (const QString &a : answers) {
    if (s.pending.empty())
      break;
    const QString body = s.pending.front();
    s.pending.pop_front();
    if (!body.isEmpty() && a.startsWith(QLatin1String("ok")))
      s.sent.insert(body);
  }
}

std::map<QString, int> bodies(DriverProcess &d, const QString &peer, bool mine) {
  std::map<QString, int> out;
  for (const auto &v : d.json(QStringLiteral("thread ") + peer)) {
    const QJsonObject m = v.toObject();
    if (m[QStringLiteral("mine")].toBool() == mine)
      ++out[m[QStringLiteral("body")].toString()];
  }
  return out;
}

// My messages to the peer that ended not sent: the network refused them or took none of them in
// time, and the record says why.
std::set<QString> notSent(DriverProcess &d, const QString &peer) {
  std::set<QString> out;
  for (const auto &v : d.json(QStringLiteral("thread ") + peer)) {
    const QJsonObject m = v.toObject();
    if (m[QStringLiteral("mine")].toBool() && !m[QStringLiteral("error")].toString().isEmpty())
      out.insert(m[QStringLiteral("body")].toString());
  }
  return out;
}

} // namespace

TEST(DeliveryCrash, NoMessageLostOrDoubledWhenEitherSideIsKilled) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  HeadlessPeer peer(kPeer, tmp.filePath(QStringLiteral("peer")));
  const QString bootstrap = peer.start(400);
  ASSERT_FALSE(bootstrap.isEmpty()) << peer.log().toStdString();
  Side sides[2];
  for (int i = 0; i < 2; ++i) {
    sides[i].name = i == 0 ? QStringLiteral("a") : QStringLiteral("b");
    sides[i].d = std::make_unique<DriverProcess>(
        kDriver, tmp.filePath(sides[i].name), kCoreDir,
        QStringList{QStringLiteral("--instance=") + sides[i].name, QStringLiteral("--limit=380")});
    sides[i].d->setEnv(QStringLiteral("AMBREL_CORE_FAULTS"), QStringLiteral("51:delay:20"));
    ASSERT_TRUE(bringUp(sides[i], bootstrap, true)) << sides[i].d->log().toStdString();
  }
  sides[0].peerVlad = sides[1].vlad;
  sides[1].peerVlad = sides[0].vlad;
  for (auto &s : sides)
    ASSERT_TRUE(s.d->ok(QStringLiteral("add ") + s.peerVlad, 20000)) << s.d->lastError().toStdString();

  auto *random = QRandomGenerator::global();
  QElapsedTimer clock;
  clock.start();
  int kills = 0;
  while (kills < kKills && clock.elapsed() < 300000) {
    for (auto &s : sides) {
      for (int k = 0; k < 2; ++k) {
        const QString body = s.name + QLatin1Char('-') + QString::number(s.next++);
        s.d->post(QStringLiteral("send ") + s.peerVlad + QLatin1Char(' ') + body);
        s.pending.push_back(body);
      }
      s.d->post(QStringLiteral("refresh"));
      s.pending.push_back(QString());
    }
    QThread::msleep(random->bounded(120));
    // Each side in turn: the other one has had the whole restart to answer what it was asked.
    Side &victim = sides[kills % 2];
    Side &survivor = sides[1 - kills % 2];
    take(victim, victim.d->answers(0));
    victim.d->killNow();
    ++kills;
    for (const QString &body : victim.pending)
      if (!body.isEmpty())
        victim.unknown.insert(body);
    victim.pending.clear();
    ASSERT_TRUE(bringUp(victim, bootstrap, false)) << victim.d->log().toStdString();
    QElapsedTimer t;
    t.start();
    while (!survivor.pending.empty() && t.elapsed() < 2000)
      take(survivor, survivor.d->answers(200));
  }
  EXPECT_GE(kills, kKills) << "the kills did not fit the time";

  // Everything still on its way is answered; then both sides drain until all has arrived.
  for (auto &s : sides) {
    QElapsedTimer t;
    t.start();
    while (!s.pending.empty() && t.elapsed() < 60000)
      take(s, s.d->answers(1000));
    for (const QString &body : s.pending)
      if (!body.isEmpty())
        s.unknown.insert(body);
    s.pending.clear();
  }
  // A send answered as pending may still end not sent: it is not expected to arrive, and must not.
  std::set<QString> refused[2];
  QElapsedTimer settle;
  settle.start();
  for (;;) {
    bool complete = true;
    for (int i = 0; i < 2; ++i) {
      sides[i].d->ok(QStringLiteral("refresh"));
      sides[i].d->ok(QStringLiteral("direct"));
      refused[1 - i] = notSent(*sides[1 - i].d, sides[1 - i].peerVlad);
      const auto got = bodies(*sides[i].d, sides[i].peerVlad, false);
      for (const QString &body : sides[1 - i].sent)
        complete = complete && (got.count(body) || refused[1 - i].count(body));
    }
    if (complete || settle.elapsed() > 120000)
      break;
    QThread::msleep(500);
  }

  for (int i = 0; i < 2; ++i) {
    Side &me = sides[i];
    Side &other = sides[1 - i];
    SCOPED_TRACE(me.name.toStdString());
    const auto received = bodies(*me.d, me.peerVlad, false);
    const auto own = bodies(*me.d, me.peerVlad, true);
    const std::set<QString> &otherRefused = refused[1 - i];
    for (const QString &body : other.sent) {
      if (otherRefused.count(body))
        continue;
      EXPECT_EQ(received.count(body) ? received.at(body) : 0, 1)
          << body.toStdString() << " was reported sent";
    }
    for (const auto &[body, n] : received) {
      EXPECT_EQ(n, 1) << body.toStdString() << " is stored twice";
      EXPECT_TRUE(other.sent.count(body) || other.unknown.count(body))
          << body.toStdString() << " was never sent";
      EXPECT_FALSE(otherRefused.count(body)) << body.toStdString() << " ended not sent but arrived";
    }
    for (const QString &body : me.sent)
      EXPECT_EQ(own.count(body) ? own.at(body) : 0, 1) << body.toStdString() << " was shown as sent";
    for (const auto &[body, n] : own)
      EXPECT_EQ(n, 1) << body.toStdString() << " is stored twice as sent";
  }
  std::printf("kills %d, sent %zu + %zu, in flight at a kill %zu + %zu\n", kills, sides[0].sent.size(),
              sides[1].sent.size(), sides[0].unknown.size(), sides[1].unknown.size());
  for (auto &s : sides)
    s.d->stop();
}

// A send cut by a kill between its record and its put, and after its put (its answer held
// back): the message ends delivered once, or not sent and delivered nowhere, and the two
// histories agree. The kill waits for the core's own line that the send reached that point.
TEST(DeliveryCrash, ASendCutByAKillEndsDeliveredOnceOrNotSent) {
  const struct {
    const char *name;
    const char *faults;
    const char *mark;
    bool put;
  } cuts[] = {
      {"between the record and the put", "59:delay:20000", "ambrel-core call 59 msgSendSealed", false},
      {"after the put", "59:hold:20000", "ambrel-core: holding the answer of msgSendSealed", true},
  };
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  HeadlessPeer peer(kPeer, tmp.filePath(QStringLiteral("peer")));
  const QString bootstrap = peer.start(300);
  ASSERT_FALSE(bootstrap.isEmpty()) << peer.log().toStdString();
  DriverProcess b(kDriver, tmp.filePath(QStringLiteral("b")), kCoreDir, {QStringLiteral("--limit=280")});
  b.start();
  const auto bInit = b.ok(QStringLiteral("init"));
  ASSERT_TRUE(bInit) << b.log().toStdString();
  const QString bVlad = bInit->section(QLatin1Char(' '), 1, 1);
  ASSERT_TRUE(b.ok(QStringLiteral("set defaultPeer ") + bootstrap));
  ASSERT_TRUE(b.ok(QStringLiteral("publish"), 20000)) << b.lastError().toStdString();

  int round = 0;
  for (const auto &cut : cuts) {
    SCOPED_TRACE(cut.name);
    DriverProcess a(kDriver, tmp.filePath(QStringLiteral("a%1").arg(round)), kCoreDir,
                    {QStringLiteral("--limit=200")});
    a.setEnv(QStringLiteral("AMBREL_CORE_FAULTS"), QString::fromLatin1(cut.faults));
    a.setEnv(QStringLiteral("AMBREL_CORE_TRACE"), QStringLiteral("1"));
    QString aVlad;
    const auto bringUpA = [&] {
      a.start();
      const auto init = a.ok(QStringLiteral("init"));
      if (!init)
        return false;
      aVlad = init->section(QLatin1Char(' '), 1, 1);
      return bool(a.ok(QStringLiteral("set defaultPeer ") + bootstrap));
    };
    ASSERT_TRUE(bringUpA()) << a.log().toStdString();
    ASSERT_TRUE(a.ok(QStringLiteral("publish"), 20000)) << a.lastError().toStdString();
    ASSERT_TRUE(a.ok(QStringLiteral("add ") + bVlad, 20000)) << a.lastError().toStdString();
    QStringList cutBodies;
    for (int i = 0; i < 3; ++i) {
      const QString body = QStringLiteral("cut-%1-%2").arg(round).arg(i);
      cutBodies << body;
      a.post(QStringLiteral("send ") + bVlad + QLatin1Char(' ') + body);
      ASSERT_TRUE(a.waitForLog(QString::fromLatin1(cut.mark), 30000)) << a.log().toStdString();
      a.killNow();
      ASSERT_TRUE(bringUpA()) << a.log().toStdString();
    }
    ++round;

    // After the restart the retries settle every cut send: put again, or answered not sent.
    const auto settled = [&] {
      for (const auto &v : a.json(QStringLiteral("thread ") + bVlad))
        if (v.toObject()[QStringLiteral("pending")].toBool())
          return false;
      return true;
    };
    QElapsedTimer t;
    t.start();
    for (;;) {
      a.ok(QStringLiteral("refresh"));
      b.ok(QStringLiteral("refresh"));
      const bool arrived = !cut.put || bodies(b, aVlad, false).size() == size_t(cutBodies.size());
      if ((settled() && arrived) || t.elapsed() > 60000)
        break;
      QThread::msleep(300);
    }

    const auto received = bodies(b, aVlad, false);
    const auto own = bodies(a, bVlad, true);
    const auto refused = notSent(a, bVlad);
    for (const QString &body : cutBodies) {
      SCOPED_TRACE(body.toStdString());
      const int got = received.count(body) ? received.at(body) : 0;
      EXPECT_EQ(own.count(body) ? own.at(body) : 0, 1) << "recorded before it left";
      EXPECT_EQ(got, cut.put ? 1 : 0);
      EXPECT_EQ(refused.count(body), cut.put ? 0u : 1u) << "shown as not sent exactly when it never left";
    }
    EXPECT_TRUE(settled()) << a.log().toStdString();
    a.stop();
  }
  b.stop();
}
