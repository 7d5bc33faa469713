/*
 * Answers HTTPS requests on the loopback address from scripted routes or a folder, with faults on
 * demand. Bytes gather per socket in m_buffers until onData() finds a complete request head, which
 * is logged and passed to answer(). That picks the route, works out status, headers and body, and
 * leaves the body to send(), stream() or pump(), for full speed, a set pace or no end. The work
 * runs on signals and timers of the event loop, so nothing is served unless that loop runs. Ports
 * and URLs are usable only after start().
 */
#include "TestFeedServer.h"

#include "LoopbackHttps.h"
#include "StatusText.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace tessary::testfeed {

namespace {

// Window bits of 15 + 16 make zlib write a gzip wrapper instead of its own. The buffer is sized
// from deflateBound(), so a single Z_FINISH call takes the whole input, and total_out then gives
// the real size.
QByteArray gzip(const QByteArray &data) {
  z_stream stream{};
  deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  QByteArray out(static_cast<qsizetype>(deflateBound(&stream, data.size())) + 32, Qt::Uninitialized);
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef *>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.truncate(static_cast<qsizetype>(stream.total_out));
  deflateEnd(&stream);
  return out;
}

// Both the largest single write in send() and the backlog at which it pauses.
constexpr qsizetype kPiece = 256 * 1024;

} // namespace

// The certificates exist from here on, so clientConfiguration() works before start(). The lifetime
// is only set here; its countdown begins in start().
TestFeedServer::TestFeedServer(std::chrono::milliseconds lifetime, QObject *parent)
    : QObject(parent), m_certificates(tallowmark::testsite::TestCertificates::generate()) {
  m_lifetime.setSingleShot(true);
  m_lifetime.setInterval(lifetime);
  connect(&m_lifetime, &QTimer::timeout, this, &TestFeedServer::stop);
}

TestFeedServer::~TestFeedServer() {
  stop();
}

void TestFeedServer::start() {
  m_server = new QSslServer(this);
  m_server->setSslConfiguration(tallowmark::testsite::serverConfiguration(m_certificates));
  connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TestFeedServer::accept);
  // Port 0 lets the system choose a free one, which is read back below for url().
  if (!m_server->listen(QHostAddress::LocalHost, 0))
    throw std::runtime_error("test feed: cannot listen: " + m_server->errorString().toStdString());
  m_port = m_server->serverPort();
  m_lifetime.start();
}

// Also runs from the destructor when start() was never called, hence the null check.
void TestFeedServer::stop() {
  m_lifetime.stop();
  if (m_server)
    m_server->close();
  const auto sockets = findChildren<QSslSocket *>();
  for (QSslSocket *socket : sockets)
    socket->abort();
  m_buffers.clear();
}

QString TestFeedServer::url(const QString &path) const {
  return QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path);
}

void TestFeedServer::setRoute(const QString &path, const Route &route) {
  m_routes.insert(path, route);
  // Forgetting the count makes the new route begin again at its first status and first faulty
  // request.
  m_served.remove(path);
}

QSslConfiguration TestFeedServer::clientConfiguration() const {
  return tallowmark::testsite::clientConfiguration(m_certificates);
}

int TestFeedServer::requestCount(const QString &path) const {
  int count = 0;
  for (const LoggedRequest &request : m_requests)
    count += request.path == path.toUtf8();
  return count;
}

void TestFeedServer::accept() {
  tallowmark::testsite::acceptConnections(m_server, this, m_buffers,
                                          [this](QSslSocket *socket) { onData(socket); });
}

void TestFeedServer::onData(QSslSocket *socket) {
  QByteArray &buffer = m_buffers[socket];
  buffer += socket->readAll();
  const auto head = tallowmark::testsite::requestHead(buffer);
  if (!head) {
    if (buffer.size() > tallowmark::testsite::kMaxRequestHeadBytes)
      socket->abort();
    return;
  }
  buffer.remove(0, head->bodyStart);
  LoggedRequest request;
  request.method = head->method;
  request.path = head->target;
  request.range = head->headers.value("range");
  request.acceptEncoding = head->headers.value("accept-encoding");
  // Logged once per request here, not in answer(), which runs again for a request that was held.
  m_requests.append(request);
  answer(socket, request);
}

