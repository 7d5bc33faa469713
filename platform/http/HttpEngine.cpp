/*
 * Drives a client's transfers through a libcurl multi handle on a single thread. submit() queues a
 * Transfer under the engine's lock; run() starts it, applies cancel and resume requests, lets
 * libcurl work, finishes what is done, ends what is overdue and sleeps until the next deadline or
 * a wake. libcurl's callbacks run on that thread and fill the Transfer; end() publishes the
 * outcome. The head, chunks and flags shared with the caller are guarded by the Transfer's own
 * lock, while building, finalHead, received and abortWith belong to the network thread and need
 * none.
 */
#include "HttpEngine.h"

#include <QMetaObject>
#include <QUrl>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <utility>

namespace platform::http {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How far a streamed body may run ahead of its reader before the transfer pauses.
constexpr qint64 kStreamBuffer = 256 * 1024;

// Exact multiples get a unit, the rest stay in bytes: 65536 gives 64 KB, 1048576 gives 1 MB,
// 1572864 gives 1536 KB and 1500 gives 1500 bytes.
QString sizeText(qint64 bytes) {
  if (bytes >= 1024 && bytes % 1024 == 0)
    return bytes % (1024 * 1024) == 0 ? QStringLiteral("%1 MB").arg(bytes / (1024 * 1024))
                                      : QStringLiteral("%1 KB").arg(bytes / 1024);
  return QStringLiteral("%1 bytes").arg(bytes);
}

QString secondsText(milliseconds ms) {
  return QString::number(double(ms.count()) / 1000.0, 'g', 3);
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// The caller holds the Transfer's lock. wakePending folds news that comes before the queued call
// has run into that one call, and the call holds a weak pointer so that it does not keep a dropped
// Transfer alive.
void Transfer::notifyLocked() {
  if (wakePending || !notifier)
    return;
  wakePending = true;
  QMetaObject::invokeMethod(
      notifier,
      [weak = weak_from_this()] {
        const std::shared_ptr<Transfer> self = weak.lock();
        if (!self)
          return;
        {
          const std::lock_guard guard(self->lock);
          // Cleared before the coroutine runs, so news that arrives while it works queues another
          // call; the lock is released first because the coroutine takes it again.
          self->wakePending = false;
        }
        if (std::coroutine_handle<> h = std::exchange(self->waiter, {}))
          h.resume();
      },
      Qt::QueuedConnection);
}

// Until the final head has come, the failure carries an empty one with status 0. A streamed body
// is left out, because its pieces go to the reader through chunks.
HttpFailure Transfer::failed(Failure kind, const QString &text, qint64 counted) const {
  return HttpFailure(kind, text, finalHead ? building : Head{}, streaming ? QByteArray() : collected,
                     counted);
}

HttpFailure Transfer::endless() const {
  return failed(Failure::tooLarge, QStringLiteral("%1 sent an answer that never ends.").arg(host()),
                headerBytes);
}
HttpFailure Transfer::tooLarge(qint64 counted, qint64 cap) const {
  return failed(Failure::tooLarge,
                QStringLiteral("%1 answered with more than %2.").arg(host(), sizeText(cap)), counted);
}

HttpClient::Engine::Engine() {
  // libcurl's global set-up has to happen before the first handle and once per process, however
  // many engines there are.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  m_multi = curl_multi_init();
}

HttpClient::Engine::~Engine() {
  {
    const std::lock_guard guard(m_lock);
    // The order matters: set the flag, wake the poll, join, and free the multi handle after run()
    // has taken its transfers off it.
    m_stop = true;
  }
  curl_multi_wakeup(m_multi);
  if (m_thread.joinable())
    m_thread.join();
  curl_multi_cleanup(m_multi);
}

void HttpClient::Engine::submit(std::shared_ptr<Transfer> transfer) {
  {
    const std::lock_guard guard(m_lock);
    // A snapshot: authorities added later apply to transfers submitted after them, and the network
    // thread can read this list without a lock.
    QList<QByteArray> pems = m_authorities;
    for (const QSslCertificate &c : testAuthorities())
      pems.append(c.toPem());
    transfer->authorities = std::make_shared<const QList<QByteArray>>(std::move(pems));
    m_incoming.push_back(std::move(transfer));
    if (!m_thread.joinable())
      m_thread = std::thread([this] { run(); });
  }
  wake();
}

void HttpClient::Engine::wake() {
  // May be called from any thread. A wake that comes while the loop is not polling makes its next
  // poll return at once, so it is not lost.
  curl_multi_wakeup(m_multi);
}

void HttpClient::Engine::addAuthorities(const QList<QSslCertificate> &authorities) {
  const std::lock_guard guard(m_lock);
  for (const QSslCertificate &c : authorities)
    m_authorities.append(c.toPem());
}

qint64 HttpClient::Engine::connectionsOpened() const {
  // end() adds to the count, so a connection shows up here once its exchange has ended.
  return m_connects.load();
}

void HttpClient::Engine::run() {
  for (;;) {
    std::vector<std::shared_ptr<Transfer>> incoming;
    {
      const std::lock_guard guard(m_lock);
      if (m_stop)
        break;
      incoming.swap(m_incoming);
    }
    for (std::shared_ptr<Transfer> &t : incoming)
      start(std::move(t));
    applyRequests();
    int running = 0;
    curl_multi_perform(m_multi, &running);
    int queued = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
      if (message->msg != CURLMSG_DONE)
        continue;
      Transfer *t = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
      // finish() removes the handle from the multi handle, which makes message invalid; the result
      // is read before the call.
      finish(t, message->data.result);
    }
    const milliseconds wait = checkDeadlines();
    curl_multi_poll(m_multi, nullptr, 0, int(wait.count()), nullptr);
  }
  // end() erases the transfer from m_active, so this loop finishes, and callers still waiting on
  // these get a cancelled failure.
  while (!m_active.empty())
    end(m_active.front().get(),
        HttpFailure(Failure::cancelled, QStringLiteral("The exchange was cancelled.")));
}

void HttpClient::Engine::start(std::shared_ptr<Transfer> t) {
  const Request &r = t->request;
  CURL *e = curl_easy_init();
  t->easy = e;
  // The deadlines count from here, when the network thread takes the transfer up, not from
  // submit().
  t->started = t->lastByte = Clock::now();
  const QByteArray url = r.url.toString(QUrl::FullyEncoded).toUtf8();
  curl_easy_setopt(e, CURLOPT_URL, url.constData());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Never through a proxy: it would connect for us to addresses nobody checked.
  curl_easy_setopt(e, CURLOPT_PROXY, "");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorText);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Engine::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Engine::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Engine::onConnected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
  if (r.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // The size is given because a body may hold zero bytes. libcurl does not copy the body: it
    // stays valid in the Transfer's request until end().
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.constData());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  }
  // Exactly the caller's headers: the library's own defaults are named empty, which drops them.
  bool namesAccept = false, namesType = false;
  for (const Header &h : r.headers) {
    namesAccept |= h.name.compare("accept", Qt::CaseInsensitive) == 0;
    namesType |= h.name.compare("content-type", Qt::CaseInsensitive) == 0;
    t->headerList = curl_slist_append(t->headerList, (h.name + ": " + h.value).constData());
  }
  if (!namesAccept)
    t->headerList = curl_slist_append(t->headerList, "Accept:");
  if (r.method == "POST" && !namesType)
    t->headerList = curl_slist_append(t->headerList, "Content-Type:");
  t->headerList = curl_slist_append(t->headerList, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
  if (r.redirects == Redirects::httpsOnly) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, long(r.maxRedirects));
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  }
  if (r.connectTo) {
    const int port =
        r.url.port(r.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    const QString address = r.connectTo->protocol() == QAbstractSocket::IPv6Protocol
                                ? QLatin1Char('[') + r.connectTo->toString() + QLatin1Char(']')
                                : r.connectTo->toString();
    // The form is host:port:address:port. For an https URL with host H and no port, and the IPv6
    // address A, it reads H:443:[A]:443; the brackets keep the address's own colons apart from the
    // separators.
    const QByteArray entry = QStringLiteral("%1:%2:%3:%2").arg(r.url.host()).arg(port).arg(address).toUtf8();
    t->connectTo = curl_slist_append(nullptr, entry.constData());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, t->connectTo);
  }
  // The library would otherwise share one trust store between connections, with the extra
  // authorities of one request in it for the next.
  curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  if (!t->authorities->isEmpty()) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Engine::onSslContext);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
  }
  curl_multi_add_handle(m_multi, e);
  // m_active owns the Transfer while libcurl holds raw pointers to it; end() drops this reference
  // after the handle is gone.
  m_active.push_back(std::move(t));
}

