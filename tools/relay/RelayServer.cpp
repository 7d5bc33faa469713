/*
 * Serves the relay's HTTP interface on Qt's event loop. onData() gathers bytes per connection and
 * cuts out one request, route() authenticates it and works on the store, and reply() writes the
 * answer and sets off the next request in the buffer. A poll that finds nothing can be parked in
 * m_waiters by hold(), and route() then returns no answer. wake(), called after something is
 * stored, or the poll's own timer answers it later. The socket property tm-busy is true meanwhile,
 * so answers keep the order of the requests.
 */
#include "RelayServer.h"

#include "RelayAuth.h"
#include "RequestHead.h"
#include "StatusText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslServer>
#include <QTcpServer>
#include <QUrlQuery>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

namespace tallowmark::relay {

namespace {

constexpr qsizetype kMaxHead = 16 * 1024;

RelayServer::Answer error(int status, const char *code) {
  return {status,
          QJsonDocument(QJsonObject{{"error", QString::fromLatin1(code)}}).toJson(QJsonDocument::Compact)};
}

// None for broken JSON and also for valid JSON that is not an object, such as an array.
std::optional<QJsonObject> objectOf(const QByteArray &body) {
  QJsonParseError e;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &e);
  if (e.error != QJsonParseError::NoError || !doc.isObject())
    return std::nullopt;
  return doc.object();
}

// A base64url text of exactly `size` bytes.
bool isKey(const QByteArray &text, qsizetype size) {
  // In characters, 32 bytes are 43 and 16 bytes are 22.
  const auto bytes = unb64u(text.toStdString());
  return bytes && bytes->size() == size;
}

// A missing field and one of another type both read as empty, which the routes refuse as a bad
// body.
QByteArray textOf(const QJsonObject &o, const char *key) {
  const QJsonValue v = o.value(QLatin1String(key));
  return v.isString() ? v.toString().toUtf8() : QByteArray();
}

} // namespace

RelayServer::RelayServer(RelayStore &store, RelayLimits limits, std::function<qint64()> clock,
                         QObject *parent)
    : QObject(parent), m_store(store), m_limits(limits), m_clock(std::move(clock)) {
  // Only the interval is set here; listen() starts the timer once the port is open.
  m_sweep.setInterval(std::chrono::minutes(1));
  connect(&m_sweep, &QTimer::timeout, this, [this] {
    // Caught here because an exception must not pass through Qt's event loop. The timer goes on,
    // so the next minute tries again.
    try {
      m_store.sweep(now());
    } catch (const StoreError &e) {
      qWarning("%s", e.what());
    }
  });
}

RelayServer::~RelayServer() {
  for (Waiter &w : m_waiters)
    delete w.timer;
}

void RelayServer::listen(const QHostAddress &address, quint16 port, std::optional<QSslConfiguration> tls) {
  if (tls) {
    auto *server = new QSslServer(this);
    server->setSslConfiguration(*tls);
    // A client that never finishes its handshake is let go.
    server->setHandshakeTimeout(10000);
    m_server = server;
  } else {
    m_server = new QTcpServer(this);
  }
  // This signal comes when a connection is in the queue, which for QSslServer is after the
  // handshake; newConnection can come before it, with nothing yet to fetch.
  connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &RelayServer::accept);
  if (!m_server->listen(address, port))
    throw std::runtime_error("cannot listen on " + address.toString().toStdString() + ":" +
                             std::to_string(port) + ": " + m_server->errorString().toStdString());
  m_sweep.start();
}

quint16 RelayServer::port() const {
  return m_server ? m_server->serverPort() : 0;
}

