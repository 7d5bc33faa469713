/*
 * Runs an HTTPS relay on the loopback address that queues envelopes in memory. Bytes arrive
 * through accept and onData, which cuts one request at a time out of the connection's buffer;
 * handle logs it and lets a matching fault, a test route or route choose the answer, and reply
 * writes it. A poll that finds nothing may be parked in m_waiters until wake has something for it
 * or its timer ends it with 204. m_busy keeps a connection to one request until reply clears it.
 * No member is locked, so calls belong on the object's thread.
 */
#include "TestRelay.h"

#include "HarnessRelayAuth.h"
#include "LoopbackHttps.h"

#include <QDateTime>
#include <QSslServer>
#include <QSslSocket>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tallowmark::testrelay {

namespace {

using json = nlohmann::ordered_json;
using testsite::statusText;

constexpr int kMaxWait = 25;

QByteArray errorBody(const char *code) {
  return QByteArray::fromStdString(json{{"error", code}}.dump());
}

std::optional<json> objectOf(const QByteArray &body) {
  try {
    json j = json::parse(body.toStdString());
    if (j.is_object())
      return j;
  } catch (const json::exception &) {
  }
  return std::nullopt;
}

bool isAddress(const json &value) {
  if (!value.is_string())
    return false;
  const auto bytes = harness::unb64u(value.get<std::string>());
  return bytes && bytes->size() == 32;
}

harness::Bytes bytesOf(const QByteArray &b) {
  return harness::Bytes(b.begin(), b.end());
}

} // namespace

TestRelay::TestRelay(std::chrono::milliseconds lifetime, QObject *parent)
    : QObject(parent), m_certificates(testsite::TestCertificates::generate()),
      m_clock([] { return QDateTime::currentSecsSinceEpoch(); }) {
  m_lifetime.setSingleShot(true);
  m_lifetime.setInterval(lifetime);
  connect(&m_lifetime, &QTimer::timeout, this, &TestRelay::stop);
}

TestRelay::~TestRelay() {
  stop();
}

void TestRelay::start(quint16 port) {
  m_server = new QSslServer(this);
  m_server->setSslConfiguration(testsite::serverConfiguration(m_certificates));
  connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &TestRelay::accept);
  if (!m_server->listen(QHostAddress::LocalHost, port))
    throw std::runtime_error("test relay: cannot listen: " + m_server->errorString().toStdString());
  // With port 0 the system picks a free port, so the number that url needs is read back once
  // listen has succeeded.
  m_port = m_server->serverPort();
  m_lifetime.start();
}

// Drops the held polls before the sockets, so that no timer is left to answer them. m_known is
// left alone, as its entries go when the sockets are destroyed. The destructor may run this a
// second time.
void TestRelay::stop() {
  m_lifetime.stop();
  if (m_server)
    m_server->close();
  for (Waiter &w : m_waiters)
    delete w.timer;
  m_waiters.clear();
  const auto sockets = findChildren<QSslSocket *>();
  for (QSslSocket *socket : sockets)
    socket->abort();
  m_buffers.clear();
  m_busy.clear();
}

QUrl TestRelay::url(const QString &path) const {
  return QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path));
}

QSslConfiguration TestRelay::clientConfiguration() const {
  return testsite::clientConfiguration(m_certificates);
}

void TestRelay::reset() {
  m_faults.clear();
  m_log.clear();
  m_bindings.clear();
  m_aliases.clear();
  m_inbox.clear();
  m_slots.clear();
  m_seenStamps.clear();
}

void TestRelay::accept() {
  testsite::acceptConnections(m_server, this, m_buffers, [this](QSslSocket *socket) { onData(socket); });
}

