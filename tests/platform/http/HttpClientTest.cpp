// The one HTTP client against a careless or hostile HTTPS server on loopback, with the request
// each caller makes (the website callback, the fill relay, link previews, the update download):
// every case ends within its bound on time, holds at most the caller's cap in memory and says
// what happened.
#include "platform/http/HttpClient.h"

#include "BusyCpu.h"
#include "HostileHttpsServer.h"
#include "Waits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;
using platform::http::Failure;
using platform::http::HttpClient;
using platform::http::HttpFailure;
using platform::http::Request;

namespace {

enum class Caller { callback, relay, preview, update };

const char *nameOf(Caller c) {
  switch (c) {
  case Caller::callback:
    return "callback";
  case Caller::relay:
    return "relay";
  case Caller::preview:
    return "preview";
  case Caller::update:
    return "update";
  }
  return "?";
}

// The request each caller makes, with its deadlines shortened as its tests shorten them.
Request requestOf(Caller caller, const QUrl &url) {
  Request r;
  r.url = url;
  switch (caller) {
  case Caller::callback:
    r.method = "POST";
    r.headers = {{"Content-Type", "application/json"}};
    r.body = R"({"sessionId":"s"})";
    r.total = 1500ms;
    break;
  case Caller::relay:
    r.headers = {{"x-tm-pub", "p"}, {"x-tm-ts", "1"}, {"x-tm-sig", "s"}};
    r.headWithin = 700ms;
    r.total = 1400ms;
    break;
  case Caller::preview:
    r.headers = {{"User-Agent", "Mozilla/5.0 (compatible; Tallowmark/1.0; +link-preview)"},
                 {"Accept", "text/html,application/xhtml+xml"}};
    r.connectTo = QHostAddress(QHostAddress::LocalHost);
    r.total = 1500ms;
    r.maxBodyBytes = 1 << 20;
    r.refuseDeclaredOverCap = false; // a large page's head is still read
    break;
  case Caller::update:
    r.redirects = platform::http::Redirects::httpsOnly;
    r.inactivity = 400ms;
    r.total = 2500ms;
    r.maxBodyBytes = 1 << 20;
    break;
  }
  return r;
}

struct Outcome {
  std::optional<Failure> failure; // none when the exchange succeeded
  int status = 0;
  qint64 held = 0; // the largest body the caller was handed
  QString text;    // of the failure
};

// The update streams its body to disk; the others collect it.
QCoro::Task<Outcome> run(HttpClient &client, Caller caller, Request request) {
  Outcome out;
  try {
    if (caller == Caller::update) {
      const std::unique_ptr<platform::http::HttpExchange> exchange = client.open(std::move(request));
      const platform::http::Head head = co_await exchange->head();
      out.status = head.status;
      qint64 total = 0;
      while (const std::optional<QByteArray> piece = co_await exchange->next())
        total += piece->size();
      out.held = total;
    } else {
      const platform::http::Answer answer = co_await client.exchange(std::move(request));
      out.status = answer.head.status;
      out.held = answer.body.size();
    }
  } catch (const HttpFailure &f) {
    out.failure = f.kind();
    out.text = f.text();
    out.status = f.head().status;
    out.held = f.body().size();
  }
  co_return out;
}

// Set in the child run that shares one CPU with busy threads: how many, and the extra time a
// case may take there.
constexpr const char *kBusyVariable = "TM_HTTP_BUSY_THREADS";

class HttpClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    platform::http::setTestAuthoritiesForTesting(QList<QSslCertificate>{server.authority()});
    busy.emplace(qEnvironmentVariableIntValue(kBusyVariable));
  }
  void TearDown() override {
    busy.reset();
    platform::http::setTestAuthoritiesForTesting(std::nullopt);
  }
  static qint64 slackMs() { return qEnvironmentVariableIsSet(kBusyVariable) ? 6000 : 1000; }

  testsupport::HostileHttpsServer server;
  std::optional<testsupport::BusyThreads> busy;
};

// The callers' own headers and rules, with deadlines no loaded machine reaches: these cases are
// about how a connection fails, not about when.
Request untimedRequestOf(Caller caller, const QUrl &url) {
  Request r = requestOf(caller, url);
  r.total = 60s;
  r.headWithin.reset();
  r.inactivity.reset();
  return r;
}