// Adds the extra authorities to the trust store of a new connection; the system's stay.
CURLcode HttpClient::Engine::onSslContext(CURL *, void *context, void *data) {
  const auto *t = static_cast<Transfer *>(data);
  X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(context));
  for (const QByteArray &pem : *t->authorities) {
    // The buffer is read in place, not copied. Text that does not parse as a certificate is
    // skipped.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    if (X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(store, cert);
      X509_free(cert);
    }
    BIO_free(bio);
  }
  return CURLE_OK;
}

// The server's silence counts from when it has a connection to answer on: reading the trust
// store (a large file, read again for every new connection) is this side's time, and the
// deadlines of the head and of the whole exchange bound the connection and its handshake.
int HttpClient::Engine::onConnected(void *p, char *, char *, int, int) {
  static_cast<Transfer *>(p)->lastByte = Clock::now();
  return CURL_PREREQFUNC_OK;
}

size_t HttpClient::Engine::onHeader(char *data, size_t size, size_t count, void *p) {
  // libcurl calls this for each header line. Returning anything but the line's length aborts the
  // transfer, and abortWith then tells failureOf() the real reason.
  auto *t = static_cast<Transfer *>(p);
  const size_t length = size * count;
  t->lastByte = Clock::now();
  const QByteArray line(data, qsizetype(length));
  if (line.startsWith("HTTP/")) {
    // Interim answers (1xx) count with the head they come before: a server that sends them
    // without end meets the cap instead of the library's own limit, many seconds later.
    const bool interim = t->building.status >= 100 && t->building.status < 200;
    t->interimAnswers += interim ? 1 : 0;
    // An interim head of 200 bytes and a final one of 300 count 500 together; after a redirect's
    // head the count starts again at 0.
    if (!interim)
      t->headerBytes = 0;
    t->building = Head{};
    t->building.status = line.split(' ').value(1).toInt();
  }
  t->headerBytes += qint64(length);
  if (t->headerBytes > t->request.maxHeaderBytes) {
    t->abortWith =
        t->interimAnswers > 0 ? t->endless() : t->tooLarge(t->headerBytes, t->request.maxHeaderBytes);
    return 0;
  }
  const QByteArray trimmed = line.trimmed();
  if (!trimmed.isEmpty()) {
    const qsizetype colon = trimmed.indexOf(':');
    if (colon > 0 && !line.startsWith("HTTP/"))
      t->building.headers.append(Header{trimmed.left(colon).trimmed(), trimmed.mid(colon + 1).trimmed()});
    return length;
  }
  // The blank line: this answer's head is complete.
  const int status = t->building.status;
  if (status >= 100 && status < 200)
    return length;
  if (t->request.redirects != Redirects::none && isRedirect(status) && t->building.has("location"))
    return length; // the library goes on to the target, or refuses it
  // Transfer-Encoding overrides Content-Length in HTTP, so the length is not used beside it. One
  // that does not parse is ignored, and the count in onBody() bounds the body.
  if (!t->building.has("transfer-encoding") && t->building.has("content-length")) {
    bool ok = false;
    const qint64 declared = t->building.header("content-length").toLongLong(&ok);
    if (ok && declared >= 0)
      t->building.declaredLength = declared;
  }
  char *effective = nullptr;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
  t->building.url = effective ? QUrl(QString::fromUtf8(effective)) : t->request.url;
  // Set before the cap check so that a refusal carries this head. From here on onBody() keeps what
  // it gets instead of dropping it.
  t->finalHead = true;
  if (t->request.refuseDeclaredOverCap && t->building.declaredLength &&
      *t->building.declaredLength > t->request.maxBodyBytes) {
    t->abortWith = t->tooLarge(*t->building.declaredLength, t->request.maxBodyBytes);
    return 0;
  }
  if (t->streaming) {
    const std::lock_guard guard(t->lock);
    t->head = t->building;
    t->headReady = true;
    t->notifyLocked();
  }
  return length;
}

