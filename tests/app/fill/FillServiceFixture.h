// A fill service attached to a real identity, a test relay process and the movable clock for
// the waits and the checks. The clock starts at the real time, which the relay process reads;
// its stamps are one second apart at least, so the relay's replay check never sees two requests
// with one stamp.
#pragma once

#include "RelayProcess.h"

#include "fill/BrowserRegistry.h"
#include "fill/FillEncoding.h"
#include "fill/FillIdentity.h"
#include "fill/FillService.h"
#include "fill/VaultStore.h"

#include "ambrel/bindings/Operations.h"
#include "ambrel/keys/KeyVault.h"
#include "identity/IdentityController.h"
#include "platform/AppFocus.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace testsupport {

// The application's clock in whole seconds, never the same second twice.
inline std::function<qint64()> distinctSeconds() {
  return [last = qint64(0)]() mutable {
    last = std::max(tallowmark::fill::systemNowSeconds(), last + 1);
    return last;
  };
}

// The debug log of this process, for the lines browser fill writes.
inline QStringList &loggedLines() {
  static QStringList lines;
  return lines;
}
inline void captureLog(QtMsgType, const QMessageLogContext &, const QString &message) {
  loggedLines().append(message);
}

class FillServiceFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_tmp.isValid());
    m_relay.start();
    ids().resetForTesting();
    ids().setAppDataDirForTesting(m_tmp.path());
    platform::Preferences::instance().remove(tallowmark::fill::FillIdentity::kPreferenceKey);
    service().resetForTesting();
    tallowmark::fill::BrowserRegistry::resetForTesting();
    tallowmark::fill::VaultStore::resetForTesting();
    testsupport::waitFor(ids().load(std::nullopt, false));
    tallowmark::Clock::instance().useTimersForTesting(true);
    tallowmark::Clock::instance().setNowForTesting(QDateTime::currentDateTime());
    tallowmark::AppFocus::instance().forceForTesting(true);
    service().clock = distinctSeconds();
    m_me = testsupport::waitFor(
        ids().addIdentity(QStringLiteral("Me"), QStringLiteral("personal"), true, QString()));
    m_dir = ids().dirForId(m_me.id);
    const ambrel::GeneratedIdentity generated =
        testsupport::waitFor(ambrel::identity::generateIdentity(m_dir));
    testsupport::waitFor(ambrel::KeyVault::storeGenerated(m_dir, generated));
    loggedLines().clear();
    qInstallMessageHandler(captureLog);
  }
  void TearDown() override {
    qInstallMessageHandler(nullptr);
    if (HasFailure()) {
      std::fprintf(stderr, "debug log:\n%s\nrelay log:\n", qPrintable(loggedLines().join(QLatin1Char('\n'))));
      for (const auto &e : m_relay.log())
        std::fprintf(stderr, "  %s %s %s -> %d\n", e["method"].get<std::string>().c_str(),
                     e["body"].get<std::string>().c_str(), e["path"].get<std::string>().c_str(),
                     e["status"].get<int>());
    }
    service().resetForTesting();
    // Loops still waiting end at their next check.
    tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::seconds(600));
    tallowmark::Clock::instance().useTimersForTesting(false);
    tallowmark::Clock::instance().clearNowForTesting();
    tallowmark::AppFocus::instance().forceForTesting(std::nullopt);
    ids().resetForTesting();
    ids().setAppDataDirForTesting({});
  }

  static tallowmark::IdentityController &ids() { return tallowmark::IdentityController::instance(); }
  static tallowmark::fill::FillService &service() { return tallowmark::fill::FillService::instance(); }
  tallowmark::fill::BrowserRegistry &registry() { return tallowmark::fill::BrowserRegistry::forDir(m_dir); }

  tallowmark::fill::BrowserGrant
  grant(const QString &id, const QString &relay,
        tallowmark::fill::GrantStatus status = tallowmark::fill::GrantStatus::active) {
    tallowmark::fill::BrowserGrant g;
    g.grantId = id;
    g.label = id;
    g.extSignPub = QStringLiteral("ZXh0");
    g.relay = relay;
    g.status = status;
    return g;
  }

  // Until the loop of the relay waits at it; back-off waits on the way pass at once.
  bool untilPolling(int polls = 1) {
    return runUntil([&] {
      if (tallowmark::Clock::instance().pendingTimers() > 0)
        tallowmark::Clock::instance().advanceTimersForTesting(std::chrono::seconds(60));
      return m_relay.waitingPolls() == polls;
    });
  }
  int polls() { return int(m_relay.requests("GET", "/v1/inbox").size()); }
  int registrations() { return int(m_relay.requests("POST", "/v1/push/register").size()); }
  QString address() {
    const auto registers = m_relay.requests("POST", "/v1/push/register");
    if (registers.empty())
      return {};
    const auto body = nlohmann::json::parse(registers.back()["body"].get<std::string>());
    return QString::fromStdString(body["to"].get<std::string>());
  }
  void idle(int ms = 300) {
    runUntil([] { return false; }, ms);
  }

  QTemporaryDir m_tmp;
  RelayProcess m_relay;
  tallowmark::IdentityRecord m_me;
  QString m_dir;
};

} // namespace testsupport