void TestFeedServer::answer(QSslSocket *socket, const LoggedRequest &request) {
  const QString path = QString::fromUtf8(request.path);
  Route route;
  if (m_routes.contains(path)) {
    route = m_routes.value(path);
  } else {
    // The leading slash is dropped because QDir::filePath() returns an absolute path unchanged,
    // which would bypass the root folder.
    const QString local = QDir(m_root).filePath(path.mid(1));
    // A "<file>.hold" beside a served file holds its answer until the hold goes: tests act while
    // a download waits.
    if (!m_root.isEmpty() && !path.contains(QLatin1String("..")) &&
        QFile::exists(local + QStringLiteral(".hold"))) {
      // The socket owns the timer, so a client that gives up ends the polling too. Once the hold
      // is gone, answer() starts over from the top.
      auto *poll = new QTimer(socket);
      poll->setInterval(50);
      connect(poll, &QTimer::timeout, socket, [this, socket, request, poll, local] {
        if (QFile::exists(local + QStringLiteral(".hold")))
          return;
        poll->deleteLater();
        answer(socket, request);
      });
      poll->start();
      return;
    }
    QFile file(local);
    if (!m_root.isEmpty() && !path.contains(QLatin1String("..")) && file.open(QIODevice::ReadOnly)) {
      route.body = file.readAll();
    } else {
      route.statuses = {404};
      route.body = "not found";
    }
  }
  // Holds the number of earlier answers for this path. Requests still on hold returned above and
  // are not counted.
  const int served = m_served[path]++;
  // With faultyRequests = 2, requests counted 0 and 1 get the faults, and from 2 on only body,
  // range support, pace and ETag remain.
  if (route.faultyRequests && served >= *route.faultyRequests) {
    Route plain;
    plain.body = route.body;
    plain.honourRange = route.honourRange;
    plain.bytesPerSecond = route.bytesPerSecond;
    plain.etag = route.etag;
    route = plain;
  }
  // With statuses {503, 200} the first request gets 503, the second 200, and the third min(2, 1) =
  // 1, so 200 again.
  int status = route.statuses.isEmpty()
                   ? 200
                   : route.statuses.value(std::min<qsizetype>(served, route.statuses.size() - 1));
  QByteArray body = route.body;
  QByteArray extra;
  if (!route.redirectTo.isEmpty()) {
    status = 302;
    extra += "Location: " + route.redirectTo + "\r\n";
    body.clear();
  }
  if (!request.range.isEmpty() && status == 200) {
    if (route.contentRange) {
      status = 206;
      extra += "Content-Range: " + *route.contentRange + "\r\n";
    } else if (route.honourRange && request.range.startsWith("bytes=")) {
      // For "bytes=100-" the dash is at 9, so three characters are read and `from` is 100. A body
      // of 1000 bytes then gives "bytes 100-999/1000". An end after the dash is not read.
      const qint64 from = request.range.mid(6, request.range.indexOf('-') - 6).toLongLong();
      if (from >= body.size()) {
        status = 416;
        body = "unsatisfiable";
      } else {
        status = 206;
        extra += "Content-Range: bytes " + QByteArray::number(from) + "-" +
                 QByteArray::number(body.size() - 1) + "/" + QByteArray::number(body.size()) + "\r\n";
        body = body.mid(from);
      }
    }
  }
  if (!route.etag.isEmpty())
    extra += "ETag: " + route.etag + "\r\n";
  if (route.gzip) {
    // Compressed after the range cut and before the length is written, so Content-Length counts
    // compressed bytes while Content-Range counts plain ones.
    body = gzip(body);
    extra += "Content-Encoding: gzip\r\n";
  }
  QByteArray head =
      "HTTP/1.1 " + QByteArray::number(status) + " " + tallowmark::tools::statusText(status) + "\r\n";
  head += "Connection: close\r\nContent-Type: application/octet-stream\r\n" + extra;
  if (!route.noLength && !route.endless)
    head += "Content-Length: " + QByteArray::number(route.declaredLength.value_or(body.size())) + "\r\n";
  head += "\r\n";
  socket->write(head);
  if (route.stallAfterHeaders)
    return;
  if (route.endless) {
    pump(socket, body.isEmpty() ? QByteArray(64 * 1024, 'x') : body.left(64 * 1024));
    return;
  }
  if (route.closeAfter)
    body.truncate(*route.closeAfter);
  if (route.trickleEvery.count() > 0) {
    stream(socket, body, route.trickleEvery);
    return;
  }
  if (route.bytesPerSecond > 0) {
    // Twenty pieces a second: 100000 bytes per second gives 5000 per tick. The minimum of 1 keeps
    // rates below 20 from sending nothing forever.
    stream(socket, body, std::chrono::milliseconds(50), std::max<qsizetype>(1, route.bytesPerSecond / 20));
    return;
  }
  send(socket, body);
}

void TestFeedServer::send(QSslSocket *socket, QByteArray data) {
  // In pieces as the socket drains, so a large body is neither copied whole nor encrypted at once.
  auto offset = std::make_shared<qsizetype>(0);
  // Shared because the lambda must disconnect itself, yet the handle exists only once connect()
  // has returned.
  auto connection = std::make_shared<QMetaObject::Connection>();
  const auto more = [socket, data, offset, connection] {
    while (*offset < data.size() && socket->bytesToWrite() + socket->encryptedBytesToWrite() < kPiece) {
      const qsizetype n = std::min(kPiece, data.size() - *offset);
      socket->write(data.constData() + *offset, n);
      *offset += n;
    }
    if (*offset < data.size())
      return;
    QObject::disconnect(*connection);
    // Every answer ends its connection; a close after a short body is the fault itself.
    socket->disconnectFromHost();
  };
  *connection = connect(socket, &QSslSocket::encryptedBytesWritten, socket, more);
  // Starts the writing. The handle must be stored by now, since a small or empty body finishes
  // within this call.
  more();
}

// The first piece leaves after one interval, and the connection closes one tick after the last.
void TestFeedServer::stream(QSslSocket *socket, QByteArray data, std::chrono::milliseconds every,
                            qsizetype piece) {
  auto *timer = new QTimer(socket);
  timer->setInterval(every);
  auto offset = std::make_shared<qsizetype>(0);
  connect(timer, &QTimer::timeout, socket, [socket, timer, data, offset, piece] {
    if (*offset >= data.size()) {
      timer->stop();
      socket->disconnectFromHost();
      return;
    }
    socket->write(data.mid(*offset, piece));
    *offset += piece;
  });
  timer->start();
}

void TestFeedServer::pump(QSslSocket *socket, QByteArray block) {
  auto *timer = new QTimer(socket);
  timer->setInterval(1);
  connect(timer, &QTimer::timeout, socket, [socket, block] {
    // Skips ticks while 512 KiB are queued, so a slow reader cannot make memory grow without
    // limit. The timer ends with its socket.
    if (socket->encryptedBytesToWrite() + socket->bytesToWrite() < 512 * 1024)
      socket->write(block);
  });
  timer->start();
}

} // namespace tessary::testfeed
