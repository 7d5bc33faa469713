// The test relay as a child process of one test, and an identity made by the real core: what
// the fill tests that play the application against the relay (and the browser harness) start
// from. The relay stops by itself after its lifetime.
#pragma once

#include "fill/FillRelayClient.h"
#include "platform/http/HttpClient.h"

#include "ambrel/bindings/Operations.h"

#include "BuildPaths.h"
#include "Waits.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>

namespace filltest {

// What a reader of a child's lines does while no line has come: block this thread, so that
// this process's events wait, or handle them.
enum class WhileWaiting { block, handleEvents };

// Reads lines of a running process until one starts with prefix; bounded in time.
inline QString lineStartingWith(QProcess &p, const QString &prefix, int ms = 20000,
                                WhileWaiting waiting = WhileWaiting::block) {
  QDeadlineTimer deadline(ms);
  while (!deadline.hasExpired()) {
    while (p.canReadLine()) {
      const QString line = QString::fromUtf8(p.readLine()).trimmed();
      if (line.startsWith(prefix))
        return line.mid(prefix.size());
    }
    if (p.state() == QProcess::NotRunning)
      break;
    if (waiting == WhileWaiting::handleEvents) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      p.waitForReadyRead(20);
    } else {
      p.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
  }
  return {};
}

class RelayChild {
public:
  // Starts the relay under dir for lifetimeSeconds; every relay client of this process trusts
  // its authority from then on. Fails the test (check with ASSERT_NO_FATAL_FAILURE) when it
  // does not come up.
  void start(const QString &dir, int lifetimeSeconds) {
    m_dir = dir;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(
        testpaths::path(TM_TESTRELAY),
        {QStringLiteral("--dir"), dir, QStringLiteral("--lifetime"), QString::number(lifetimeSeconds)});
    ASSERT_FALSE(lineStartingWith(m_process, QStringLiteral("tallowmark-testrelay listening on ")).isEmpty());
    QFile portFile(dir + QStringLiteral("/port"));
    ASSERT_TRUE(portFile.open(QIODevice::ReadOnly));
    m_url = QStringLiteral("https://127.0.0.1:%1/").arg(QString::fromLatin1(portFile.readAll().trimmed()));
    platform::http::setTestAuthoritiesForTesting(QSslCertificate::fromPath(caFile(), QSsl::Pem));
  }

  void stop() {
    m_process.kill();
    m_process.waitForFinished(5000);
  }

  // "https://127.0.0.1:port/".
  QString url() const { return m_url; }
  QString caFile() const { return m_dir + QStringLiteral("/ca.pem"); }
  // TLS that trusts the relay's authority.
  QSslConfiguration clientTls() const {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(caFile(), QSsl::Pem));
    return tls;
  }

private:
  QString m_dir;
  QProcess m_process;
  QString m_url;
};

// A new identity in folder, its secrets and its fill keys.
struct CoreIdentity {
  QByteArray primary, encrypt;
  ambrel::FillKeys keys;
};

inline CoreIdentity generateIdentity(const QString &folder) {
  const ambrel::GeneratedIdentity g = testsupport::waitFor(ambrel::identity::generateIdentity(folder));
  CoreIdentity id{g.primarySecret, g.encryptSecret, {}};
  id.keys = testsupport::waitFor(ambrel::fill::fillIdentityKeys(folder, id.primary, id.encrypt));
  return id;
}

} // namespace filltest