// Runs for new bytes and again from reply when some are left over, so the buffer may hold a
// partial head, a partial body or several requests.
void TestRelay::onData(QSslSocket *socket) {
  auto it = m_buffers.find(socket);
  if (it == m_buffers.end())
    return;
  QByteArray &buffer = it.value();
  buffer += socket->readAll();
  // One request at a time per connection: the next waits until this one is answered.
  if (m_busy.contains(socket))
    return;
  const std::optional<testsite::RequestHead> head = testsite::requestHead(buffer);
  if (!head) {
    if (buffer.size() > testsite::kMaxRequestHeadBytes)
      socket->abort();
    return;
  }
  Request request;
  request.method = head->method;
  request.path = head->path();
  request.query = head->query();
  request.headers = head->headers;
  const qint64 length = head->contentLength;
  // A body above the limit is still read (up to a hard cap), so the client gets the 413 rather
  // than a connection closed while it sends.
  if (length < 0 || length > 16 * kMaxBody) {
    socket->abort();
    return;
  }
  if (buffer.size() < head->bodyStart + length)
    return;
  // kMaxBody is 131072 bytes: a length of 200000 is buffered to its end and then gets 413, while
  // one above 2097152 was aborted earlier. Without its buffer, onData ignores whatever else the
  // connection sends.
  if (length > kMaxBody) {
    m_buffers.remove(socket);
    m_log.append({request.method, request.path, request.query, request.headers, {}, 413});
    reply(socket, int(m_log.size() - 1), {413, errorBody("too-large"), {}});
    return;
  }
  request.body = buffer.mid(head->bodyStart, length);
  request.route = request.path.startsWith(m_prefix) ? request.path.mid(m_prefix.size()) : QByteArray();
  // The connection stays open for the client's next request.
  buffer.remove(0, head->bodyStart + length);
  // Both sets hold bare pointers, and a later socket may get the address of a deleted one, so they
  // forget a socket when it is destroyed. m_known keeps this to one connect per connection.
  if (!m_busy.contains(socket) && !m_known.contains(socket)) {
    m_known.insert(socket);
    connect(socket, &QObject::destroyed, this, [this, socket] {
      m_busy.remove(socket);
      m_known.remove(socket);
    });
  }
  m_busy.insert(socket);
  handle(socket, std::move(request));
}

// Logs the request with status 0 first; the index lets reply fill in the status later, even for a
// held poll. Paths under /_test/ bypass the faults and the prefix, so a catch-all fault cannot
// block a reset.
void TestRelay::handle(QSslSocket *socket, Request request) {
  m_log.append({request.method, request.path, request.query, request.headers, request.body, 0});
  const int index = int(m_log.size() - 1);
  if (!request.path.startsWith("/_test/")) {
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
      Fault &fault = m_faults[i];
      if (!fault.path.isEmpty() && !request.route.startsWith(fault.path))
        continue;
      // Copied because removeAt destroys the element behind the reference. A count of 2 drops to 1
      // and serves one more request, then drops to 0 and the fault is removed.
      const Fault f = fault;
      if (--fault.count <= 0)
        m_faults.removeAt(i);
      const Answer answer{f.redirect.isEmpty() || f.status != 500 ? f.status : 302, f.body, f.redirect};
      QPointer<QSslSocket> guarded(socket);
      const auto send = [this, guarded, index, answer, trickle = f.trickle] { reply(guarded, index, answer, trickle); };
      if (f.delay.count() > 0)
        QTimer::singleShot(f.delay, this, send);
      else
        send();
      return;
    }
  }
  bool held = false;
  const Answer answer = request.path.startsWith("/_test/") ? testRoute(request) : route(socket, request, index, held);
  if (!held)
    reply(socket, index, answer);
}

// Returns the key on success; an empty string means that refusal holds the answer to send. The
// check is given the full path, prefix included, not the route.
QString TestRelay::authenticate(const Request &request, Answer &refusal) {
  harness::RelayAuth headers;
  headers.pub = request.headers.value("x-tm-pub").toStdString();
  headers.ts = request.headers.value("x-tm-ts").toStdString();
  headers.sig = request.headers.value("x-tm-sig").toStdString();
  const harness::RelayAuthCheck check = harness::verifyRelayRequest(
      headers, request.method.toStdString(), request.path.toStdString(), bytesOf(request.body), now());
  if (!check.error.empty()) {
    refusal = {401, errorBody(check.error.c_str()), {}};
    return {};
  }
  const qint64 t = now();
  // Old stamps are pruned before the lookup, which keeps the map small. With a check.time of 1000
  // and a window of 300, a stamp stays through second 1300 and goes at 1301.
  for (auto it = m_seenStamps.begin(); it != m_seenStamps.end();)
    it = it.value() < t ? m_seenStamps.erase(it) : std::next(it);
  const QString stamp = QString::fromStdString(headers.pub + " " + headers.ts);
  if (m_seenStamps.contains(stamp)) {
    refusal = {401, errorBody("replayed"), {}};
    return {};
  }
  m_seenStamps.insert(stamp, check.time + harness::kRelayAuthWindow);
  return QString::fromStdString(headers.pub);
}

