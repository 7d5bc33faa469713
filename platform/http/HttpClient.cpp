/*
 * Runs the caller's half of an exchange. open() and exchange() build a Transfer shared with the
 * network thread, give it a notifier that lives on the calling thread, and submit it to the
 * engine. The coroutines head(), next() and collect() then test the Transfer under its lock and
 * suspend in waitFor() until the engine posts news through the notifier, so the calling thread
 * needs a running event loop. Cancelling and resuming go the other way: a flag set under the lock,
 * then a wake of the engine.
 */
#include "platform/http/HttpClient.h"

#include "HttpEngine.h"

#include <QObject>
#include <QtDebug>

#include <algorithm>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::http {

namespace {

constexpr const char *kTestAuthorityVariable = "TALLOWMARK_TEST_CA";

std::optional<QList<QSslCertificate>> &testAuthorityOverride() {
  static std::optional<QList<QSslCertificate>> value;
  return value;
}

} // namespace

QByteArray Head::header(QByteArrayView name) const {
  for (const Header &h : headers)
    if (name.compare(h.name, Qt::CaseInsensitive) == 0)
      return h.value;
  return {};
}

bool Head::has(QByteArrayView name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [name](const Header &h) { return name.compare(h.name, Qt::CaseInsensitive) == 0; });
}

namespace {

// Resumes the awaiting coroutine at the transfer's next news.
struct NextNews {
  Transfer &transfer;
  bool await_ready() const noexcept { return false; }
  // One handle is kept, so one coroutine at a time can wait on an exchange.
  void await_suspend(std::coroutine_handle<> h) { transfer.waiter = h; }
  void await_resume() const noexcept {}
};

} // namespace

HttpExchange::~HttpExchange() {
  cancel();
  const std::lock_guard guard(m_transfer->lock);
  // Under the lock, since the network thread posts through the notifier while holding it; deleting
  // the object also drops a wake-up that is still queued.
  delete m_transfer->notifier;
  m_transfer->notifier = nullptr;
  m_transfer->waiter = {};
}

void HttpExchange::cancel() {
  {
    const std::lock_guard guard(m_transfer->lock);
    if (m_transfer->done || m_transfer->cancelRequested)
      return;
    m_transfer->cancelRequested = true;
  }
  if (const std::shared_ptr<HttpClient::Engine> engine = m_transfer->engine.lock())
    engine->wake();
}

QCoro::Task<void> HttpExchange::waitFor(std::function<bool()> ready) {
  for (;;) {
    bool now = false;
    {
      const std::lock_guard guard(m_transfer->lock);
      now = ready();
    }
    if (now)
      co_return;
    // No news is lost between the check and this suspension: the wake-up is queued on this same
    // thread's event loop and cannot run before the coroutine has suspended.
    co_await NextNews{*m_transfer};
  }
}

QCoro::Task<Head> HttpExchange::head() {
  Transfer &t = *m_transfer;
  co_await waitFor([&t] { return t.headReady || t.done; });
  const std::lock_guard guard(t.lock);
  // A failure after the head (the body's cap, a deadline) is for next() to report.
  if (!t.headReady && t.failure)
    throw *t.failure;
  co_return t.head;
}

QCoro::Task<std::optional<QByteArray>> HttpExchange::next() {
  Transfer &t = *m_transfer;
  co_await waitFor([&t] { return !t.chunks.empty() || t.done; });
  bool resume = false;
  std::optional<QByteArray> chunk;
  {
    const std::lock_guard guard(t.lock);
    // What came before a failure is handed over first: a cut download resumes after it.
    if (t.failure && t.chunks.empty())
      throw *t.failure;
    if (!t.chunks.empty()) {
      // All that waits, in one piece: the reader's cost goes by piece, not by byte.
      chunk = std::move(t.chunks.front());
      t.chunks.pop_front();
      // queued is the sum of the waiting pieces: 16 KB, 16 KB and 8 KB come back as one piece of
      // 40 KB.
      chunk->reserve(t.queued);
      for (const QByteArray &more : t.chunks)
        chunk->append(more);
      t.chunks.clear();
      t.queued = 0;
      resume = t.paused;
      // onBody() sets paused under this same lock and with chunks waiting, so the read that
      // empties the buffer is the one that asks for more.
      t.resumeRequested |= resume;
    }
  }
  if (resume)
    if (const std::shared_ptr<HttpClient::Engine> engine = t.engine.lock())
      engine->wake();
  co_return chunk;
}

QCoro::Task<Answer> HttpExchange::collect() {
  Transfer &t = *m_transfer;
  co_await waitFor([&t] { return t.done; });
  const std::lock_guard guard(t.lock);
  if (t.failure)
    throw *t.failure;
  co_return Answer{t.head, std::move(t.collected)};
}

HttpClient::HttpClient() : m_engine(std::make_shared<Engine>()) {}

HttpClient::~HttpClient() = default;

std::unique_ptr<HttpExchange> HttpClient::open(Request request) {
  auto t = std::make_shared<Transfer>();
  t->request = std::move(request);
  t->streaming = true;
  t->engine = m_engine;
  // Created here so that it belongs to the calling thread, where waiting coroutines are resumed;
  // ~HttpExchange() deletes it.
  t->notifier = new QObject;
  std::unique_ptr<HttpExchange> exchange(new HttpExchange(t));
  m_engine->submit(std::move(t));
  return exchange;
}

QCoro::Task<Answer> HttpClient::exchange(Request request) {
  auto t = std::make_shared<Transfer>();
  t->request = std::move(request);
  t->engine = m_engine;
  t->notifier = new QObject;
  // Held in the coroutine's frame: destroying the frame early drops the exchange and so cancels
  // it.
  const std::unique_ptr<HttpExchange> exchange(new HttpExchange(t));
  m_engine->submit(std::move(t));
  co_return co_await exchange->collect();
}

void HttpClient::addAuthorities(const QList<QSslCertificate> &authorities) {
  m_engine->addAuthorities(authorities);
}

qint64 HttpClient::connectionsOpened() const {
  return m_engine->connectionsOpened();
}

QList<QSslCertificate> authoritiesFromEnvironment(const char *variable) {
  const QString path = qEnvironmentVariable(variable);
  if (path.isEmpty())
    return {};
  const QList<QSslCertificate> extra = QSslCertificate::fromPath(path, QSsl::Pem);
  qInfo().noquote() << "http: trusting" << extra.size() << "extra certificate authorities from" << path << "("
                    << variable << ")";
  return extra;
}

const QList<QSslCertificate> &testAuthorities() {
  // An override holding an empty list still wins over the environment; an override of nullopt
  // gives the environment back.
  if (testAuthorityOverride())
    return *testAuthorityOverride();
  static const QList<QSslCertificate> fromEnvironment = authoritiesFromEnvironment(kTestAuthorityVariable);
  return fromEnvironment;
}

void setTestAuthoritiesForTesting(std::optional<QList<QSslCertificate>> authorities) {
  testAuthorityOverride() = std::move(authorities);
}

} // namespace platform::http