struct Case {
  const char *path;
  Caller caller;
  std::optional<Failure> cause;     // what the server's behaviour ends in, none for an answer
  int status;                       // of the answer handed over, or of the head that came before the failure
  std::chrono::milliseconds within; // how soon the cause ends the request
};

constexpr std::optional<Failure> ok;

const Case kCases[] = {
    {"/endless", Caller::callback, Failure::tooLarge, 200, 1500ms},
    {"/endless", Caller::relay, Failure::tooLarge, 200, 1400ms},
    {"/endless", Caller::preview, Failure::tooLarge, 200, 1500ms},
    {"/endless", Caller::update, Failure::tooLarge, 200, 2500ms},
    {"/big-declared", Caller::callback, Failure::tooLarge, 200, 500ms},
    {"/big-declared", Caller::relay, Failure::tooLarge, 200, 500ms},
    {"/big-declared", Caller::preview, Failure::tooLarge, 200, 1500ms},
    {"/big-declared", Caller::update, Failure::tooLarge, 200, 500ms},
    {"/big-undeclared", Caller::callback, Failure::tooLarge, 200, 1500ms},
    {"/big-undeclared", Caller::relay, Failure::tooLarge, 200, 1400ms},
    {"/big-undeclared", Caller::preview, Failure::tooLarge, 200, 1500ms},
    {"/big-undeclared", Caller::update, Failure::tooLarge, 200, 2500ms},
    // A byte every 50 ms keeps an inactivity timer quiet; the total deadline ends it.
    {"/trickle", Caller::callback, Failure::timedOut, 0, 1500ms},
    {"/trickle", Caller::relay, Failure::timedOut, 0, 1400ms},
    {"/trickle", Caller::preview, Failure::timedOut, 0, 1500ms},
    {"/trickle", Caller::update, Failure::timedOut, 0, 2500ms},
    {"/stall", Caller::callback, Failure::timedOut, 0, 1500ms},
    {"/stall", Caller::relay, Failure::timedOut, 0, 700ms},
    {"/stall", Caller::preview, Failure::timedOut, 0, 1500ms},
    {"/stall", Caller::update, Failure::stalled, 0, 400ms},
    // Redirects: returned as answers except to the update, which follows them to https only.
    {"/redirect/3", Caller::callback, ok, 302, 500ms},
    {"/redirect/3", Caller::relay, ok, 302, 500ms},
    {"/redirect/3", Caller::preview, ok, 302, 500ms},
    {"/redirect/3", Caller::update, ok, 200, 500ms},
    {"/redirect/9", Caller::update, Failure::redirectRefused, 0, 500ms},
    {"/to-http", Caller::update, Failure::redirectRefused, 0, 500ms},
    {"/to-http", Caller::callback, ok, 302, 500ms},
    {"/huge-headers", Caller::callback, Failure::tooLarge, 0, 500ms},
    {"/huge-headers", Caller::relay, Failure::tooLarge, 0, 500ms},
    {"/huge-headers", Caller::preview, Failure::tooLarge, 0, 500ms},
    {"/huge-headers", Caller::update, Failure::tooLarge, 0, 500ms},
    {"/endless-continue", Caller::callback, Failure::tooLarge, 0, 500ms},
    {"/endless-continue", Caller::relay, Failure::tooLarge, 0, 500ms},
    {"/endless-continue", Caller::preview, Failure::tooLarge, 0, 500ms},
    {"/endless-continue", Caller::update, Failure::tooLarge, 0, 500ms},
};

bool isDeadline(const std::optional<Failure> &f) {
  return f == Failure::timedOut || f == Failure::stalled;
}

// What a deadline of the request says when it ends the exchange.
bool endsByADeadlineOf(const Request &request, const std::optional<Failure> &f) {
  return f == Failure::timedOut || (f == Failure::stalled && request.inactivity.has_value());
}

