// What the browser fill benchmarks share: the test relay as its own process on loopback with the
// fill relay client trusting its authority, an identity with its fill keys, a browser's sealed
// request as the harness makes one, and the figures printed one line each.
#pragma once

#include "fill/FillEncoding.h"
#include "fill/FillRelayClient.h"
#include "platform/http/HttpClient.h"

#include "ambrel/bindings/Operations.h"

#include "BuildPaths.h"
#include "HarnessMessages.h"
#include "Waits.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fillbench {

template <typename T> T run(QCoro::Task<T> task) {
  return testsupport::waitFor(std::move(task));
}

inline harness::Bytes hb(const QByteArray &b) {
  return harness::Bytes(b.begin(), b.end());
}

// One line: the label in width columns, then median, p95 and min in ms with that many decimals.
inline void report(const char *what, std::vector<double> ms, int width, int decimals) {
  std::sort(ms.begin(), ms.end());
  std::printf("%-*s n=%zu median %.*f ms  p95 %.*f ms  min %.*f ms\n", width, what, ms.size(), decimals,
              ms[ms.size() / 2], decimals, ms[ms.size() * 95 / 100], decimals, ms.front());
}

// The test relay under dir/relay until the end of the benchmark; the client trusts its authority.
class Relay {
public:
  explicit Relay(const QTemporaryDir &dir) : m_dir(dir.filePath(QStringLiteral("relay"))) {}
  ~Relay() { stop(); }

  // Whether it runs and told its port.
  bool start() {
    m_process.start(testpaths::path(TM_TESTRELAY),
                    {QStringLiteral("--dir"), m_dir, QStringLiteral("--lifetime"), QStringLiteral("600")});
    if (!m_process.waitForReadyRead(20000))
      return false;
    QFile portFile(m_dir + QStringLiteral("/port"));
    if (!portFile.open(QIODevice::ReadOnly))
      return false;
    base = QStringLiteral("https://127.0.0.1:%1").arg(QString::fromLatin1(portFile.readAll().trimmed()));
    tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(QSslCertificate::fromPath(m_dir + QStringLiteral("/ca.pem"), QSsl::Pem));
    platform::http::setTestAuthoritiesForTesting(
        QSslCertificate::fromPath(m_dir + QStringLiteral("/ca.pem"), QSsl::Pem));
    return true;
  }

  void stop() {
    m_process.kill();
    m_process.waitForFinished(5000);
  }

  // "https://127.0.0.1:port", no slash at the end.
  QString base;
  QSslConfiguration tls;

private:
  QString m_dir;
  QProcess m_process;
};

// A new identity under dir/id and its fill keys.
struct Identity {
  explicit Identity(const QTemporaryDir &dir)
      : folder(dir.filePath(QStringLiteral("id"))), g(run(ambrel::identity::generateIdentity(folder))),
        keys(run(ambrel::fill::fillIdentityKeys(folder, g.primarySecret, g.encryptSecret))) {}

  QString folder;
  ambrel::GeneratedIdentity g;
  ambrel::FillKeys keys;
};

// A request of login.example.com under grant, valid for two minutes, with the code 42-17 among
// three; its reply key is new, its secret left in replySecret.
inline harness::Request loginRequest(const harness::Bytes &grant, harness::Bytes &replySecret) {
  replySecret = harness::randomBytes(32);
  harness::Request r;
  r.req = harness::randomBytes(16);
  r.grant = grant;
  r.reply = harness::x25519Public(replySecret);
  r.origin = r.origin2 = r.origin3 = "https://login.example.com";
  r.rpId = "example.com";
  r.title = "Example";
  r.code = "42-17";
  r.codes = {"08-93", "42-17", "61-25"};
  r.iat = uint64_t(tallowmark::fill::systemNowSeconds());
  r.exp = r.iat + 120;
  return r;
}

// The body of a harness send of a sealed request.
inline QByteArray sendBody(const harness::Request &r, const std::string &env) {
  return QByteArray::fromStdString(
      nlohmann::json{{"kind", "request"}, {"reqId", harness::b64u(r.req)}, {"env", env}}.dump());
}

} // namespace fillbench
