#pragma once

#include "TestCertificates.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace tallowmark::testsite {

// How the site answers the callbacks that follow.
struct Reply {
  int status = 200;
  QByteArray body = R"({"ok":true})";
  QByteArray contentType = "application/json";
  QByteArray location;                // sent as a Location header when not empty (redirects)
  std::chrono::milliseconds delay{0}; // before the first byte of the answer
  // When positive: the headers announce a body of 60,000 bytes (below a client's cap), which
  // then arrives one byte per interval.
  std::chrono::milliseconds trickleEvery{0};
  // When positive: a 200 answer of this many bytes in chunked transfer encoding, written as fast
  // as the client takes it and made as it goes (never held whole).
  qint64 chunkedBytes = 0;
};

struct ReceivedCallback {
  QByteArray method;
  QByteArray path;
  QByteArray contentType;
  QByteArray rawBody;
  QStringList keys; // the members in the order of the raw text
  QString sessionId;
  QString vlad;
  QString signature;
  QString nonce;
  std::optional<QString> initialsPng;
  // The size of the PNG image that initialsPng carries; empty when it is not one.
  QSize initialsImageSize;
  bool issuedHere = false; // sessionId names a request of this site and nonce is its nonce
  bool signatureValid = false;
  QString signatureProblem; // why the signature did not verify
};

// A request as the site's "Copy request" link gives it, in each pasted form.
struct IssuedRequest {
  QString sid;
  QString nonce;
  QString rp;
  QString cb;
  // A signing request names these; a sign-in request none.
  QString t;
  std::optional<QString> docId;
  std::optional<QString> docTitle;
  std::optional<QString> fieldId;
  QString json() const;
  QString base64url() const;
  QString url() const; // a web address carrying the fields in its fragment
};

// A website for tests: HTTPS on 127.0.0.1 with a certificate authority made for the run. It
// issues requests, takes their callbacks, checks them with public information only and answers
// as scripted. It closes by itself when its lifetime ends.
class TestSite : public QObject {
  Q_OBJECT
public:
  // The published log of a VLAD, as a website resolves it; none when it is unknown.
  using LogSource = std::function<std::optional<QByteArray>(const QString &vladHex)>;

  // plainHttp: no TLS, for a client that cannot be told to trust the run's authority (the real
  // program, which sends to plain http on loopback only).
  explicit TestSite(std::chrono::milliseconds lifetime = std::chrono::seconds(120), QObject *parent = nullptr,
                    bool plainHttp = false);
  ~TestSite() override;

  // Listens on 127.0.0.1 at a free port; throws std::runtime_error when it cannot.
  void start();
  void stop();
  bool listening() const;
  quint16 port() const { return m_port; }
  QUrl url(const QString &path) const;

  const TestCertificates &certificates() const { return m_certificates; }
  // The default client configuration with this site's authority added to the trusted ones.
  QSslConfiguration clientConfiguration() const;

  IssuedRequest issue(const QString &rp = QStringLiteral("Test Site"),
                      const QString &path = QStringLiteral("/callback"));
  IssuedRequest issueSigning(const QString &rp, const std::optional<QString> &docTitle,
                             const std::optional<QString> &fieldId);
  void setReply(const Reply &reply) { m_reply = reply; }
  void setLogSource(LogSource source) { m_logSource = std::move(source); }

  const QList<ReceivedCallback> &callbacks() const { return m_callbacks; }
  // Every HTTP request that reached the site, whatever its path.
  int requestCount() const { return m_requestCount; }

signals:
  void callbackReceived();

private:
  void accept();
  void onData(QTcpSocket *socket);
  void answer(QTcpSocket *socket, const QByteArray &method, const QByteArray &path,
              const QHash<QByteArray, QByteArray> &headers, const QByteArray &body);
  void sendReply(QPointer<QTcpSocket> socket, Reply reply);
  void sendChunks(QPointer<QTcpSocket> socket, qint64 total);

  TestCertificates m_certificates;
  QTcpServer *m_server = nullptr;
  bool m_plainHttp = false;
  QTimer m_lifetime;
  quint16 m_port = 0;
  Reply m_reply;
  LogSource m_logSource;
  QHash<QString, QString> m_issued; // sid → nonce
  QList<ReceivedCallback> m_callbacks;
  QHash<QTcpSocket *, QByteArray> m_buffers;
  int m_requestCount = 0;
};

} // namespace tallowmark::testsite