size_t HttpClient::Engine::onBody(char *data, size_t size, size_t count, void *p) {
  auto *t = static_cast<Transfer *>(p);
  const qint64 length = qint64(size * count);
  const qint64 cap = t->request.maxBodyBytes;
  t->lastByte = Clock::now();
  if (!t->finalHead) {
    // The body of a redirect being followed: dropped, but bounded all the same.
    t->discarded += length;
    if (t->discarded > cap) {
      t->abortWith = t->tooLarge(t->discarded, cap);
      return 0;
    }
    return size_t(length);
  }
  // Exactly the cap is allowed. With a cap of 65536, 60000 bytes received and 16384 arriving, a
  // collected body keeps 5536 more and the failure counts 76384.
  if (t->received + length > cap) {
    if (!t->streaming)
      t->collected.append(data, qsizetype(cap - t->received));
    t->abortWith = t->tooLarge(t->received + length, cap);
    return 0;
  }
  if (!t->streaming) {
    t->collected.append(data, qsizetype(length));
    t->received += length;
    return size_t(length);
  }
  const std::lock_guard guard(t->lock);
  // Tested before the piece is added, so the buffer can pass 256 KB by one piece. At that point
  // chunks wait, so a later next() will find paused set and ask to resume.
  if (t->queued >= kStreamBuffer) {
    // Handed again once the reader has caught up; not counted until then.
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->received += length;
  t->chunks.emplace_back(data, qsizetype(length));
  t->queued += length;
  t->notifyLocked();
  return size_t(length);
}

void HttpClient::Engine::applyRequests() {
  for (size_t i = 0; i < m_active.size();) {
    Transfer *t = m_active[i].get();
    bool cancel = false, resume = false;
    {
      const std::lock_guard guard(t->lock);
      cancel = t->cancelRequested;
      if (t->resumeRequested && t->paused) {
        resume = true;
        t->paused = false;
      }
      t->resumeRequested = false;
    }
    if (cancel) {
      end(t, t->failed(Failure::cancelled,
                       QStringLiteral("The exchange with %1 was cancelled.").arg(t->host())));
      // end() erased this entry and the next one moved to index i, so i stays.
      continue;
    }
    if (resume) {
      // Time spent waiting for the reader is not the server's silence.
      t->lastByte = Clock::now();
      // Called without the Transfer's lock: libcurl may run onBody() inside this call, and that
      // takes the lock.
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
    ++i;
  }
}

// Ends the exchanges whose time is up; returns how long the loop may sleep.
milliseconds HttpClient::Engine::checkDeadlines() {
  const Clock::time_point now = Clock::now();
  milliseconds wait{1000};
  const auto consider = [&](Clock::time_point due) {
    // Rounded up: a deadline 0.4 ms away gives 1 ms, where 0 would spin the loop until it passed.
    wait = std::min(wait, std::max(milliseconds(0), std::chrono::ceil<milliseconds>(due - now)));
  };
  for (size_t i = 0; i < m_active.size();) {
    Transfer *t = m_active[i].get();
    const Request &r = t->request;
    bool paused = false;
    {
      const std::lock_guard guard(t->lock);
      paused = t->paused;
    }
    std::optional<HttpFailure> failure;
    // The total comes first, so it names the failure when several deadlines have passed. It runs
    // on while the transfer is paused; the inactivity deadline does not.
    if (now >= t->started + r.total)
      failure =
          t->failed(Failure::timedOut,
                    QStringLiteral("%1 did not answer within %2 s.").arg(t->host(), secondsText(r.total)));
    else if (r.headWithin && !t->finalHead && now >= t->started + *r.headWithin)
      failure = t->failed(
          Failure::timedOut,
          QStringLiteral("%1 did not answer within %2 s.").arg(t->host(), secondsText(*r.headWithin)));
    else if (r.inactivity && !paused && now >= t->lastByte + *r.inactivity)
      failure =
          t->failed(Failure::stalled,
                    QStringLiteral("%1 sent nothing for %2 s.").arg(t->host(), secondsText(*r.inactivity)));
    if (failure) {
      end(t, *failure);
      continue;
    }
    // With a total of 30 s and a head due within 5 s, a transfer 4.2 s old without a head limits
    // the sleep to 800 ms.
    consider(t->started + r.total);
    if (r.headWithin && !t->finalHead)
      consider(t->started + *r.headWithin);
    if (r.inactivity && !paused)
      consider(t->lastByte + *r.inactivity);
    ++i;
  }
  if (long timeout = -1; curl_multi_timeout(m_multi, &timeout) == CURLM_OK && timeout >= 0)
    wait = std::min(wait, milliseconds(timeout));
  return wait;
}

HttpFailure HttpClient::Engine::failureOf(Transfer *t, CURLcode code) const {
  // A callback that aborts leaves libcurl with a plain write error, so the reason stored there
  // comes first.
  if (t->abortWith)
    return *t->abortWith;
  const QString detail = QString::fromUtf8(t->errorText[0] ? t->errorText : curl_easy_strerror(code));
  switch (code) {
  case CURLE_COULDNT_CONNECT:
    return t->failed(Failure::refused, QStringLiteral("%1 refused the connection.").arg(t->host()));
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
  case CURLE_USE_SSL_FAILED:
    return t->failed(Failure::tls,
                     QStringLiteral("The secure connection to %1 failed: %2").arg(t->host(), detail));
  case CURLE_TOO_MANY_REDIRECTS:
    return t->failed(
        Failure::redirectRefused,
        QStringLiteral("%1 redirected more than %2 times.").arg(t->host()).arg(t->request.maxRedirects));
  case CURLE_UNSUPPORTED_PROTOCOL:
    // The only addresses refused this way are redirect targets (callers ask for http or https).
    return t->failed(Failure::redirectRefused,
                     QStringLiteral("%1 redirected to an address that is not https.").arg(t->host()));
  case CURLE_OUT_OF_MEMORY:
    // What the library answers to a single header line past its own limit.
    return t->tooLarge(t->headerBytes, t->request.maxHeaderBytes);
  case CURLE_OPERATION_TIMEDOUT:
    return t->failed(Failure::timedOut, QStringLiteral("%1 did not answer in time.").arg(t->host()));
  default:
    return t->failed(Failure::network, QStringLiteral("%1 could not be reached: %2").arg(t->host(), detail));
  }
}

void HttpClient::Engine::finish(Transfer *t, CURLcode code) {
  if (code == CURLE_OK) {
    end(t, std::nullopt);
    return;
  }
  end(t, failureOf(t, code));
}

// Takes the transfer off the network and hands its outcome to the caller's side.
void HttpClient::Engine::end(Transfer *t, std::optional<HttpFailure> failure) {
  long connects = 0;
  curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &connects);
  m_connects += connects;
  curl_multi_remove_handle(m_multi, t->easy);
  curl_easy_cleanup(t->easy);
  // libcurl does not copy these lists, so they are freed after the handle that used them.
  curl_slist_free_all(t->headerList);
  curl_slist_free_all(t->connectTo);
  t->easy = nullptr;
  t->headerList = t->connectTo = nullptr;
  {
    const std::lock_guard guard(t->lock);
    // done and failure change under one lock, so a waiting coroutine does not see the end without
    // its reason.
    t->done = true;
    t->failure = std::move(failure);
    if (!t->headReady) {
      // Covers a collected exchange, and a streamed head refused for its declared length: head()
      // then returns that head, and next() throws.
      t->head = t->building;
      t->headReady = t->finalHead;
    }
    t->notifyLocked();
  }
  // Last, because erasing may free the Transfer.
  const auto it = std::find_if(m_active.begin(), m_active.end(), [t](const auto &a) { return a.get() == t; });
  if (it != m_active.end())
    m_active.erase(it);
}

} // namespace platform::http