void RelayServer::accept() {
  while (m_server->hasPendingConnections()) {
    QTcpSocket *socket = m_server->nextPendingConnection();
    if (!socket)
      continue;
    socket->setParent(this);
    m_buffers.insert(socket, {});
    connect(socket, &QIODevice::readyRead, this, [this, socket] { onData(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
      m_buffers.remove(socket);
      socket->deleteLater();
    });
    // Bytes that came before readyRead was connected have had their signal already, so they are
    // read here; otherwise a client that sent its whole request at once could wait forever.
    if (socket->bytesAvailable() > 0)
      onData(socket);
  }
}

void RelayServer::onData(QTcpSocket *socket) {
  // reply() removes the buffer of a connection it closes, so whatever such a client still sends is
  // ignored.
  auto it = m_buffers.find(socket);
  if (it == m_buffers.end())
    return;
  QByteArray &buffer = it.value();
  buffer += socket->readAll();
  // One request at a time per connection: a held poll keeps the next waiting.
  if (socket->property("tm-busy").toBool())
    return;
  const std::optional<tools::RequestHead> head = tools::requestHead(buffer);
  // Without the blank line the head is incomplete: up to 16384 bytes wait for more, beyond that
  // the answer is 431.
  if (!head) {
    if (buffer.size() > kMaxHead)
      reply(socket, error(431, "head-too-large"), true);
    return;
  }
  const QList<QByteArray> &first = head->requestLine;
  if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) {
    reply(socket, error(400, "bad-request"), true);
    return;
  }
  Request request;
  request.method = head->method;
  request.path = head->path();
  request.query = head->query();
  request.headers = head->headers;
  // The body is measured by Content-Length alone. A chunked body would be taken for the next
  // request, so it is refused and the connection closed.
  if (request.headers.contains("transfer-encoding")) {
    reply(socket, error(411, "length-required"), true);
    return;
  }
  bool ok = true;
  // Parsed again because head->contentLength is 0 for a bad number too. Here "12x" gives 400,
  // while a missing header counts as 0.
  const QByteArray lengthText = request.headers.value("content-length", "0");
  const qint64 length = lengthText.toLongLong(&ok);
  if (!ok || length < 0) {
    reply(socket, error(400, "bad-request"), true);
    return;
  }
  // A body over the limit is still read up to a hard cap, so that the client gets the 413
  // rather than a connection reset while it sends; the connection ends with the answer.
  if (length > 16 * m_limits.maxBody) {
    reply(socket, error(413, "too-large"), true);
    return;
  }
  const qsizetype bodyStart = head->bodyStart;
  // The request stays in the buffer until the rest arrives; the next readyRead parses the head
  // anew.
  if (buffer.size() < bodyStart + length)
    return;
  if (length > m_limits.maxBody) {
    reply(socket, error(413, "too-large"), true);
    return;
  }
  request.body = buffer.mid(bodyStart, length);
  // Cut out and marked busy before handle(), which may answer at once: reply() clears the mark and
  // takes anything left in the buffer for a further request.
  buffer.remove(0, bodyStart + length);
  socket->setProperty("tm-busy", true);
  handle(socket, request);
}

void RelayServer::handle(QTcpSocket *socket, const Request &request) {
  std::optional<Answer> answer;
  try {
    answer = route(socket, request);
  } catch (const StoreError &e) {
    qWarning("%s", e.what());
    answer = error(503, "store-unavailable");
  }
  // No answer means that hold() has parked the request; the socket stays busy until wake() or the
  // timer replies.
  if (answer)
    reply(socket, *answer);
}

// Returns the refusal, or none and the key in pub. A time stamp is recorded only after its
// signature has passed, so requests that fail the check leave nothing in the store.
std::optional<RelayServer::Answer> RelayServer::authenticate(const Request &request, QByteArray &pub) {
  const SignedHeaders headers{request.headers.value("x-tm-pub"), request.headers.value("x-tm-ts"),
                              request.headers.value("x-tm-sig")};
  const qint64 t = now();
  const AuthCheck check = checkSignedRequest(headers, request.method, request.path, request.body, t);
  if (!check.error.isEmpty())
    return error(401, check.error.constData());
  // The record gets the last second at which the window still admits the request: one stamped 1000
  // passes until 1300, and later it is stale anyway.
  if (!m_store.firstUse(headers.pub + ' ' + headers.ts, check.time + kAuthWindow, t))
    return error(401, "replayed");
  pub = headers.pub;
  return std::nullopt;
}

