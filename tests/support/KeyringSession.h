// A desktop keyring of the test's own: a private session bus (dbus-run-session) with
// gnome-keyring-daemon's Secret Service on it, its login keyring made and unlocked with a known
// password in a temporary home. The process's DBUS_SESSION_BUS_ADDRESS points at it while the
// session lives; the daemon and the bus stop with it (and after kSessionLimitSecs at the latest,
// should the test die first). The host side of "ambrel/secure_key" is served in this process.
#pragma once

#include "platform/MethodChannel.h"
#include "platform/securekey/SecureKeyChannel.h"

#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

namespace testsupport {

class KeyringSession {
public:
  static constexpr int kSessionLimitSecs = 600;
  static constexpr int kStartLimitMs = 30000;

  // Empty when the programs are there; otherwise what is missing, for the test to skip with.
  static QString missingPrograms() {
    QStringList missing;
    for (const char *program : {"dbus-run-session", "gnome-keyring-daemon", "gdbus"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
        missing << QString::fromLatin1(program);
    if (missing.isEmpty())
      return {};
    return QStringLiteral("no desktop keyring to test against: ") + missing.join(QStringLiteral(", ")) +
           QStringLiteral(" not installed (see deps/debian-packages.txt)");
  }

  // Starts the session; the failure's text when it did not come up.
  std::optional<QString> start() {
    if (!m_home.isValid())
      return QStringLiteral("no temporary folder");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", m_home.path());
    env.insert("XDG_DATA_HOME", m_home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", m_home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", m_home.filePath("run"));
    env.insert("TM_KEYRING_PASSWORD", password());
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    // The daemon runs in the foreground under the script, which stops it by its own id when
    // the test closes the script's input.
    const QString script = QStringLiteral(
        "mkdir -p \"$XDG_DATA_HOME\" \"$XDG_CONFIG_HOME\" \"$XDG_RUNTIME_DIR\" && chmod 700 "
        "\"$XDG_RUNTIME_DIR\"\n"
        "printf '%s' \"$TM_KEYRING_PASSWORD\" | gnome-keyring-daemon --foreground --unlock "
        "--components=secrets >/dev/null 2>&1 &\n"
        "daemon=$!\n"
        "gdbus wait --session --timeout 20 org.freedesktop.secrets || { kill $daemon; exit 3; }\n"
        "echo \"bus $DBUS_SESSION_BUS_ADDRESS\"\n"
        "read -r _\n"
        "kill $daemon\n"
        "wait $daemon\n");
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("timeout"),
                    {QString::number(kSessionLimitSecs), QStringLiteral("dbus-run-session"),
                     QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script});
    if (!m_process.waitForStarted(kStartLimitMs))
      return QStringLiteral("dbus-run-session did not start");
    while (!m_process.canReadLine()) {
      if (!m_process.waitForReadyRead(kStartLimitMs))
        return QStringLiteral("the keyring daemon did not come up");
    }
    const QByteArray line = m_process.readLine().trimmed();
    if (!line.startsWith("bus "))
      return QStringLiteral("unexpected answer from the session: ") + QString::fromUtf8(line);
    qputenv("DBUS_SESSION_BUS_ADDRESS", line.mid(4));
    m_host = std::make_unique<platform::MethodChannel>(platform::securekey::kChannelName,
                                                       platform::ChannelSide::Host);
    platform::securekey::SecureKeyChannelConfig config;
    config.itemLabel = QStringLiteral("tallowmark.wrap.v1");
    // Served as the application serves it, counting the key uses that reach the keyring.
    m_host->setMethodCallHandler([config](const QString &method, const QVariant &arguments) {
      ++uses()[method];
      return platform::securekey::handleSecureKeyCall(config, method, arguments);
    });
    return std::nullopt;
  }

  // How often each method of the channel reached the keyring in this process.
  static QHash<QString, int> &uses() {
    static QHash<QString, int> counts;
    return counts;
  }

  // Locks the keyring's default collection, as the desktop does after a time or on request.
  static bool lockDefaultCollection() {
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"),
                {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                 QStringLiteral("org.freedesktop.secrets"), QStringLiteral("--object-path"),
                 QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("--method"),
                 QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                 QStringLiteral("['/org/freedesktop/secrets/aliases/default']")});
    return gdbus.waitForFinished(20000) && gdbus.exitStatus() == QProcess::NormalExit &&
           gdbus.exitCode() == 0;
  }

  ~KeyringSession() {
    m_host.reset();
    if (m_process.state() == QProcess::NotRunning)
      return;
    m_process.closeWriteChannel();
    // "timeout" passes a termination on to the session.
    if (!m_process.waitForFinished(20000))
      m_process.terminate();
    m_process.waitForFinished(5000);
  }

  static QString password() { return QStringLiteral("keyring-test-password"); }

  // One session for a whole test suite: started in SetUpTestSuite, stopped in TearDownTestSuite;
  // each test's SetUp fails with sharedFailure() and skips with sharedMissing() when either is
  // not empty.
  static void startShared() {
    shared().reset();
    texts() = {missingPrograms(), {}};
    if (!texts().first.isEmpty())
      return;
    shared() = std::make_unique<KeyringSession>();
    if (const std::optional<QString> failure = shared()->start())
      texts().second = *failure;
  }
  static void stopShared() { shared().reset(); }
  static QString sharedMissing() { return texts().first; }
  static QString sharedFailure() { return texts().second; }

private:
  static std::unique_ptr<KeyringSession> &shared() {
    static std::unique_ptr<KeyringSession> session;
    return session;
  }
  // What is missing, and why the session did not start.
  static std::pair<QString, QString> &texts() {
    static std::pair<QString, QString> t;
    return t;
  }

  QTemporaryDir m_home;
  QProcess m_process;
  std::unique_ptr<platform::MethodChannel> m_host;
};

// A fixture over Base whose tests share one session: it starts before the suite's first test and
// stops after its last. A test fails when the session did not start and is skipped where the
// programs are missing; past that, Base's SetUp and then setUpWithKeyring run.
template <typename Base = ::testing::Test> class SharedKeyringTest : public Base {
public:
  static void SetUpTestSuite() { KeyringSession::startShared(); }
  static void TearDownTestSuite() { KeyringSession::stopShared(); }

protected:
  void SetUp() override {
    if (const QString failure = KeyringSession::sharedFailure(); !failure.isEmpty())
      FAIL() << failure.toStdString();
    if (const QString missing = KeyringSession::sharedMissing(); !missing.isEmpty())
      GTEST_SKIP() << missing.toStdString();
    Base::SetUp();
    setUpWithKeyring();
  }
  virtual void setUpWithKeyring() {}
};

} // namespace testsupport
