// The fixture of the messaging tests: a scripted core, an identity folder with keys, empty stores
// in a temporary preference folder, a fixed clock and a capture of the debug log.
#pragma once

#include "FakeCore.h"
#include "Waits.h"

#include "ambrel/bindings/CoreLib.h"
#include "messaging/Messaging.h"
#include "messaging/MessagingStore.h"
#include "platform/Clock.h"
#include "platform/Preferences.h"
#include "settings/SettingsController.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

namespace tmtest {

using namespace ambrel;
using testsupport::FakeCore;

// Every debug line written while a test runs.
class LogCapture {
public:
  LogCapture() {
    s_current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
  }
  ~LogCapture() {
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
  }

  bool contains(const QString &line) const { return m_lines.contains(line); }
  bool hasPrefix(const QString &prefix) const {
    for (const auto &l : m_lines)
      if (l.startsWith(prefix))
        return true;
    return false;
  }
  int count(const QString &line) const { return int(m_lines.count(line)); }
  const QStringList &lines() const { return m_lines; }
  void clear() { m_lines.clear(); }

private:
  static void handler(QtMsgType, const QMessageLogContext &, const QString &message) {
    if (s_current)
      s_current->m_lines.append(message);
  }

  static inline LogCapture *s_current = nullptr;
  QtMessageHandler m_previous = nullptr;
  QStringList m_lines;
};

template <typename T> T run(QCoro::Task<T> &&task) {
  return QCoro::waitFor(std::move(task));
}
inline void run(QCoro::Task<void> &&task) {
  QCoro::waitFor(std::move(task));
}

using testsupport::runFor;

using testsupport::runUntil;

// The application's timers on the test clock while this lives: a wait passes when the test
// moves the clock.
struct ClockTimers {
  ClockTimers() { tallowmark::Clock::instance().useTimersForTesting(true); }
  ~ClockTimers() { tallowmark::Clock::instance().useTimersForTesting(false); }
  ClockTimers(const ClockTimers &) = delete;
  ClockTimers &operator=(const ClockTimers &) = delete;
};

inline void writeKey(const QString &dir, const QString &name, const QByteArray &secret) {
  QDir().mkpath(dir + QStringLiteral("/keys"));
  QFile f(dir + QStringLiteral("/keys/") + name + QStringLiteral(".mk.wrapped"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(1, '\0') + secret);
}

inline QByteArray primarySecret() {
  return QByteArrayLiteral("primary-secret");
}

class MessagingFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(m_tmp.isValid());
    platform::Preferences::instance().setStorageDirForTesting(m_tmp.filePath(QStringLiteral("prefs")));
    core = std::make_shared<FakeCore>();
    ambrel::CoreLib::instance().installApiForTesting(core);
    tallowmark::Clock::instance().setNowForTesting(QDateTime(QDate(2026, 3, 14), QTime(9, 30)));
    writeKey(folder(), QStringLiteral("primary"), primarySecret());
    writeKey(folder(), QStringLiteral("encrypt"), QByteArrayLiteral("encrypt-secret"));
    QDir().mkpath(emptyFolder());
    tallowmark::Messaging::resetForTesting();
    tallowmark::SettingsController::instance().resetForTesting();
    run(tallowmark::MessagingStore::instance().load());
  }

  void TearDown() override {
    // The store writes on a thread of its own; let it finish before the folder goes away.
    tallowmark::MessagingStore::instance().flush();
    tallowmark::Messaging::resetForTesting();
    tallowmark::Clock::instance().clearNowForTesting();
    ambrel::CoreLib::instance().resetForTesting();
  }

  QString folder() const { return m_tmp.filePath(QStringLiteral("identities/one")); }
  QString emptyFolder() const { return m_tmp.filePath(QStringLiteral("identities/nokeys")); }
  static tallowmark::MessagingStore &store() { return tallowmark::MessagingStore::instance(); }

  QTemporaryDir m_tmp;
  std::shared_ptr<FakeCore> core;
  LogCapture log;
};

} // namespace tmtest
