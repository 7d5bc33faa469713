// Loopback, real processes, on a network of nodes we did not write: OpenDHT's own node program
// (Debian's dhtnode) knows none of our value types, policies or marks and keeps what it is given.
// Two installations (processes of the messaging driver, light connections) publish, resolve each
// other through it and chat both ways, also to a recipient that was away; each message arrives
// exactly once. Once with a stock node as the only other node, once with three stock nodes and
// one full peer of ours.
#include "BuildPaths.h"
#include "LoopbackDriversTest.h"
#include "MessagingTransportTestDrivers.h"

#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

using namespace tmtest;

namespace {

struct Network {
  const char *name;
  int stockNodes;
  bool fullPeerOfOurs;
};

void PrintTo(const Network &n, std::ostream *os) {
  *os << n.name;
}

class StockNodeTransportTest : public ::testing::TestWithParam<Network> {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_tmp.isValid());
    const QString program = QStandardPaths::findExecutable(QStringLiteral("dhtnode"));
    ASSERT_FALSE(program.isEmpty()) << "OpenDHT's dhtnode is not installed";
    const Network net = GetParam();
    for (int i = 0; i < net.stockNodes; ++i) {
      m_stock.push_back(std::make_unique<StockNode>(program));
      const QString address = m_stock.back()->start(i == 0 ? QString() : m_stock.front()->hostPort());
      ASSERT_FALSE(address.isEmpty()) << m_stock.back()->log().toStdString();
      if (i == 0)
        bootstrap = address;
    }
    if (net.fullPeerOfOurs) {
      m_peer = std::make_unique<HeadlessPeer>(testpaths::path(TM_PEER_PATH),
                                              m_tmp.filePath(QStringLiteral("peer")));
      ASSERT_FALSE(m_peer->start(200, {QStringLiteral("--bootstrap"), bootstrap}).isEmpty())
          << m_peer->log().toStdString();
    }
  }

  void TearDown() override {
    for (auto &d : m_drivers)
      d->stop();
    if (m_peer)
      m_peer->stop();
    for (auto &s : m_stock)
      s->stop();
  }

  DriverProcess &driver(const QString &name) {
    m_drivers.push_back(std::make_unique<DriverProcess>(testpaths::path(TM_MSGDRIVER_PATH),
                                                        m_tmp.filePath(name), testpaths::path(TM_CORE_DIR),
                                                        QStringList{QStringLiteral("--limit=180")}));
    return *m_drivers.back();
  }

  // Yields the driver's VLAD; publishes when asked (a restarted one has published before).
  QString bringUp(DriverProcess &d, bool publish) { return tmtest::bringUp(d, bootstrap, publish); }

  // How often each body from the peer is in the thread.
  static QMap<QString, int> received(DriverProcess &d, const QString &peer) {
    QMap<QString, int> out;
    for (const auto &v : d.json(QStringLiteral("thread ") + peer)) {
      const QJsonObject m = v.toObject();
      if (!m[QStringLiteral("mine")].toBool())
        ++out[m[QStringLiteral("body")].toString()];
    }
    return out;
  }

  QString bootstrap;

private:
  QTemporaryDir m_tmp;
  std::vector<std::unique_ptr<StockNode>> m_stock;
  std::unique_ptr<HeadlessPeer> m_peer;
  std::vector<std::unique_ptr<DriverProcess>> m_drivers;
};

TEST_P(StockNodeTransportTest, MessagesGoBothWaysAndReachOneWhoWasAway) {
  DriverProcess &a = driver(QStringLiteral("a"));
  DriverProcess &b = driver(QStringLiteral("b"));
  const QString vladA = bringUp(a, true);
  const QString vladB = bringUp(b, true);
  ASSERT_FALSE(vladA.isEmpty());
  ASSERT_FALSE(vladB.isEmpty());
  ASSERT_TRUE(a.ok(QStringLiteral("add ") + vladB)) << a.lastError().toStdString();
  ASSERT_TRUE(b.ok(QStringLiteral("add ") + vladA)) << b.lastError().toStdString();

  ASSERT_TRUE(a.ok(QStringLiteral("send ") + vladB + QStringLiteral(" hello from A")))
      << a.lastError().toStdString();
  EXPECT_EQ(drainUntil(b, 1, 20000), 1);
  ASSERT_TRUE(b.ok(QStringLiteral("send ") + vladA + QStringLiteral(" hello from B")))
      << b.lastError().toStdString();
  EXPECT_EQ(drainUntil(a, 1, 20000), 1);

  // B away while A sends: only the other nodes can hold the message for it.
  b.stop();
  ASSERT_TRUE(a.ok(QStringLiteral("send ") + vladB + QStringLiteral(" while you were away")))
      << a.lastError().toStdString();
  bringUp(b, false);
  EXPECT_EQ(drainUntil(b, 1, 20000), 1);

  // Nothing comes twice, on either side.
  EXPECT_EQ(drainUntil(b, 1, 2000), 0);
  EXPECT_EQ(drainUntil(a, 1, 2000), 0);
  const QMap<QString, int> once{{QStringLiteral("hello from A"), 1},
                                {QStringLiteral("while you were away"), 1}};
  EXPECT_EQ(received(b, vladA), once);
  EXPECT_EQ(received(a, vladB), (QMap<QString, int>{{QStringLiteral("hello from B"), 1}}));
  for (const auto &v : a.json(QStringLiteral("thread ") + vladB)) {
    const QJsonObject m = v.toObject();
    EXPECT_EQ(m[QStringLiteral("error")].toString(), QString()) << "every send of A ended sent";
    EXPECT_FALSE(m[QStringLiteral("pending")].toBool()) << "every send of A ended sent";
  }
}

INSTANTIATE_TEST_SUITE_P(Networks, StockNodeTransportTest,
                         ::testing::Values(Network{"OneStockNode", 1, false},
                                           Network{"ThreeStockNodesAndAFullPeerOfOurs", 3, true}),
                         [](const ::testing::TestParamInfo<Network> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
