// An HTTPS server on 127.0.0.1 that answers each path the way a careless or hostile server
// would: without end, too large, a byte at a time, not at all, redirects, huge headers. It runs
// on the test's event loop, keeps connections alive, counts them and the body bytes it sent, and
// its certificate is signed by an authority made for the run.
#pragma once

#include "LoopbackHttps.h"
#include "TestCertificates.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <memory>

namespace testsupport {

class HostileHttpsServer : public QObject {
public:
  HostileHttpsServer() : m_certificates(tallowmark::testsite::TestCertificates::generate()) {
    m_server.setSslConfiguration(tallowmark::testsite::serverConfiguration(m_certificates));
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
      while (m_server.hasPendingConnections())
        if (auto *s = qobject_cast<QSslSocket *>(m_server.nextPendingConnection()))
          serve(s);
    });
    m_server.listen(QHostAddress::LocalHost);
  }

  QUrl url(const QString &path) const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_server.serverPort()).arg(path));
  }
  const QSslCertificate &authority() const { return m_certificates.authority; }
  int connections() const { return m_connections; }
  int requests() const { return m_requests; }
  // Body bytes handed to the socket so far, over all answers.
  qint64 bodyBytesSent() const { return m_sent; }
  QByteArray lastRequest() const { return m_lastRequest; }
  // The trickle's pace.
  std::chrono::milliseconds trickleEvery{50};

private:
  void serve(QSslSocket *s) {
    ++m_connections;
    auto buffer = std::make_shared<QByteArray>();
    connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QIODevice::readyRead, s, [this, s, buffer] {
      *buffer += s->readAll();
      const std::optional<tallowmark::testsite::RequestHead> head =
          tallowmark::testsite::requestHead(*buffer);
      if (!head || buffer->size() < head->bodyStart + head->contentLength)
        return;
      m_lastRequest = buffer->left(head->bodyStart);
      buffer->remove(0, head->bodyStart + head->contentLength);
      ++m_requests;
      answer(s, head->target);
    });
  }

  void answer(QSslSocket *s, const QByteArray &path) {
    const QPointer<QSslSocket> socket(s);
    if (path == "/ok") {
      write(s, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello");
    } else if (path == "/endless") {
      s->write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
      stream(socket, [](qint64) {
        return QByteArray::number(64 * 1024, 16) + "\r\n" + QByteArray(64 * 1024, 'x') + "\r\n";
      });
    } else if (path == "/big-declared") {
      s->write("HTTP/1.1 200 OK\r\nContent-Length: 104857600\r\n\r\n");
      stream(socket, [](qint64) { return QByteArray(64 * 1024, 'x'); });
    } else if (path == "/big-undeclared") {
      s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
      stream(socket, [](qint64) { return QByteArray(64 * 1024, 'x'); });
    } else if (path == "/trickle" || path.startsWith("/trickle/")) {
      // Declared below every cap, so only a deadline can end it; "/trickle/N" ends after N bytes.
      const qint64 length = path == "/trickle" ? 60000 : path.mid(9).toLongLong();
      s->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n");
      auto *timer = new QTimer(s);
      auto left = std::make_shared<qint64>(length);
      connect(timer, &QTimer::timeout, s, [this, s, timer, left] {
        if (*left == 0) {
          timer->stop();
          return;
        }
        s->write("x");
        --*left;
        ++m_sent;
      });
      timer->start(trickleEvery);
    } else if (path == "/stall") {
      // Reads the request and never answers.
    } else if (path.startsWith("/redirect/")) {
      const int left = path.mid(10).toInt();
      const QByteArray target = left > 0 ? "/redirect/" + QByteArray::number(left - 1) : "/ok";
      write(s, "HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n", {});
    } else if (path == "/to-http") {
      write(s,
            "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" + QByteArray::number(m_server.serverPort()) +
                "/ok\r\nContent-Length: 0\r\n\r\n",
            {});
    } else if (path == "/endless-continue") {
      // Interim answers without end: each head is small, the whole never ends.
      stream(socket, [](qint64) { return QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(2048); });
    } else if (path == "/huge-headers") {
      QByteArray head = "HTTP/1.1 200 OK\r\n";
      for (int i = 0; i < 400; ++i)
        head += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(1000, 'h') + "\r\n";
      write(s, head + "Content-Length: 5\r\n\r\n", "hello");
    } else {
      write(s, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", {});
    }
  }

  void write(QSslSocket *s, const QByteArray &head, const QByteArray &body) {
    s->write(head + body);
    m_sent += body.size();
  }

  // Writes pieces as the client takes them, a little ahead, without end.
  template <typename Piece> void stream(QPointer<QSslSocket> socket, Piece piece) {
    auto refill = [this, socket, piece] {
      if (!socket)
        return;
      while (socket->bytesToWrite() + socket->encryptedBytesToWrite() < 256 * 1024) {
        const QByteArray p = piece(m_sent);
        socket->write(p);
        m_sent += p.size();
      }
    };
    connect(socket, &QSslSocket::encryptedBytesWritten, socket, refill);
    refill();
  }

  tallowmark::testsite::TestCertificates m_certificates;
  QSslServer m_server;
  int m_connections = 0;
  int m_requests = 0;
  qint64 m_sent = 0;
  QByteArray m_lastRequest;
};

} // namespace testsupport
