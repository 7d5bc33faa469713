/*
 * Runs a scripted web server on loopback that hands out login and signing requests and records
 * what comes back for them. Bytes gather per socket until one whole request is present; it is then
 * parsed, matched with the issued sessions, checked against the log that the log source returns,
 * stored and announced by a signal, and answered according to the current reply. The server has to
 * be started before requests are issued, because their callback address contains the port chosen
 * at that moment. Stopping drops connections and partial input but keeps issued sessions and
 * recorded callbacks.
 */
#include "TestSite.h"

#include "ChallengeCheck.h"
#include "LoopbackHttps.h"

#include <QImage>
#include <QRandomGenerator>
#include <QSslServer>
#include <QSslSocket>

#include <nlohmann/json.hpp>

#include <memory>
#include <stdexcept>

namespace tallowmark::testsite {

namespace {

constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

// The count must be a multiple of 4: the generator fills whole 32-bit words, and leftover bytes
// would stay uninitialized. 16 bytes give 32 hex digits.
QString randomHex(int bytes) {
  QByteArray data(bytes, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
  return QString::fromLatin1(data.toHex());
}

// Keeps separators inside a value from splitting the fragment: "A&B" becomes "A%26B".
QString pct(const QString &value) {
  return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace

QString IssuedRequest::json() const {
  nlohmann::ordered_json o;
  o["v"] = 1;
  o["sid"] = sid.toStdString();
  o["nonce"] = nonce.toStdString();
  o["rp"] = rp.toStdString();
  o["cb"] = cb.toStdString();
  // An empty t is left out, while the optional members below are left out only when unset, so an
  // empty title is still written as "".
  if (!t.isEmpty())
    o["t"] = t.toStdString();
  if (docId)
    o["docId"] = docId->toStdString();
  if (docTitle)
    o["docTitle"] = docTitle->toStdString();
  if (fieldId)
    o["fieldId"] = fieldId->toStdString();
  return QString::fromStdString(o.dump());
}

QString IssuedRequest::base64url() const {
  return QString::fromLatin1(
      json().toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString IssuedRequest::url() const {
  const QUrl callback(cb);
  // Each multi-argument arg() call substitutes its values in one pass. Chaining them singly would
  // break, because an encoded value such as "https%3A" contains "%3", which a later call could
  // take for a placeholder.
  return QStringLiteral("%1://%2:%3/login#sid=%4&nonce=%5&rp=%6&cb=%7")
      .arg(callback.scheme(), callback.host())
      .arg(callback.port())
      .arg(pct(sid), pct(nonce), pct(rp), pct(cb));
}

TestSite::TestSite(std::chrono::milliseconds lifetime, QObject *parent, bool plainHttp)
    : QObject(parent), m_certificates(TestCertificates::generate()), m_plainHttp(plainHttp) {
  m_lifetime.setSingleShot(true);
  m_lifetime.setInterval(lifetime);
  connect(&m_lifetime, &QTimer::timeout, this, &TestSite::stop);
}

// Sockets are dropped here while m_buffers still exists; the base class would delete the children
// only after the members are gone.
TestSite::~TestSite() {
  stop();
}

void TestSite::start() {
  if (m_plainHttp) {
    m_server = new QTcpServer(this);
  } else {
    auto *server = new QSslServer(this);
    server->setSslConfiguration(serverConfiguration(m_certificates));
    m_server = server;
  }
  connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TestSite::accept);
  // Port 0 lets the system pick a free one, so the real number can be read only after listen()
  // succeeds.
  if (!m_server->listen(QHostAddress::LocalHost, 0))
    throw std::runtime_error("test site: cannot listen: " + m_server->errorString().toStdString());
  m_port = m_server->serverPort();
  m_lifetime.start();
}

void TestSite::stop() {
  m_lifetime.stop();
  if (m_server)
    m_server->close();
  // The search is recursive, so it also finds sockets owned by the server object rather than
  // directly by this one.
  const auto sockets = findChildren<QTcpSocket *>();
  for (QTcpSocket *socket : sockets)
    socket->abort();
  m_buffers.clear();
}

bool TestSite::listening() const {
  return m_server && m_server->isListening();
}

QUrl TestSite::url(const QString &path) const {
  return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                  .arg(m_plainHttp ? QStringLiteral("http") : QStringLiteral("https"))
                  .arg(m_port)
                  .arg(path));
}

QSslConfiguration TestSite::clientConfiguration() const {
  return testsite::clientConfiguration(m_certificates);
}

IssuedRequest TestSite::issue(const QString &rp, const QString &path) {
  IssuedRequest r;
  r.sid = randomHex(16);
  r.nonce = randomHex(32);
  r.rp = rp;
  r.cb = url(path).toString();
  // Entries are never removed, so several callbacks for one session can each match.
  m_issued.insert(r.sid, r.nonce);
  return r;
}

IssuedRequest TestSite::issueSigning(const QString &rp, const std::optional<QString> &docTitle,
                                     const std::optional<QString> &fieldId) {
  IssuedRequest r = issue(rp);
  r.t = QStringLiteral("sign");
  r.docId = randomHex(8);
  r.docTitle = docTitle;
  r.fieldId = fieldId;
  return r;
}

void TestSite::accept() {
  acceptConnections(m_server, this, m_buffers, [this](QTcpSocket *socket) { onData(socket); });
}

void TestSite::onData(QTcpSocket *socket) {
  // The entry is removed once a request is complete, so later bytes on that connection find none
  // and are ignored.
  auto it = m_buffers.find(socket);
  if (it == m_buffers.end())
    return;
  QByteArray &buffer = it.value();
  buffer += socket->readAll();
  const std::optional<RequestHead> head = requestHead(buffer);
  if (!head) {
    if (buffer.size() > kMaxRequestHeadBytes)
      socket->abort();
    return;
  }
  const qint64 length = head->contentLength;
  // Checked before waiting for the body, so a client cannot make the buffer grow towards a huge
  // announced length. Exactly 1 MiB is still accepted.
  if (length < 0 || length > kMaxBodyBytes) {
    socket->abort();
    return;
  }
  // With a body starting at 200 and a length of 50, nothing happens until 250 bytes are there.
  if (buffer.size() < head->bodyStart + length)
    return;
  const QByteArray body = buffer.mid(head->bodyStart, length);
  // The reference into the hash dies here, which is why the body was copied out first.
  m_buffers.remove(socket);
  answer(socket, head->method, head->target, head->headers, body);
}

void TestSite::answer(QTcpSocket *socket, const QByteArray &method, const QByteArray &path,
                      const QHash<QByteArray, QByteArray> &headers, const QByteArray &body) {
  ++m_requestCount;
  ReceivedCallback received;
  received.method = method;
  received.path = path;
  received.contentType = headers.value("content-type");
  received.rawBody = body;
  // A body that is not JSON leaves the parsed fields empty, but the callback is still recorded and
  // answered.
  try {
    // ordered_json keeps the members in the order of the raw text.
    const auto parsed = nlohmann::ordered_json::parse(body.toStdString());
    if (parsed.is_object()) {
      for (const auto &[key, value] : parsed.items()) {
        // Listed before the type check, so members that are not strings show up here too.
        received.keys.append(QString::fromStdString(key));
        if (!value.is_string())
          continue;
        const QString text = QString::fromStdString(value.get<std::string>());
        if (key == "sessionId")
          received.sessionId = text;
        else if (key == "vlad")
          received.vlad = text;
        else if (key == "signature")
          received.signature = text;
        else if (key == "nonce")
          received.nonce = text;
        else if (key == "initialsPng")
          received.initialsPng = text;
      }
      if (received.initialsPng && received.initialsPng->startsWith(QLatin1String("data:image/png;base64,"))) {
        // 22 is the length of the "data:image/png;base64," prefix.
        const QByteArray png = QByteArray::fromBase64(received.initialsPng->mid(22).toLatin1());
        QImage image;
        if (png.startsWith("\x89PNG") && image.loadFromData(png, "PNG"))
          received.initialsImageSize = image.size();
      }
    }
  } catch (const nlohmann::json::exception &) {
  }
  // contains() is needed because value() yields an empty string for an unknown session, which
  // would equal a missing nonce.
  received.issuedHere =
      m_issued.contains(received.sessionId) && m_issued.value(received.sessionId) == received.nonce;
  if (!received.issuedHere) {
    received.signatureProblem = QStringLiteral("the session or its nonce is not one this site issued");
  } else {
    const std::optional<QByteArray> log = m_logSource ? m_logSource(received.vlad) : std::nullopt;
    received.signatureProblem =
        log ? challengeProblem(received.vlad, received.nonce, received.signature, *log)
            : QStringLiteral("the VLAD's log cannot be resolved");
  }
  received.signatureValid = received.signatureProblem.isEmpty();
  m_callbacks.append(received);
  emit callbackReceived();

  // Copied after the signal, so a directly connected slot can still choose this answer, while
  // later changes do not affect a delayed one.
  const Reply reply = m_reply;
  QPointer<QTcpSocket> guarded(socket);
  if (reply.delay.count() > 0)
    QTimer::singleShot(reply.delay, this, [this, guarded, reply] { sendReply(guarded, reply); });
  else
    sendReply(guarded, reply);
}

void TestSite::sendReply(QPointer<QTcpSocket> socket, Reply reply) {
  if (!socket)
    return;
  // Chunked mode takes precedence: status, body, content type, location and trickling are then
  // ignored.
  if (reply.chunkedBytes > 0) {
    socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/json\r\n"
                  "Transfer-Encoding: chunked\r\n\r\n");
    sendChunks(socket, reply.chunkedBytes);
    return;
  }
  const bool trickle = reply.trickleEvery.count() > 0;
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + statusText(reply.status) +
                    "\r\nConnection: close\r\n";
  if (!reply.contentType.isEmpty())
    head += "Content-Type: " + reply.contentType + "\r\n";
  if (!reply.location.isEmpty())
    head += "Location: " + reply.location + "\r\n";
  // When trickling, the scripted body is not sent; single spaces are. At 100 ms each, the
  // announced 60000 bytes would take 100 minutes.
  head += "Content-Length: " + QByteArray::number(trickle ? 60000 : reply.body.size()) + "\r\n\r\n";
  if (!trickle) {
    socket->write(head + reply.body);
    socket->disconnectFromHost();
    return;
  }
  socket->write(head);
  // Owned by the socket, so the trickle ends when the socket is deleted.
  auto *timer = new QTimer(socket);
  timer->setInterval(reply.trickleEvery);
  connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
  timer->start();
}

void TestSite::sendChunks(QPointer<QTcpSocket> socket, qint64 total) {
  constexpr qint64 kChunk = 64 * 1024;
  // Kept a little ahead of the client and refilled as it reads, so nothing piles up here.
  constexpr qint64 kAhead = 4 * kChunk;
  // Shared because each connection below stores its own copy of the lambda, and all must advance
  // one count.
  auto sent = std::make_shared<qint64>(0);
  // The size line is hexadecimal: 65536 is written as "10000".
  const QByteArray chunk = QByteArray::number(kChunk, 16) + "\r\n" + QByteArray(kChunk, ' ') + "\r\n";
  auto refill = [socket, sent, total, chunk] {
    if (!socket)
      return;
    // A TLS socket encrypts on write: what waits is in its encrypted buffer.
    const auto pending = [&socket] {
      auto *ssl = qobject_cast<QSslSocket *>(socket.data());
      return socket->bytesToWrite() + (ssl ? ssl->encryptedBytesToWrite() : 0);
    };
    // Whole chunks only, so the total is rounded up: 100000 bytes go out as two chunks, 131072
    // bytes.
    while (*sent < total && pending() < kAhead) {
      socket->write(chunk);
      *sent += kChunk;
    }
    if (*sent >= total) {
      socket->write("0\r\n\r\n");
      socket->disconnectFromHost();
    }
  };
  connect(socket, &QIODevice::bytesWritten, socket, refill);
  if (auto *ssl = qobject_cast<QSslSocket *>(socket.data()))
    connect(ssl, &QSslSocket::encryptedBytesWritten, socket, refill);
  // The first call has to be made by hand, since the signals fire only after something was
  // written.
  refill();
}

} // namespace tallowmark::testsite
