// tallowmark-relay as a process on loopback: what it acknowledged survives kill -9, its limits
// answer with their status codes, and it serves nobody who does not sign. Requests are signed
// with the browser harness's code, a client written apart from the relay.
#include "HarnessCrypto.h"
#include "HarnessRelayAuth.h"
#include "RelayStore.h"
#include "TestCertificates.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <random>

namespace {

// Drives the relay binary named by TM_RELAY_BIN as a child process over HTTP, and its store
// directly in the last test. start() must run before a request, because it launches the process
// and learns the port that call() puts into its URLs. call() signs, sends and blocks in a local
// event loop until the reply is in; registerIdentity() and send() build on it. The database path
// stays the same within one test, so kill9() followed by start() reopens the data that the killed
// process left.
struct Reply {
  // Stays 0 when no HTTP answer came back, so a refused connection or a timeout cannot match an
  // expected code.
  int status = 0;
  // An answer that is not a JSON object leaves this empty, and body["error"] then reads as an
  // empty text.
  QJsonObject body;
};

// A repeatable 32-byte secret: the same fill gives the same key pair, also after the relay is
// restarted.
harness::Bytes key(uint8_t fill) {
  return harness::Bytes(32, fill);
}

QByteArray pubOf(const harness::Bytes &secret) {
  return QByteArray::fromStdString(harness::b64u(harness::ed25519Public(secret)));
}

// 16 bytes where an inbox address has 32, which the wrong-size case below relies on.
QByteArray id16(uint8_t fill) {
  return QByteArray::fromStdString(harness::b64u(harness::Bytes(16, fill)));
}

QByteArray json(const QJsonObject &o) {
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

class Relay : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    db = dir.filePath("relay.sqlite");
  }
  // The process is stopped here, before the members and with them the temporary folder go. The
  // null check covers a test that ended before start().
  void TearDown() override {
    if (process && process->state() != QProcess::NotRunning) {
      process->kill();
      process->waitForFinished(5000);
    }
  }