QStringList TestRelay::addressesOf(const QString &pub) const {
  QStringList out;
  for (auto it = m_bindings.begin(); it != m_bindings.end(); ++it) {
    if (it->pub == pub && it->expires > now())
      out.append(it.key());
  }
  return out;
}

// Follows handovers to the latest address. The limit of 8 hops ends a cycle: with A → B and B → A,
// a lookup of A stops at A after eight hops instead of looping for good.
QString TestRelay::resolve(QString address) const {
  for (int hops = 0; hops < 8 && m_aliases.contains(address); ++hops)
    address = m_aliases.value(address);
  return address;
}

// Empties the queues of the key's live addresses into one JSON body, so the caller must send what
// it gets. An empty result means that nothing was queued.
QByteArray TestRelay::takeInbox(const QString &pub) {
  json items = json::array();
  for (const QString &address : addressesOf(pub)) {
    const QList<InboxEntry> entries = m_inbox.take(address);
    for (const InboxEntry &e : entries)
      items.push_back({{"kind", e.kind.toStdString()}, {"reqId", e.reqId.toStdString()}, {"env", e.env.toStdString()}});
  }
  if (items.empty())
    return {};
  return QByteArray::fromStdString(json{{"items", items}}.dump());
}

void TestRelay::send(const QString &address, const InboxEntry &entry) {
  QList<InboxEntry> &queue = m_inbox[resolve(address)];
  // One envelope per request id and kind: a second copy replaces the queued one.
  for (qsizetype i = 0; i < queue.size(); ++i) {
    // Stepping i back after removeAt looks at the element that moved into the gap. Sending r1
    // again, with the same kind, to a queue of r1, r2 leaves r2, r1.
    if (queue[i].reqId == entry.reqId && queue[i].kind == entry.kind)
      queue.removeAt(i--);
  }
  queue.append(entry);
  wake();
}

// Tries the held polls in order. Two polls of one key do not share: the first takes the items and
// the second goes on waiting.
void TestRelay::wake() {
  for (qsizetype i = 0; i < m_waiters.size(); ++i) {
    Waiter &w = m_waiters[i];
    Answer answer;
    if (!w.pub.isEmpty()) {
      answer.body = takeInbox(w.pub);
    } else if (m_slots.contains(w.slot)) {
      answer.body = QByteArray::fromStdString(json{{"env", m_slots.take(w.slot).toStdString()}}.dump());
    }
    if (answer.body.isEmpty())
      continue;
    // Copied out because w dangles once takeAt has run. The timer is deleted so that it cannot
    // answer the same poll again with 204.
    const Waiter done = m_waiters.takeAt(i--);
    delete done.timer;
    reply(done.socket, done.logIndex, answer);
  }
}

