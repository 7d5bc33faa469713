// The test relay as a child process on loopback, with its log and fault hooks, for the fill
// service's tests. It stops by itself after its lifetime.
#pragma once

#include "fill/FillRelayClient.h"
#include "platform/http/HttpClient.h"

#include "BuildPaths.h"
#include "RelayChild.h"
#include "Waits.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qcoro/qcoronetworkreply.h>

#include <functional>

namespace testsupport {

using testsupport::runUntil;

// Reads lines of a running process until one starts with prefix, handling this process's
// events meanwhile; bounded in time.
inline QString lineStartingWith(QProcess &p, const QString &prefix, int ms = 20000) {
  return filltest::lineStartingWith(p, prefix, ms, filltest::WhileWaiting::handleEvents);
}

class RelayProcess {
public:
  // Trusts the relay's certificate authority in every relay client of this process.
  void start(int lifetimeSeconds = 120) {
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(testpaths::path(TM_TESTRELAY),
                    {QStringLiteral("--dir"), m_dir.path(), QStringLiteral("--lifetime"),
                     QString::number(lifetimeSeconds)});
    ASSERT_FALSE(lineStartingWith(m_process, QStringLiteral("tallowmark-testrelay listening on ")).isEmpty());
    QFile portFile(m_dir.filePath(QStringLiteral("port")));
    ASSERT_TRUE(portFile.open(QIODevice::ReadOnly));
    m_url = QStringLiteral("https://127.0.0.1:%1/").arg(QString::fromLatin1(portFile.readAll().trimmed()));
    m_tls = QSslConfiguration::defaultConfiguration();
    m_tls.addCaCertificates(QSslCertificate::fromPath(caFile(), QSsl::Pem));
    // Every relay of the test is trusted at once.
    trusted().append(QSslCertificate::fromPath(caFile(), QSsl::Pem));
    platform::http::setTestAuthoritiesForTesting(trusted());
  }
  static QList<QSslCertificate> &trusted() {
    static QList<QSslCertificate> authorities;
    return authorities;
  }

  ~RelayProcess() {
    m_process.kill();
    m_process.waitForFinished(5000);
  }

  QString url() const { return m_url; }
  QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }

  // Every request the relay saw, oldest first; a status of 0 is still waiting for its answer.
  nlohmann::json log() { return call("GET", "/_test/log", {})["entries"]; }
  void fault(const nlohmann::json &fault) {
    call("POST", "/_test/fault", QByteArray::fromStdString(fault.dump()));
  }
  // The extension side: queues an item in an identity's inbox.
  void send(const QString &address, const QString &kind, const QString &reqId) {
    const nlohmann::json body{
        {"kind", kind.toStdString()}, {"reqId", reqId.toStdString()}, {"env", "sealed"}};
    call("POST", "/v1/send/" + address.toUtf8(), QByteArray::fromStdString(body.dump()));
  }

  // The requests of one method whose path ends with suffix.
  std::vector<nlohmann::json> requests(const std::string &method, const std::string &suffix) {
    std::vector<nlohmann::json> out;
    for (const auto &e : log()) {
      const std::string path = e["path"];
      if (e["method"] == method && path.size() >= suffix.size() &&
          path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(e);
    }
    return out;
  }
  int waitingPolls() {
    int n = 0;
    for (const auto &e : requests("GET", "/v1/inbox"))
      n += e["status"] == 0 ? 1 : 0;
    return n;
  }

  // The identity-side exchanges, without the test hooks.
  std::vector<nlohmann::json> exchanges() {
    std::vector<nlohmann::json> out;
    for (const auto &e : log())
      if (e["path"].get<std::string>().rfind("/_test/", 0) != 0)
        out.push_back(e);
    return out;
  }

private:
  nlohmann::json call(const QByteArray &method, const QByteArray &path, const QByteArray &body) {
    QNetworkRequest request(QUrl(m_url + QString::fromUtf8(path.mid(1))));
    request.setSslConfiguration(m_tls);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(10000);
    QNetworkReply *reply = m_http.sendCustomRequest(request, method, body);
    const bool finished = runUntil([reply] { return reply->isFinished(); }, 10000);
    EXPECT_TRUE(finished) << "the relay did not answer " << path.constData();
    const QByteArray answer = reply->readAll();
    reply->deleteLater();
    return nlohmann::json::parse(answer.toStdString(), nullptr, false);
  }

  QTemporaryDir m_dir;
  QProcess m_process;
  QString m_url;
  QSslConfiguration m_tls;
  QNetworkAccessManager m_http;
};

// The browser harness playing an extension that pairs: it prints its code at once and finishes
// once the acceptance arrived.
class HarnessPairing {
public:
  void start(const RelayProcess &relay, const QString &stateFile, bool again = false,
             const QString &relayUrl = {}) {
    QStringList args{QStringLiteral("pair"),
                     QStringLiteral("--relay"),
                     relayUrl.isEmpty() ? relay.url() : relayUrl,
                     QStringLiteral("--ca"),
                     relay.caFile(),
                     QStringLiteral("--state"),
                     stateFile,
                     QStringLiteral("--timeout"),
                     QStringLiteral("30"),
                     QStringLiteral("--browser"),
                     QStringLiteral("Firefox 128 on Linux")};
    if (again)
      args << QStringLiteral("--again");
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(testpaths::path(TM_HARNESS), args);
    m_code = lineStartingWith(m_process, QStringLiteral("code: "));
  }
  ~HarnessPairing() {
    m_process.kill();
    m_process.waitForFinished(5000);
  }
  QString code() const { return m_code; }
  // The digits the browser shows, and its line about the grant; empty when nothing arrived.
  QString sas() { return lineStartingWith(m_process, QStringLiteral("sas: "), 30000); }
  QString paired() { return lineStartingWith(m_process, QStringLiteral("paired: "), 10000); }

private:
  QProcess m_process;
  QString m_code;
};

} // namespace testsupport