  // Starts the relay on a free port and waits for its port file.
  void start(QStringList extra = {}) {
    // On a restart the old file would end the wait below at once and hand out the port of the
    // process that was killed.
    QFile::remove(dir.filePath("port"));
    process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system pick a free port, so the number is known only from the port file.
    process->start(qEnvironmentVariable("TM_RELAY_BIN"),
                   QStringList{"--db", db, "--port", "0", "--port-file", dir.filePath("port")} + extra);
    ASSERT_TRUE(process->waitForStarted(5000));
    QElapsedTimer t;
    t.start();
    // Looks for the file about every 50 ms for up to 10 seconds; a relay that never writes it
    // fails at the open below.
    while (!QFile::exists(dir.filePath("port")) && t.elapsed() < 10000)
      process->waitForReadyRead(50);
    QFile f(dir.filePath("port"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the relay did not start";
    port = f.readAll().trimmed().toInt();
  }

  // SIGKILL cannot be caught, so the relay gets no chance to flush or close its database. Waiting
  // for the exit keeps the next start() from sharing the database with a dying process.
  void kill9() {
    ::kill(pid_t(process->processId()), SIGKILL);
    ASSERT_TRUE(process->waitForFinished(5000));
  }

  // One request; signed by `signer` unless it is empty, at `when` (now by default).
  Reply call(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
             const harness::Bytes &signer = {}, const QByteArray &query = {}, qint64 when = 0,
             std::optional<harness::RelayAuth> headers = std::nullopt) {
    // The path is kept apart from the query because only the path is signed: a signature for
    // /v1/inbox also fits /v1/inbox?wait=0.
    QUrl url(QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(port).arg(QString::fromLatin1(path)));
    if (!query.isEmpty())
      url.setQuery(QString::fromLatin1(query));
    QNetworkRequest request(url);
    if (tls)
      request.setSslConfiguration(*tls);
    request.setTransferTimeout(30000);
    if (!body.isEmpty())
      request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Ready-made headers win over a signer, which lets a test send a forged or reused signature.
    // With neither, the request goes out unsigned. The signature covers the same body bytes that
    // are sent.
    if (!signer.empty() && !headers)
      headers = harness::signRelayRequest(signer, method.toStdString(), path.toStdString(),
                                          when ? when : QDateTime::currentSecsSinceEpoch(),
                                          harness::Bytes(body.begin(), body.end()));
    if (headers) {
      request.setRawHeader("x-tm-pub", QByteArray::fromStdString(headers->pub));
      request.setRawHeader("x-tm-ts", QByteArray::fromStdString(headers->ts));
      request.setRawHeader("x-tm-sig", QByteArray::fromStdString(headers->sig));
    }
    QNetworkReply *reply = net.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A backstop: the transfer timeout should already have finished the reply at 30 seconds, so
    // the loop ends at 35 even if that signal never comes.
    QTimer::singleShot(35000, &loop, &QEventLoop::quit);
    loop.exec();
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return out;
  }

  // Binds the address to the key that signs the request. The default QJsonValue is sent as a JSON
  // null, so no token is registered.
  Reply registerIdentity(const harness::Bytes &identity, const QByteArray &address) {
    return call("POST", "/v1/push/register",
                json({{"to", QString::fromLatin1(address)}, {"fcmToken", QJsonValue()}}), identity);
  }
  // The default signer is a key that never registers: sending to an inbox needs a signature but no
  // binding.
  Reply send(const QByteArray &address, const QByteArray &reqId, const QString &env = "tme1.a.b.c",
             const harness::Bytes &extension = key(0x77)) {
    return call("POST", "/v1/send/" + address,
                json({{"kind", "request"}, {"reqId", QString::fromLatin1(reqId)}, {"env", env}}), extension);
  }

  // Declared before the process and so destroyed after it; the folder must outlive the relay that
  // has its database open there.
  QTemporaryDir dir;
  QString db;
  std::unique_ptr<QProcess> process;
  QNetworkAccessManager net;
  QString scheme = "http";
  std::optional<QSslConfiguration> tls;
  int port = 0;
  // The address does not derive from this key, so only a registration connects the two.
  const harness::Bytes identity = key(0x11);
  const QByteArray address = pubOf(key(0x21)); // any 32 bytes name an inbox
};

TEST_F(Relay, WhatItAcknowledgedSurvivesKillNine) {
  start();
  ASSERT_EQ(registerIdentity(identity, address).status, 200);
  ASSERT_EQ(send(address, id16(1), "tme1.first").status, 201);
  ASSERT_EQ(send(address, id16(2), "tme1.second").status, 201);
  ASSERT_EQ(call("POST", "/v1/pair/" + id16(3), json({{"env", "tme1.accept"}}), identity).status, 201);
  kill9();

  // Nothing is registered again, so the poll below also shows that the binding of key to address
  // was kept.
  start();
  // wait=0 asks for an answer at once instead of a held poll.
  const Reply inbox = call("GET", "/v1/inbox", {}, identity, "wait=0");
  ASSERT_EQ(inbox.status, 200);
  const QJsonArray items = inbox.body["items"].toArray();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]["env"].toString(), "tme1.first");
  EXPECT_EQ(items[1]["env"].toString(), "tme1.second");
  EXPECT_EQ(items[1]["reqId"].toString(), QString::fromLatin1(id16(2)));
  EXPECT_EQ(call("GET", "/v1/inbox", {}, identity, "wait=0").status, 204) << "an inbox is emptied when read";
  // Read with another key than the one that posted it: the id in the path finds the envelope, not
  // the signer.
  const Reply accepted = call("GET", "/v1/pair/" + id16(3), {}, key(0x77), "wait=0");
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(accepted.body["env"].toString(), "tme1.accept");
}