TestRelay::Answer TestRelay::route(QSslSocket *socket, const Request &request, int logIndex, bool &held) {
  const QByteArray &path = request.route;
  const bool post = request.method == "POST";
  // A missing or non-numeric wait becomes 0, which means no holding; 60 becomes 25.
  const int wait = std::clamp(QUrlQuery(QString::fromLatin1(request.query)).queryItemValue(QStringLiteral("wait")).toInt(),
                              0, kMaxWait);
  // Parks the request and sets held, so handle ignores the returned Answer and the connection
  // stays busy. Whichever comes first, wake or the timer, removes the waiter and replies.
  const auto hold = [&](const QString &pub, const QByteArray &slot) {
    Waiter w{socket, logIndex, pub, slot, new QTimer(this)};
    w.timer->setSingleShot(true);
    QTimer *timer = w.timer;
    // Captures the timer, not an index, because positions in m_waiters shift as others leave. The
    // timer is inside its own signal here, hence deleteLater rather than delete.
    connect(timer, &QTimer::timeout, this, [this, timer] {
      for (qsizetype i = 0; i < m_waiters.size(); ++i) {
        if (m_waiters[i].timer != timer)
          continue;
        const Waiter done = m_waiters.takeAt(i);
        done.timer->deleteLater();
        reply(done.socket, done.logIndex, {204, {}, {}});
        return;
      }
    });
    timer->start(std::chrono::seconds(wait));
    m_waiters.append(w);
    held = true;
    return Answer{};
  };

  // Extension side: no authentication.
  if (post && path.startsWith("/v1/send/")) {
    const std::optional<json> body = objectOf(request.body);
    if (!body || !(*body)["kind"].is_string() || !(*body)["reqId"].is_string() || !(*body)["env"].is_string())
      return {400, errorBody("bad-body"), {}};
    send(QString::fromLatin1(path.mid(9)),
         {QString::fromStdString((*body)["kind"].get<std::string>()),
          QString::fromStdString((*body)["reqId"].get<std::string>()),
          QString::fromStdString((*body)["env"].get<std::string>())});
    return {201, "{}", {}};
  }
  if (request.method == "GET" && (path.startsWith("/v1/resp/") || path.startsWith("/v1/pair/"))) {
    // Dropping the 4 characters of "/v1/" leaves "resp/x" or "pair/x"; the kept first part stops
    // the two kinds from colliding on one id.
    const QByteArray slot = path.mid(4);
    if (m_slots.contains(slot))
      return {200, QByteArray::fromStdString(json{{"env", m_slots.take(slot).toStdString()}}.dump()), {}};
    if (wait > 0)
      return hold({}, slot);
    return {204, {}, {}};
  }

  // Identity side.
  Answer refusal;
  const QString pub = authenticate(request, refusal);
  if (pub.isEmpty())
    return refusal;
  if (post && path == "/v1/push/register") {
    const std::optional<json> body = objectOf(request.body);
    if (!body || !isAddress((*body)["to"]))
      return {400, errorBody("bad-body"), {}};
    const QString address = QString::fromStdString((*body)["to"].get<std::string>());
    const auto it = m_bindings.constFind(address);
    // A live binding to another key blocks. A free or expired address, or one the key already
    // holds, is bound afresh, which is also how a key renews its binding.
    if (it != m_bindings.constEnd() && it->pub != pub && it->expires > now())
      return {409, errorBody("bound-to-other-key"), {}};
    m_bindings.insert(address, {pub, now() + m_bindingTtl});
    return {200, "{}", {}};
  }
  // Registration is handled above this check, since a new key has no address yet and would be
  // turned away here.
  if (addressesOf(pub).isEmpty())
    return {403, errorBody("not-registered"), {}};
  if (request.method == "GET" && path == "/v1/inbox") {
    const QByteArray items = takeInbox(pub);
    if (!items.isEmpty())
      return {200, items, {}};
    if (wait > 0)
      return hold(pub, {});
    return {204, {}, {}};
  }
  if (post && (path.startsWith("/v1/resp/") || path.startsWith("/v1/pair/"))) {
    const std::optional<json> body = objectOf(request.body);
    if (!body || !(*body)["env"].is_string())
      return {400, errorBody("bad-body"), {}};
    const QByteArray slot = path.mid(4);
    if (m_slots.contains(slot))
      return {409, errorBody("already-answered"), {}};
    m_slots.insert(slot, QString::fromStdString((*body)["env"].get<std::string>()));
    wake();
    return {201, "{}", {}};
  }
  if (post && path == "/v1/push/handover") {
    const std::optional<json> body = objectOf(request.body);
    if (!body || !isAddress((*body)["to"]) || !isAddress((*body)["newPub"]))
      return {400, errorBody("bad-body"), {}};
    const QString to = QString::fromStdString((*body)["to"].get<std::string>());
    const QString newPub = QString::fromStdString((*body)["newPub"].get<std::string>());
    // A key that holds A and hands over to B adds A → B, so later envelopes for A go to B. Those
    // already queued under A stay there, as takeInbox does not resolve aliases.
    for (const QString &address : addressesOf(pub)) {
      if (address != to)
        m_aliases.insert(address, to);
    }
    m_bindings.insert(to, {newPub, now() + m_bindingTtl});
    return {200, "{}", {}};
  }
  return {404, errorBody("not-found"), {}};
}