std::optional<RelayServer::Answer> RelayServer::route(QTcpSocket *socket, const Request &request) {
  // The slash is part of the test, so the prefix "/fill" does not match "/fillx/v1/inbox".
  if (!request.path.startsWith(m_limits.prefix + '/'))
    return error(404, "not-found");
  // The signature covers the full path; the routes lie below the prefix.
  const QByteArray path = request.path.mid(m_limits.prefix.size());
  const bool post = request.method == "POST";
  const bool get = request.method == "GET";
  QByteArray pub;
  // Runs before every route. A valid signature from any key is enough for sending and for fetching
  // a slot; the routes further down ask for a registered key too.
  if (auto refusal = authenticate(request, pub))
    return refusal;
  const qint64 t = now();

  // The extension's side: leave an envelope in an identity's inbox, fetch an answer.
  if (path.startsWith("/v1/send/")) {
    if (!post)
      return error(405, "method-not-allowed");
    // "/v1/send/" has nine characters, as have "/v1/resp/" and "/v1/pair/" below.
    const QByteArray address = path.mid(9);
    if (!isKey(address, 32))
      return error(400, "bad-path");
    const std::optional<QJsonObject> body = objectOf(request.body);
    const Item item{body ? textOf(*body, "kind") : QByteArray(), body ? textOf(*body, "reqId") : QByteArray(),
                    body ? textOf(*body, "env") : QByteArray()};
    if (item.kind.isEmpty() || item.kind.size() > 32 || !isKey(item.reqId, 16) || item.env.isEmpty())
      return error(400, "bad-body");
    // Asked before boundKey(), so a handed-over address answers 410 whether or not a key is still
    // bound to it.
    if (m_store.handedOver(address, t))
      return error(410, "keys-changed");
    if (!m_store.boundKey(address, t))
      return error(404, "no-such-inbox");
    // An item the store already has passes even when the inbox is full, so a sender can repeat a
    // request whose answer was lost. With a limit of 64 and 64 items, a new one gets 429.
    if (!m_store.hasItem(address, item, t) && m_store.itemCount(address, t) >= m_limits.maxItems)
      return error(429, "inbox-full");
    m_store.addItem(address, item, t + m_limits.itemLifetime);
    // Held polls are answered inside this call, before the sender gets its 201.
    wake();
    return Answer{201, "{}"};
  }
  const bool slotPath = path.startsWith("/v1/resp/") || path.startsWith("/v1/pair/");
  if (slotPath && get) {
    if (!isKey(path.mid(9), 16))
      return error(400, "bad-path");
    // The slot name keeps its kind, "resp/" or "pair/" plus the id, so equal ids of the two kinds
    // stay apart. The empty pub tells hold() to wait for a slot, not an inbox.
    return hold(socket, request, {}, path.mid(4));
  }

  // The identity's side.
  if (path == "/v1/push/register") {
    if (!post)
      return error(405, "method-not-allowed");
    const std::optional<QJsonObject> body = objectOf(request.body);
    const QByteArray to = body ? textOf(*body, "to") : QByteArray();
    if (!isKey(to, 32))
      return error(400, "bad-body");
    const std::optional<QByteArray> bound = m_store.boundKey(to, t);
    // The same key may register again, which binds the address with a new expiry; another key is
    // refused while the binding lasts.
    if (bound && *bound != pub)
      return error(409, "bound-to-other-key");
    m_store.bind(to, pub, t + m_limits.bindingLifetime);
    return Answer{200, "{}"};
  }
  // From here on the signing key needs at least one bound address. Registration has to stay above
  // this line, or no key could get its first.
  if (m_store.addressesOf(pub, t).isEmpty())
    return error(403, "not-registered");
  if (path == "/v1/inbox") {
    if (!get)
      return error(405, "method-not-allowed");
    return hold(socket, request, pub, {});
  }
  if (slotPath && post) {
    if (!isKey(path.mid(9), 16))
      return error(400, "bad-path");
    const std::optional<QJsonObject> body = objectOf(request.body);
    const QByteArray env = body ? textOf(*body, "env") : QByteArray();
    if (env.isEmpty())
      return error(400, "bad-body");
    const QByteArray slot = path.mid(4);
    // The first answer stands: a second one for the same slot is refused while the store still has
    // it.
    if (m_store.hasSlot(slot, t))
      return error(409, "already-answered");
    m_store.putSlot(slot, env, t + m_limits.itemLifetime);
    wake();
    return Answer{201, "{}"};
  }
  if (path == "/v1/push/handover") {
    if (!post)
      return error(405, "method-not-allowed");
    const std::optional<QJsonObject> body = objectOf(request.body);
    const QByteArray to = body ? textOf(*body, "to") : QByteArray();
    const QByteArray newPub = body ? textOf(*body, "newPub") : QByteArray();
    if (!isKey(to, 32) || !isKey(newPub, 32))
      return error(400, "bad-body");
    for (const QByteArray &address : m_store.addressesOf(pub, t)) {
      // The target itself is left out; marked as handed over, it would answer senders with 410.
      if (address != to)
        m_store.handOver(address, to, t + m_limits.bindingLifetime);
    }
    m_store.bind(to, newPub, t + m_limits.bindingLifetime);
    return Answer{200, "{}"};
  }
  return error(404, "not-found");
}