TEST_F(Relay, AHeldPollIsAnsweredWhenTheEnvelopeArrives) {
  start();
  ASSERT_EQ(registerIdentity(identity, address).status, 200);
  QNetworkRequest held(QUrl(QStringLiteral("http://127.0.0.1:%1/v1/resp/%2?wait=20").arg(port).arg(id16(9))));
  // Signed by hand because call() would block until the poll is answered, and the answer has to be
  // posted meanwhile. The wait=20 stays out of the signed path.
  const auto h = harness::signRelayRequest(key(0x77), "GET", "/v1/resp/" + id16(9).toStdString(),
                                           QDateTime::currentSecsSinceEpoch(), {});
  held.setRawHeader("x-tm-pub", QByteArray::fromStdString(h.pub));
  held.setRawHeader("x-tm-ts", QByteArray::fromStdString(h.ts));
  held.setRawHeader("x-tm-sig", QByteArray::fromStdString(h.sig));
  QElapsedTimer t;
  t.start();
  QNetworkReply *poll = net.get(held);
  EXPECT_EQ(call("POST", "/v1/resp/" + id16(9), json({{"env", "tme1.answer"}}), identity).status, 201);
  QEventLoop loop;
  QObject::connect(poll, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The event loop inside call() drives this poll too, so it may have finished already. Its signal
  // would then be gone and the loop would never quit.
  if (!poll->isFinished())
    loop.exec();
  EXPECT_EQ(poll->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  EXPECT_EQ(QJsonDocument::fromJson(poll->readAll()).object()["env"].toString(), "tme1.answer");
  // Well below the 20 seconds asked for: a relay that only looked again when the wait ran out
  // would fail here.
  EXPECT_LT(t.elapsed(), 15000) << "the poll was not woken";
  poll->deleteLater();
}

TEST_F(Relay, LimitsAndMisusesAnswerWithTheirStatusCodes) {
  // Limits small enough to reach at once: the two sends below fill the inbox, and a text of 3000
  // characters exceeds 2048 bytes.
  start({"--max-items", "2", "--max-body", "2048"});
  const harness::Bytes other = key(0x12);
  const QByteArray newAddress = pubOf(key(0x22));
  ASSERT_EQ(registerIdentity(identity, address).status, 200);
  ASSERT_EQ(send(address, id16(1)).status, 201);
  ASSERT_EQ(send(address, id16(2)).status, 201);
  ASSERT_EQ(call("POST", "/v1/resp/" + id16(5), json({{"env", "tme1.x"}}), identity).status, 201);

  struct Case {
    const char *what;
    // Stored as a function so that the request runs in the loop, in table order, and not while the
    // table is built.
    std::function<Reply()> request;
    int status;
    // Empty for a success, whose body has no error field.
    const char *error;
  };
  // The order matters, as the cases share one relay. The inbox holds ids 1 and 2, so id 3 is
  // refused while a second id 2 takes the place of the first and the count stays at 2. The
  // hand-over comes near the end because the old address answers 410 from then on.
  const std::vector<Case> cases = {
      {"a full inbox", [&] { return send(address, id16(3)); }, 429, "inbox-full"},
      {"a copy of a waiting envelope replaces it", [&] { return send(address, id16(2), "tme1.again"); }, 201,
       ""},
      {"a body over the limit", [&] { return send(address, id16(4), QString(3000, 'x')); }, 413, "too-large"},
      {"an inbox nobody registered", [&] { return send(pubOf(key(0x23)), id16(4)); }, 404, "no-such-inbox"},
      {"an inbox address of the wrong size", [&] { return send(id16(1), id16(4)); }, 400, "bad-path"},
      {"a body without the envelope",
       [&] {
         return call("POST", "/v1/send/" + address, json({{"kind", "request"}}), key(0x77));
       },
       400, "bad-body"},
      {"an inbox bound to another key", [&] { return registerIdentity(other, address); }, 409,
       "bound-to-other-key"},
      {"a poll of a key that registered nothing",
       [&] { return call("GET", "/v1/inbox", {}, other, "wait=0"); }, 403, "not-registered"},
      {"a second answer to one request",
       [&] {
         return call("POST", "/v1/resp/" + id16(5), json({{"env", "tme1.y"}}), identity);
       },
       409, "already-answered"},
      {"an unknown path", [&] { return call("GET", "/v1/other", {}, identity); }, 404, "not-found"},
      {"the hand-over to new keys",
       [&] {
         // The old key signs and names its successor. The new key never registers itself, yet its
         // poll turns from 403 before this case to 204 after it.
         return call(
             "POST", "/v1/push/handover",
             json({{"to", QString::fromLatin1(newAddress)}, {"newPub", QString::fromLatin1(pubOf(other))}}),
             identity);
       },
       200, ""},
      {"an envelope for the inbox handed over", [&] { return send(address, id16(6)); }, 410, "keys-changed"},
      {"the new keys poll their inbox", [&] { return call("GET", "/v1/inbox", {}, other, "wait=0"); }, 204,
       ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = c.request();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["error"].toString(), QString::fromLatin1(c.error));
  }
}

TEST_F(Relay, RefusesUnsignedStaleReplayedAndForgedRequests) {
  start();
  ASSERT_EQ(registerIdentity(identity, address).status, 200);
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  // Signed once and used unchanged in several cases; its first use has to come before the repeat
  // that must be refused.
  const harness::RelayAuth good = harness::signRelayRequest(identity, "GET", "/v1/inbox", now, {});
  // A valid signature by the registered key, but over another path, so only the comparison with
  // the requested path can refuse it.
  harness::RelayAuth forged = harness::signRelayRequest(identity, "GET", "/v1/send", now, {});
  struct Case {
    const char *what;
    std::function<Reply()> request;
    const char *error;
  };
  const std::vector<Case> cases = {
      {"unsigned", [&] { return call("GET", "/v1/inbox"); }, "unsigned"},
      {"unsigned on the extension's side", [&] { return call("POST", "/v1/send/" + address, "{}"); },
       "unsigned"},
      {"signed over six minutes ago", [&] { return call("GET", "/v1/inbox", {}, identity, {}, now - 360); },
       "stale"},
      {"signed six minutes ahead", [&] { return call("GET", "/v1/inbox", {}, identity, {}, now + 360); },
       "stale"},
      {"signed for another path", [&] { return call("GET", "/v1/inbox", {}, {}, {}, 0, forged); },
       "bad-signature"},
      {"a malformed time stamp",
       [&] {
         // The signature does not fit this time stamp either; the expected code shows that the
         // format is judged first. The attempt does not use up the good signature, which the next
         // case still gets accepted.
         return call("GET", "/v1/inbox", {}, {}, {}, 0, harness::RelayAuth{good.pub, "soon", good.sig});
       },
       "bad-auth"},
      {"first use of a signature", [&] { return call("GET", "/v1/inbox", {}, {}, "wait=0", 0, good); }, ""},
      {"the same signature again", [&] { return call("GET", "/v1/inbox", {}, {}, "wait=0", 0, good); },
       "replayed"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = c.request();
    if (*c.error) {
      EXPECT_EQ(r.status, 401);
      EXPECT_EQ(r.body["error"].toString(), QString::fromLatin1(c.error));
    } else {
      // The accepted request finds a registered but empty inbox, hence 204 and not 200.
      EXPECT_EQ(r.status, 204);
    }
  }
  // The seen time stamps are kept on disk too: a restart does not open a window for replays.
  kill9();
  start();
  EXPECT_EQ(call("GET", "/v1/inbox", {}, {}, "wait=0", 0, good).body["error"].toString(), "replayed");
}

TEST_F(Relay, ServesTlsWithTheGivenCertificateAndPlainHttpOnLoopbackOnly) {
  const auto certificates = tallowmark::testsite::TestCertificates::generate();
  QFile cert(dir.filePath("cert.pem")), keyFile(dir.filePath("key.pem"));
  ASSERT_TRUE(cert.open(QIODevice::WriteOnly) && keyFile.open(QIODevice::WriteOnly));
  cert.write(certificates.server.toPem());
  keyFile.write(certificates.serverKey.toPem());
  // Closing writes out what QFile still buffers; the relay, a separate process, would otherwise
  // read incomplete files.
  cert.close();
  keyFile.close();
  start({"--cert", cert.fileName(), "--key", keyFile.fileName()});
  scheme = "https";
  QSslConfiguration c = QSslConfiguration::defaultConfiguration();
  // Replaces the system's authorities, so the handshake succeeds only if the relay presents the
  // certificate generated here.
  c.setCaCertificates({certificates.authority});
  tls = c;
  EXPECT_EQ(registerIdentity(identity, address).status, 200);

  QProcess open;
  open.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  open.start(qEnvironmentVariable("TM_RELAY_BIN"), {"--db", db, "--listen", "0.0.0.0", "--port", "0"});
  // The relay has to give up by itself: one that accepted these options would keep running and
  // fail this wait.
  ASSERT_TRUE(open.waitForFinished(10000));
  EXPECT_EQ(open.exitCode(), 2) << "plain HTTP on every address";
}

TEST_F(Relay, RandomBytesFromClientsLeaveItServing) {
  start({"--max-body", "4096"});
  // A fixed seed, so a failing round produces the same bytes on the next run.
  std::mt19937 rng(2026);
  // The third head stops after "Content-Length: ", so random bytes become its value; the fourth is
  // complete, so they land where a chunk size belongs.
  const QList<QByteArray> heads = {"", "GET /v1/inbox HTTP/1.1\r\n",
                                   "POST /v1/send/x HTTP/1.1\r\nContent-Length: ",
                                   "POST /v1/push/register HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"};
  for (int round = 0; round < 150; ++round) {
    QByteArray bytes = heads[qsizetype(rng() % heads.size())];
    const int n = int(rng() % 600);
    // About one byte in four is taken from a literal of five characters and its closing zero, so
    // the indexes 0 to 5 stay in range and zero bytes are sent as well. This makes line ends and
    // separators far more frequent than chance would.
    for (int i = 0; i < n; ++i)
      bytes += char(rng() % 4 == 0 ? "\r\n: 0"[rng() % 6] : char(rng()));
    if (rng() % 2)
      bytes += "\r\n\r\n";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(socket.waitForConnected(5000)) << "round " << round;
    socket.write(bytes);
    socket.waitForBytesWritten(1000);
    // An answer, a close, or nothing while the head is unfinished: all the same here.
    socket.waitForReadyRead(50);
    // Drops the connection at once, often in the middle of a request, which the relay has to
    // survive too.
    socket.abort();
  }
  EXPECT_EQ(registerIdentity(identity, address).status, 200) << "the relay stopped serving";
}

TEST_F(Relay, ServesBelowItsPrefixWithTheFullPathSigned) {
  start({"--prefix", "/fill/"});
  EXPECT_EQ(call("POST", "/fill/v1/push/register",
                 json({{"to", QString::fromLatin1(address)}, {"fcmToken", QJsonValue()}}), identity)
                .status,
            200);
  EXPECT_EQ(call("GET", "/fill/v1/inbox", {}, identity, "wait=0").status, 204);
  // Properly signed by a registered key, so the refusal comes from the path alone.
  EXPECT_EQ(call("GET", "/v1/inbox", {}, identity, "wait=0").body["error"].toString(), "not-found");
}

// Times are plain numbers passed in by the caller, so expiry is tested without waiting.
TEST(RelayStore, EnvelopesAndSlotsLiveTheirLifetimeOnly) {
  QTemporaryDir dir;
  tallowmark::relay::RelayStore store(dir.filePath("s.sqlite"));
  store.bind("a", "pub", 1000);
  store.addItem("a", {"request", "r1", "e1"}, 100);
  store.addItem("a", {"request", "r2", "e2"}, 200);
  store.putSlot("resp/x", "e3", 100);
  // The end is exclusive: the item that ends at 100 still counts at 99 and is gone at 100. The
  // slot below follows the same rule.
  EXPECT_EQ(store.itemCount("a", 99), 2);
  EXPECT_EQ(store.itemCount("a", 100), 1);
  EXPECT_FALSE(store.takeSlot("resp/x", 100).has_value());
  // At 150 the binding, which ends at 1000, still leads from "pub" to "a", and only the item that
  // ends at 200 is left to take.
  const auto items = store.takeItems(store.addressesOf("pub", 150), 150);
  ASSERT_EQ(items.size(), 1);
  EXPECT_EQ(items[0].env, "e2");
  EXPECT_TRUE(store.addressesOf("pub", 1000).isEmpty()) << "a binding ends unless renewed";
  // Remembered until 500: a second use at 400 is refused, and at 501 the entry is gone and the
  // same key counts as new.
  EXPECT_TRUE(store.firstUse("k 1.x", 500, 150));
  EXPECT_FALSE(store.firstUse("k 1.x", 500, 400));
  EXPECT_TRUE(store.firstUse("k 1.x", 900, 501)) << "a time stamp past the window is forgotten";
}

} // namespace
