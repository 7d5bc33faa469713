#pragma once

#include "TestCertificates.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

class QSslServer;
class QSslSocket;

namespace tessary::testfeed {

// How one path answers, and how it misbehaves.
struct Route {
  QByteArray body;
  // One status per request in turn; the last one repeats. Empty: 200.
  QList<int> statuses;
  // Announced instead of the body's true length.
  std::optional<qint64> declaredLength;
  // No Content-Length at all; the body ends when the connection closes.
  bool noLength = false;
  // After the headers, nothing more arrives and the connection stays open.
  bool stallAfterHeaders = false;
  // One byte of the body per interval.
  std::chrono::milliseconds trickleEvery{0};
  // The body at about this pace, in pieces a twentieth of a second apart.
  qint64 bytesPerSecond = 0;
  // Sent as the "ETag" header.
  QByteArray etag;
  // The connection closes after this many bytes of the body.
  std::optional<qint64> closeAfter;
  // The body never ends (no length): the first bytes of `body` repeated.
  bool endless = false;
  // A request with a Range header gets 206 with this Content-Range and `body` as it is.
  std::optional<QByteArray> contentRange;
  // Ranges served truthfully from `body` with 206.
  bool honourRange = false;
  // Sent gzip-compressed with "Content-Encoding: gzip", whatever the client asked.
  bool gzip = false;
  // 302 to this address.
  QByteArray redirectTo;
  // When set, the faults above apply only to this many first requests; later ones are served
  // plainly.
  std::optional<int> faultyRequests;
};

struct LoggedRequest {
  QByteArray method;
  QByteArray path;
  QByteArray range;
  QByteArray acceptEncoding;
};

// An update feed server for tests: HTTPS on 127.0.0.1 with a certificate authority made for the
// run, scripted answers per path, a log of every request. Closes by itself when its lifetime
// ends.
class TestFeedServer : public QObject {
  Q_OBJECT
public:
  explicit TestFeedServer(std::chrono::milliseconds lifetime = std::chrono::seconds(120),
                          QObject *parent = nullptr);
  ~TestFeedServer() override;

  // Throws std::runtime_error when it cannot listen.
  void start();
  void stop();
  quint16 port() const { return m_port; }
  QString url(const QString &path) const;

  void setRoute(const QString &path, const Route &route);
  // Paths without a route are served from this folder (404 when missing).
  void setRoot(const QString &folder) { m_root = folder; }

  const tallowmark::testsite::TestCertificates &certificates() const { return m_certificates; }
  QSslConfiguration clientConfiguration() const;
  const QList<LoggedRequest> &requests() const { return m_requests; }
  int requestCount(const QString &path) const;

private:
  void accept();
  void onData(QSslSocket *socket);
  void answer(QSslSocket *socket, const LoggedRequest &request);
  void send(QSslSocket *socket, QByteArray data);
  void stream(QSslSocket *socket, QByteArray data, std::chrono::milliseconds every, qsizetype piece = 1);
  void pump(QSslSocket *socket, QByteArray block);

  tallowmark::testsite::TestCertificates m_certificates;
  QSslServer *m_server = nullptr;
  QTimer m_lifetime;
  quint16 m_port = 0;
  QHash<QString, Route> m_routes;
  QHash<QString, int> m_served;
  QString m_root;
  QHash<QSslSocket *, QByteArray> m_buffers;
  QList<LoggedRequest> m_requests;
};

} // namespace tessary::testfeed