TestRelay::Answer TestRelay::testRoute(const Request &request) {
  if (request.path == "/_test/log") {
    json entries = json::array();
    for (const LogEntry &e : m_log) {
      json headers = json::object();
      for (auto it = e.headers.begin(); it != e.headers.end(); ++it)
        headers[it.key().toStdString()] = it.value().toStdString();
      entries.push_back({{"method", e.method.toStdString()}, {"path", e.path.toStdString()},
                         {"query", e.query.toStdString()}, {"status", e.status},
                         {"headers", headers}, {"body", e.body.toStdString()}});
    }
    return {200, QByteArray::fromStdString(json{{"entries", entries}}.dump()), {}};
  }
  if (request.path == "/_test/reset") {
    reset();
    return {200, "{}", {}};
  }
  if (request.path == "/_test/fault") {
    const std::optional<json> body = objectOf(request.body);
    if (!body)
      return {400, errorBody("bad-body"), {}};
    Fault f;
    f.path = QByteArray::fromStdString(body->value("path", std::string()));
    f.status = body->value("status", f.redirect.isEmpty() ? 500 : 302);
    f.body = QByteArray::fromStdString(body->value("body", std::string()));
    f.redirect = QByteArray::fromStdString(body->value("redirect", std::string()));
    // Without a status a redirect gets 302. handle makes the same change for an explicit 500,
    // while an explicit 307 stays 307.
    if (!f.redirect.isEmpty() && !body->contains("status"))
      f.status = 302;
    f.delay = std::chrono::milliseconds(body->value("delay", 0));
    f.trickle = std::chrono::milliseconds(body->value("trickle", 0));
    f.count = body->value("count", 1);
    f.junk = body->value("junk", 0);
    if (f.junk > 0) {
      // Parsing without exceptions gives a discarded value for bad text, which fails is_object and
      // ends in 400. A junk of 3 appends j0, j1 and j2 once, before the fault is stored.
      json flood = json::parse(f.body.toStdString(), nullptr, false);
      if (!flood.is_object() || !flood.contains("items") || !flood["items"].is_array())
        return {400, errorBody("bad-body"), {}};
      for (int i = 0; i < f.junk; ++i)
        flood["items"].push_back({{"kind", "request"}, {"reqId", "j" + std::to_string(i)}, {"env", "AA"}});
      f.body = QByteArray::fromStdString(flood.dump());
    }
    m_faults.append(f);
    return {200, "{}", {}};
  }
  return {404, errorBody("not-found"), {}};
}

// Sets the status before emitting requestLogged, so a listener sees the finished entry. The index
// is checked because reset may have emptied the log, as it does for its own request.
void TestRelay::reply(QPointer<QSslSocket> socket, int logIndex, const Answer &answer,
                      std::chrono::milliseconds trickle) {
  if (logIndex >= 0 && logIndex < m_log.size())
    m_log[logIndex].status = answer.status;
  emit requestLogged();
  if (!socket)
    return;
  // A refused body was not read whole: that connection ends with its answer.
  const bool close = answer.status == 413;
  QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " " + statusText(answer.status) +
                    (close ? "\r\nConnection: close\r\n" : "\r\n");
  if (!answer.body.isEmpty())
    head += "Content-Type: application/json\r\n";
  if (!answer.location.isEmpty())
    head += "Location: " + answer.location + "\r\n";
  if (trickle.count() <= 0) {
    head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n";
    socket->write(head + answer.body);
    if (close) {
      socket->disconnectFromHost();
      return;
    }
    // Only now may the next request be handled. Going through the event loop lets the current
    // onData return before the next one starts.
    m_busy.remove(socket.data());
    // A request that came while this one was being answered.
    if (m_buffers.contains(socket.data()) && !m_buffers.value(socket.data()).isEmpty())
      QTimer::singleShot(0, this, [this, socket] {
        if (socket)
          onData(socket.data());
      });
    return;
  }
  // Below a client's cap, so that only its deadline ends the answer.
  head += "Content-Length: 60000\r\n\r\n";
  socket->write(head);
  // At one space every 100 ms the announced 60000 bytes would take 6000 seconds. The answer's own
  // body is not sent, and m_busy stays set, so no further request is handled on this connection.
  // The timer is the socket's child and ends with it.
  auto *timer = new QTimer(socket);
  timer->setInterval(trickle);
  connect(timer, &QTimer::timeout, socket, [socket] {
    if (socket)
      socket->write(" ");
  });
  timer->start();
}

} // namespace tallowmark::testrelay