TEST_F(HttpClientTest, EachCallerIsBoundedWhateverTheServerSends) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " for the " + nameOf(c.caller));
    HttpClient client;
    const Request request = requestOf(c.caller, server.url(QString::fromLatin1(c.path)));
    const qint64 sentBefore = server.bodyBytesSent();
    QElapsedTimer clock;
    clock.start();
    const Outcome out = testsupport::waitFor(run(client, c.caller, request));
    const qint64 elapsed = clock.elapsed();
    // Both bounds hold, whichever comes first on a loaded machine: the cause ends the request
    // soon after it shows, a deadline of the request ends it by the total at the latest.
    if (out.failure == c.cause) {
      if (c.status) {
        EXPECT_EQ(out.status, c.status);
      }
      EXPECT_LT(elapsed, c.within.count() + slackMs()) << "ms";
    } else {
      EXPECT_TRUE(endsByADeadlineOf(request, out.failure))
          << "ended by " << (out.failure ? int(*out.failure) : -1);
    }
    EXPECT_LT(elapsed, request.total.count() + slackMs()) << "ms";
    // Never more than the cap in hand, and the server got no further than the cap plus what
    // the sockets and the stream's small buffer hold.
    EXPECT_LE(out.held, request.maxBodyBytes);
    EXPECT_LT(server.bodyBytesSent() - sentBefore, request.maxBodyBytes + (8 << 20));
  }
  if (qEnvironmentVariableIsSet(kBusyVariable))
    std::printf("peak_kib=%lld\n", static_cast<long long>(testsupport::peakResidentKiB()));
}

// The same servers with deadlines no loaded machine reaches: whatever is not a deadline ends
// each exchange in its own way, with the head that came before.
TEST_F(HttpClientTest, EachCallerSaysWhatTheServerDid) {
  for (const Case &c : kCases) {
    if (isDeadline(c.cause))
      continue;
    SCOPED_TRACE(std::string(c.path) + " for the " + nameOf(c.caller));
    HttpClient client;
    const Request request = untimedRequestOf(c.caller, server.url(QString::fromLatin1(c.path)));
    const qint64 sentBefore = server.bodyBytesSent();
    const Outcome out = testsupport::waitFor(run(client, c.caller, request));
    EXPECT_EQ(out.failure, c.cause);
    EXPECT_EQ(out.status, c.status);
    if (QByteArray(c.path) == "/endless-continue") {
      EXPECT_EQ(out.text, "127.0.0.1 sent an answer that never ends.");
    }
    EXPECT_LE(out.held, request.maxBodyBytes);
    EXPECT_LT(server.bodyBytesSent() - sentBefore, request.maxBodyBytes + (8 << 20));
  }
}

// A body that comes slowly but steadily is not a stall: each piece restarts the inactivity
// deadline. A second and a half of silence ends it; 10 ms between bytes never does.
TEST_F(HttpClientTest, ASteadyTrickleIsNotAStall) {
  server.trickleEvery = 10ms;
  HttpClient client;
  Request request = requestOf(Caller::update, server.url(QStringLiteral("/trickle/200")));
  request.inactivity = 1500ms;
  request.total = 60s;
  const Outcome out = testsupport::waitFor(run(client, Caller::update, request));
  EXPECT_EQ(out.failure, ok);
  EXPECT_EQ(out.status, 200);
  EXPECT_EQ(out.held, 200);
}

// The same table in a child process pinned to one CPU that four busy threads share with its
// event loop and the client's network thread: still bounded, and its peak resident memory stays
// below the largest cap plus a constant (an endless body read whole would take gigabytes).
TEST(HttpClientOnOneBusyCore, TheTableStillHolds) {
  if (qEnvironmentVariableIsSet(kBusyVariable))
    GTEST_SKIP() << "this is the child run";
#ifdef TM_SANITIZED
  // The sanitizers slow the client and the test's own server several times over; on one CPU
  // with four busy threads that is no longer a loaded machine but a stopped one. The plain
  // build runs it.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(kBusyVariable), QStringLiteral("4"));
  child.setProcessEnvironment(env);
  child.start(QStringLiteral("taskset"),
              {QStringLiteral("-c"), QString::number(testsupport::firstAllowedCpu()),
               QCoreApplication::applicationFilePath(),
               QStringLiteral("--gtest_filter=HttpClientTest.EachCallerIsBoundedWhateverTheServerSends")});
  ASSERT_TRUE(child.waitForStarted(5000));
  ASSERT_TRUE(child.waitForFinished(100000)) << "the child did not end";
  const QString out = QString::fromUtf8(child.readAllStandardOutput());
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  const qsizetype at = out.indexOf(QLatin1String("peak_kib="));
  ASSERT_GE(at, 0) << out.toStdString();
  const qint64 peak = out.mid(at + 9).section(QLatin1Char('\n'), 0, 0).toLongLong();
  EXPECT_LT(peak, (1 << 10) + 96 * 1024) << "KiB: the largest cap (1 MiB) plus 96 MiB";
  std::printf("child on one busy CPU: peak %lld KiB\n", static_cast<long long>(peak));
}

