// The fixture of the loopback messaging tests: the headless peer as bootstrap for the test's
// time, and processes of the messaging driver, each in a data folder of its own, all stopped
// when the test ends.
#pragma once

#include "BuildPaths.h"
#include "MessagingTransportTestDrivers.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tmtest {

// Starts a driver, makes or loads its identity and points it at the bootstrap peer; publishes
// it when asked. Yields its VLAD as the driver writes it.
inline QString bringUp(DriverProcess &d, const QString &bootstrap, bool publish) {
  d.start();
  const auto init = d.ok(QStringLiteral("init"));
  EXPECT_TRUE(init) << d.lastError().toStdString() << d.log().toStdString();
  if (!init)
    return {};
  EXPECT_TRUE(d.ok(QStringLiteral("set defaultPeer ") + bootstrap));
  if (publish) {
    EXPECT_TRUE(d.ok(QStringLiteral("publish"), 20000)) << d.lastError().toStdString();
  }
  return init->section(QLatin1Char(' '), 1, 1);
}

class LoopbackDriversTest : public ::testing::Test {
protected:
  // The peer lives peerSeconds; each driver stops by itself after driverSeconds.
  LoopbackDriversTest(int peerSeconds, int driverSeconds)
      : m_peerSeconds(peerSeconds), m_driverSeconds(driverSeconds) {}

  void SetUp() override {
    ASSERT_TRUE(m_tmp.isValid());
    m_peer =
        std::make_unique<HeadlessPeer>(testpaths::path(TM_PEER_PATH), m_tmp.filePath(QStringLiteral("peer")));
    bootstrap = m_peer->start(m_peerSeconds);
    ASSERT_FALSE(bootstrap.isEmpty()) << m_peer->log().toStdString();
  }

  void TearDown() override {
    for (auto &d : m_drivers)
      d->stop();
    if (m_peer)
      m_peer->stop();
  }

  DriverProcess &driver(const QString &name, QStringList args = {}) {
    args.append(QStringLiteral("--limit=%1").arg(m_driverSeconds));
    m_drivers.push_back(std::make_unique<DriverProcess>(testpaths::path(TM_MSGDRIVER_PATH),
                                                        m_tmp.filePath(name), testpaths::path(TM_CORE_DIR),
                                                        std::move(args)));
    return *m_drivers.back();
  }

  // Starts a driver, makes or loads its identity and points it at the bootstrap peer; publishes
  // it when asked. Yields its VLAD as the driver writes it.
  QString bringUp(DriverProcess &d, bool publish = true) { return tmtest::bringUp(d, bootstrap, publish); }

  QTemporaryDir m_tmp;
  std::unique_ptr<HeadlessPeer> m_peer;
  std::vector<std::unique_ptr<DriverProcess>> m_drivers;
  QString bootstrap;

private:
  int m_peerSeconds;
  int m_driverSeconds;
};

} // namespace tmtest