// None instead of an empty list, which hold() and wake() take as a reason to keep waiting.
std::optional<RelayServer::Answer> RelayServer::inboxAnswer(const QByteArray &pub) {
  const QList<Item> items = m_store.takeItems(m_store.addressesOf(pub, now()), now());
  if (items.isEmpty())
    return std::nullopt;
  QJsonArray list;
  for (const Item &i : items)
    list.append(QJsonObject{{"kind", QString::fromUtf8(i.kind)},
                            {"reqId", QString::fromUtf8(i.reqId)},
                            {"env", QString::fromUtf8(i.env)}});
  return Answer{200, QJsonDocument(QJsonObject{{"items", list}}).toJson(QJsonDocument::Compact)};
}

std::optional<RelayServer::Answer> RelayServer::slotAnswer(const QByteArray &slot) {
  const std::optional<QByteArray> env = m_store.takeSlot(slot, now());
  if (!env)
    return std::nullopt;
  return Answer{200,
                QJsonDocument(QJsonObject{{"env", QString::fromUtf8(*env)}}).toJson(QJsonDocument::Compact)};
}

std::optional<RelayServer::Answer> RelayServer::hold(QTcpSocket *socket, const Request &request,
                                                     const QByteArray &pub, const QByteArray &slot) {
  // What is already there is answered at once, whatever the wait.
  if (auto ready = pub.isEmpty() ? slotAnswer(slot) : inboxAnswer(pub))
    return ready;
  // A missing, malformed or negative wait becomes 0, which answers 204 right away; a larger one
  // than maxWait is cut down to it.
  const int wait =
      std::clamp(QUrlQuery(QString::fromLatin1(request.query)).queryItemValue(QStringLiteral("wait")).toInt(),
                 0, m_limits.maxWait);
  if (wait == 0)
    return Answer{204, {}};
  if (m_waiters.size() >= m_limits.maxWaiters)
    return error(503, "too-many-polls");
  auto *timer = new QTimer(this);
  timer->setSingleShot(true);
  // The waiter is looked up by its timer, not by a stored index, since indexes shift whenever
  // another waiter leaves the list.
  connect(timer, &QTimer::timeout, this, [this, timer] {
    for (qsizetype i = 0; i < m_waiters.size(); ++i) {
      if (m_waiters[i].timer != timer)
        continue;
      const Waiter done = m_waiters.takeAt(i);
      // The timer is still emitting the signal that runs this code, so it must not be deleted on
      // the spot; wake() runs outside it and can.
      done.timer->deleteLater();
      if (done.socket)
        reply(done.socket, {204, {}});
      return;
    }
  });
  timer->start(std::chrono::seconds(wait));
  m_waiters.append({socket, pub, slot, timer});
  return std::nullopt;
}

void RelayServer::wake() {
  // Nothing says what was stored, so each waiter asks the store for its own inbox or slot. Where
  // an entry is removed, i steps back, or the one that moves into its place would be skipped.
  for (qsizetype i = 0; i < m_waiters.size(); ++i) {
    Waiter &w = m_waiters[i];
    // Tested before the store is asked, so takeSlot() and takeItems() do not run for a client that
    // has gone.
    if (!w.socket) {
      delete w.timer;
      m_waiters.removeAt(i--);
      continue;
    }
    const std::optional<Answer> answer = w.pub.isEmpty() ? slotAnswer(w.slot) : inboxAnswer(w.pub);
    if (!answer)
      continue;
    // Takes a copy, because w refers into the list and is invalid once the entry is removed.
    const Waiter done = m_waiters.takeAt(i--);
    delete done.timer;
    reply(done.socket, *answer);
  }
}

void RelayServer::reply(QTcpSocket *socket, const Answer &answer, bool close) {
  QByteArray head =
      "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + tools::statusText(answer.status) + "\r\n";
  if (!answer.body.isEmpty())
    head += "Content-Type: application/json\r\n";
  head += "Cache-Control: no-store\r\n";
  if (close)
    head += "Connection: close\r\n";
  head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
  socket->write(head + answer.body);
  if (close) {
    // Removed first, so that onData() finds no buffer for this socket any more.
    // disconnectFromHost() still sends what has been written before it closes.
    m_buffers.remove(socket);
    socket->disconnectFromHost();
    return;
  }
  // Has to come before the next onData(), which returns early on a busy socket.
  socket->setProperty("tm-busy", false);
  // A request that came while this one was being answered.
  if (!m_buffers.value(socket).isEmpty()) {
    QPointer<QTcpSocket> guarded(socket);
    // Deferred to the event loop, not called directly: reply() may be running inside wake(), and a
    // further request could change m_waiters in the middle of that loop. The guarded pointer
    // covers a socket deleted before the call comes.
    QTimer::singleShot(0, this, [this, guarded] {
      if (guarded)
        onData(guarded);
    });
  }
}

} // namespace tallowmark::relay