TEST_F(HttpClientTest, ConnectionsAreReusedPerHost) {
  for (const Caller caller : {Caller::callback, Caller::relay, Caller::preview, Caller::update}) {
    SCOPED_TRACE(nameOf(caller));
    HttpClient client;
    const int before = server.connections();
    for (int i = 0; i < 5; ++i) {
      const Outcome out = testsupport::waitFor(run(client, caller, requestOf(caller, server.url("/ok"))));
      EXPECT_FALSE(out.failure);
      EXPECT_EQ(out.status, 200);
    }
    EXPECT_EQ(server.connections() - before, 1);
    EXPECT_EQ(client.connectionsOpened(), 1);
  }
}

TEST_F(HttpClientTest, RefusedAndUntrustedConnectionsSaySo) {
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const QUrl nowhere(QStringLiteral("https://127.0.0.1:%1/ok").arg(closed.serverPort()));
  closed.close();
  HttpClient client;
  for (const Caller caller : {Caller::callback, Caller::relay, Caller::preview, Caller::update}) {
    SCOPED_TRACE(nameOf(caller));
    EXPECT_EQ(testsupport::waitFor(run(client, caller, untimedRequestOf(caller, nowhere))).failure,
              Failure::refused);
  }
  // Without the run's authority the certificate is not trusted: verification stays on.
  platform::http::setTestAuthoritiesForTesting(std::nullopt);
  for (const Caller caller : {Caller::callback, Caller::relay, Caller::preview, Caller::update}) {
    SCOPED_TRACE(nameOf(caller));
    HttpClient stranger;
    EXPECT_EQ(
        testsupport::waitFor(run(stranger, caller, untimedRequestOf(caller, server.url("/ok")))).failure,
        Failure::tls);
  }
  EXPECT_EQ(server.requests(), 0);
}

TEST_F(HttpClientTest, SendsExactlyTheNamedHeaders) {
  HttpClient client;
  testsupport::waitFor(run(client, Caller::preview, requestOf(Caller::preview, server.url("/ok"))));
  QList<QByteArray> names;
  for (const QByteArray &line : server.lastRequest().trimmed().split('\n').mid(1))
    names.append(line.left(line.indexOf(':')));
  EXPECT_EQ(names, QList<QByteArray>({"Host", "User-Agent", "Accept"})) << server.lastRequest().toStdString();

  testsupport::waitFor(run(client, Caller::callback, requestOf(Caller::callback, server.url("/ok"))));
  names.clear();
  for (const QByteArray &line : server.lastRequest().trimmed().split('\n').mid(1))
    names.append(line.left(line.indexOf(':')));
  EXPECT_EQ(names, QList<QByteArray>({"Host", "Content-Type", "Content-Length"}))
      << server.lastRequest().toStdString();
}

TEST_F(HttpClientTest, CancellingEndsAStreamAtOnce) {
  HttpClient client;
  const std::unique_ptr<platform::http::HttpExchange> exchange =
      client.open(requestOf(Caller::update, server.url("/trickle")));
  auto cancelAfterHead = [&]() -> QCoro::Task<std::optional<Failure>> {
    co_await exchange->head();
    exchange->cancel();
    try {
      while (co_await exchange->next()) {
      }
    } catch (const HttpFailure &f) {
      co_return f.kind();
    }
    co_return std::nullopt;
  };
  QElapsedTimer clock;
  clock.start();
  EXPECT_EQ(testsupport::waitFor(cancelAfterHead()), Failure::cancelled);
  EXPECT_LT(clock.elapsed(), 1000);
}

} // namespace
