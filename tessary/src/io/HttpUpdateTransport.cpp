#include "HttpUpdateTransport.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "core/Worker.h"

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace tessary {

namespace {

constexpr qint64 kReadBufferBytes = 256 * 1024;
constexpr qint64 kChunkBytes = 64 * 1024;
// One write to the ".part" file takes what the reply holds, up to this much.
constexpr qint64 kWriteBytes = 256 * 1024;
constexpr qint64 kMaxDrainBytes = 64 * 1024;

// A status the policy retries; it never leaves the transport.
struct RetryableStatus {
  int status;
};

bool isSizeLimit(const std::exception_ptr &error) {
  try {
    std::rethrow_exception(error);
  } catch (const UpdateDownloadSizeLimitException &) {
    return true;
  } catch (...) {
    return false;
  }
}

struct ContentRange {
  qint64 first = -1, last = -1, complete = -1;
};

std::optional<ContentRange> parseContentRange(const QByteArray &header) {
  static const QRegularExpression pattern(QStringLiteral(R"(^bytes\s+(\d+)-(\d+)/(\d+)$)"));
  const QRegularExpressionMatch m = pattern.match(QString::fromLatin1(header.trimmed()));
  if (!m.hasMatch())
    return std::nullopt;
  bool a = false, b = false, c = false;
  ContentRange range{m.captured(1).toLongLong(&a), m.captured(2).toLongLong(&b),
                     m.captured(3).toLongLong(&c)};
  if (!a || !b || !c)
    return std::nullopt;
  return range;
}

// Resumes the awaiting coroutine at the reply's next readyRead or finished, whichever comes first.
class NextActivity {
public:
  explicit NextActivity(QNetworkReply *reply) : m_reply(reply) {}
  bool await_ready() const noexcept { return m_reply->isFinished(); }
  void await_suspend(std::coroutine_handle<> awaiting) {
    const auto resume = [this, awaiting] {
      QObject::disconnect(m_ready);
      QObject::disconnect(m_finished);
      awaiting.resume();
    };
    m_ready = QObject::connect(m_reply, &QIODevice::readyRead, m_reply, resume);
    m_finished = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume);
  }
  void await_resume() const noexcept {}

private:
  QNetworkReply *m_reply;
  QMetaObject::Connection m_ready, m_finished;
};

// The ".part" file. Every call that touches the disk runs on a worker and is awaited before the
// next one starts, so the pieces land in the order they were read and the UI thread never waits
// for the file system (a write can be held up behind page writeback for a long while).
class PartFile {
public:
  explicit PartFile(const QString &path) : m_file(std::make_shared<QFile>(path)) {}

  // Empty on success, else the file's error text.
  QCoro::Task<std::optional<QString>> open(QIODevice::OpenMode mode) {
    auto work = [file = m_file, mode]() -> std::optional<QString> {
      if (file->open(mode))
        return std::nullopt;
      return file->errorString();
    };
    auto opened = runOnWorker(std::move(work));
    co_return co_await opened;
  }

  QCoro::Task<std::optional<QString>> write(QList<QByteArray> pieces) {
    auto work = [file = m_file, pieces = std::move(pieces)]() -> std::optional<QString> {
      for (const QByteArray &piece : pieces)
        if (file->write(piece) != piece.size())
          return file->errorString();
      return std::nullopt;
    };
    auto written = runOnWorker(std::move(work));
    co_return co_await written;
  }

  QCoro::Task<void> close() {
    if (!m_file->isOpen())
      co_return;
    auto work = [file = m_file] { file->close(); };
    auto closed = runOnWorker(std::move(work));
    co_await closed;
  }

private:
  // Shared with the work in flight, so the file outlives it whatever happens to this object.
  std::shared_ptr<QFile> m_file;
};

// One request: reads what the reply holds, checks it against the limits and writes it to the
// ".part" file, until the reply has finished and nothing is left.
class Attempt {
public:
  Attempt(QNetworkReply *reply, const QString &uri, const QString &part, qint64 existing, qint64 maximumBytes,
          const ProgressCallback &onProgress)
      : m_reply(reply), m_uri(uri), m_part(part), m_existing(existing), m_max(maximumBytes),
        m_onProgress(onProgress), m_file(part) {}

  enum class Mode { Headers, Write, Drain, Done };

  void fail(std::exception_ptr error) {
    if (!m_error)
      m_error = std::move(error);
    m_mode = Mode::Done;
    // Queued: aborting emits `finished`, which resumes the awaiting coroutine; it must not run
    // inside this object's own signal handler.
    QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
  }

  template <typename E> void fail(E error) { fail(std::make_exception_ptr(std::move(error))); }

  // Called after each write, which may have kept the reply unread for a while.
  void setOnWritten(std::function<void()> onWritten) { m_onWritten = std::move(onWritten); }

  QCoro::Task<void> run() {
    for (;;) {
      if (m_reply->isOpen()) {
        if (m_mode == Mode::Headers && hasStatus())
          co_await headers();
        if (m_mode == Mode::Write && m_reply->bytesAvailable() > 0) {
          co_await writeAvailable();
          continue;
        }
        if (m_mode == Mode::Drain)
          drain();
        // Anything left after the attempt ended is discarded.
        if (m_mode == Mode::Done)
          m_reply->readAll();
      }
      // Whatever the attempt still wanted has been taken above.
      if (m_reply->isFinished())
        break;
      co_await NextActivity(m_reply);
    }
    co_await m_file.close();
  }

  int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
  bool hasStatus() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); }
  std::exception_ptr error() const { return m_error; }

private:
  QCoro::Task<void> headers() {
    const int code = status();
    if (code < 200 || code > 299) {
      m_mode = Mode::Drain;
      co_return;
    }
    const bool rangeAsked = m_existing > 0;
    const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (!rangeAsked || code != 206) {
      if (rangeAsked && code != 200) {
        fail(HttpError(QStringLiteral("Failed to resume %1: HTTP %2").arg(m_uri).arg(code), m_uri));
        co_return;
      }
      if (declared.isValid() && declared.toLongLong() > m_max) {
        fail(UpdateDownloadSizeLimitException(m_uri, m_max, declared.toLongLong()));
        co_return;
      }
      mode |= QIODevice::Truncate;
      m_received = 0;
      if (declared.isValid())
        m_total = declared.toLongLong();
    } else {
      const QByteArray header = m_reply->rawHeader("content-range");
      const QString shown =
          m_reply->hasRawHeader("content-range") ? QString::fromLatin1(header) : QStringLiteral("<missing>");
      const std::optional<ContentRange> range = parseContentRange(header);
      const bool continues =
          range && range->first == m_existing && range->last >= range->first && range->last < range->complete;
      if (continues && declared.isValid() && declared.toLongLong() != range->last - range->first + 1) {
        fail(HttpError(QStringLiteral("Invalid Content-Range length for %1: %2").arg(m_uri, shown), m_uri));
        co_return;
      }
      if (!continues) {
        fail(HttpError(QStringLiteral("Invalid Content-Range for %1: %2").arg(m_uri, shown), m_uri));
        co_return;
      }
      if (range->complete > m_max) {
        fail(UpdateDownloadSizeLimitException(m_uri, m_max, range->complete));
        co_return;
      }
      mode |= QIODevice::Append;
      m_received = m_existing;
      m_total = range->complete;
    }
    // Writing starts once the file is open; the body waits in the reply meanwhile.
    const std::optional<QString> failure = co_await m_file.open(mode);
    if (m_mode == Mode::Done)
      co_return;
    if (failure) {
      fail(FileSystemError(QStringLiteral("Unable to write the download: %1").arg(*failure), m_part));
      co_return;
    }
    m_mode = Mode::Write;
  }

  // Takes what the reply holds, up to one write's worth, in reads of at most kChunkBytes each
  // checked against the limit, and writes it. Bytes read before the limit was crossed are written.
  QCoro::Task<void> writeAvailable() {
    QList<QByteArray> pieces;
    qint64 taken = 0;
    while (m_reply->bytesAvailable() > 0 && taken < kWriteBytes) {
      QByteArray chunk = m_reply->read(std::min(m_reply->bytesAvailable(), kChunkBytes));
      const qint64 received = m_received + taken + chunk.size();
      if (m_max < received) {
        fail(UpdateDownloadSizeLimitException(m_uri, m_max, received));
        break;
      }
      taken += chunk.size();
      pieces.push_back(std::move(chunk));
    }
    if (pieces.isEmpty())
      co_return;
    const std::optional<QString> failure = co_await m_file.write(std::move(pieces));
    if (failure) {
      fail(FileSystemError(QStringLiteral("Unable to write the download: %1").arg(*failure), m_part));
      co_return;
    }
    m_received += taken;
    if (m_onWritten)
      m_onWritten();
    if (m_onProgress)
      m_onProgress(m_received, m_total);
  }

  void drain() {
    while (m_reply->bytesAvailable() > 0 && m_mode == Mode::Drain) {
      m_drained += m_reply->read(std::min(m_reply->bytesAvailable(), kChunkBytes)).size();
      if (m_drained >= kMaxDrainBytes) {
        m_mode = Mode::Done;
        QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
      }
    }
  }

  QNetworkReply *m_reply;
  QString m_uri;
  QString m_part;
  qint64 m_existing;
  qint64 m_max;
  const ProgressCallback &m_onProgress;
  std::function<void()> m_onWritten;
  Mode m_mode = Mode::Headers;
  PartFile m_file;
  qint64 m_received = 0;
  std::optional<std::int64_t> m_total;
  qint64 m_drained = 0;
  std::exception_ptr m_error;
};

} // namespace

HttpUpdateTransport::HttpUpdateTransport(QNetworkAccessManager *client, UpdateRetryPolicy policy,
                                         PauseFunction pause)
    : m_client(client), m_policy(std::move(policy)), m_pause(std::move(pause)) {
  if (!m_pause)
    m_pause = [](std::chrono::milliseconds delay) -> QCoro::Task<void> { co_await QCoro::sleepFor(delay); };
}

QCoro::Task<void> HttpUpdateTransport::downloadBounded(const QString &uri, const QString &destination,
                                                       std::int64_t maximumBytes,
                                                       const DownloadOptions &options) {
  const QString scheme = Url::parse(uri).scheme();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    throw UnsupportedOperationError(QStringLiteral("HTTP transport cannot fetch %1.").arg(scheme));
  if (maximumBytes < 0)
    throw ArgumentError(QStringLiteral("maximumBytes"), QStringLiteral("must not be negative"),
                        QString::number(maximumBytes));
  const QString part = destination + QStringLiteral(".part");
  auto makeFolder = [destination] { QDir().mkpath(QFileInfo(destination).absolutePath()); };
  auto folderMade = runOnWorker(std::move(makeFolder));
  co_await folderMade;
  QElapsedTimer clock;
  clock.start();
  for (int number = 1;; ++number) {
    std::exception_ptr error;
    std::optional<int> retryStatus;
    bool transient = false;
    std::optional<std::chrono::milliseconds> remaining;
    if (options.deadline)
      remaining = std::max(std::chrono::milliseconds(0),
                           *options.deadline - std::chrono::milliseconds(clock.elapsed()));
    try {
      co_await attempt(uri, part, maximumBytes, options, remaining);
    } catch (const RetryableStatus &status) {
      retryStatus = status.status;
    } catch (const TimeoutError &) {
      error = std::current_exception();
      transient = true;
    } catch (const SocketError &) {
      error = std::current_exception();
      transient = true;
    } catch (...) {
      error = std::current_exception();
    }
    if (!error && !retryStatus) {
      // The rename of a large file can wait for its blocks to be allocated.
      auto move = [part, destination] {
        QFile::remove(destination);
        return QFile::rename(part, destination);
      };
      auto moved = runOnWorker(std::move(move));
      if (!co_await moved)
        throw FileSystemError(QStringLiteral("Unable to move the download into place."), destination);
      co_return;
    }
    const bool pastDeadline = options.deadline && clock.elapsed() >= options.deadline->count();
    const bool last = !(retryStatus || transient) || number >= m_policy.maxAttempts || pastDeadline;
    const bool sizeLimit = last && error && isSizeLimit(error);
    auto discard = [part, destination, sizeLimit] {
      QFile::remove(part);
      if (sizeLimit)
        QFile::remove(destination);
    };
    auto discarded = runOnWorker(std::move(discard));
    co_await discarded;
    if (last) {
      if (retryStatus)
        throw HttpError(QStringLiteral("Failed to download %1: HTTP %2").arg(uri).arg(*retryStatus), uri);
      std::rethrow_exception(error);
    }
    const std::chrono::milliseconds delay = m_policy.delayForAttempt(number);
    co_await m_pause(delay);
  }
}

QCoro::Task<void> HttpUpdateTransport::attempt(const QString &uri, const QString &part,
                                               std::int64_t maximumBytes, const DownloadOptions &options,
                                               std::optional<std::chrono::milliseconds> remaining) {
  auto sizeOfPart = [part]() -> qint64 {
    const QFileInfo info(part);
    return info.exists() ? info.size() : 0;
  };
  auto sized = runOnWorker(std::move(sizeOfPart));
  const qint64 existing = co_await sized;
  if (maximumBytes < existing)
    throw UpdateDownloadSizeLimitException(uri, maximumBytes, existing);
  if (remaining && remaining->count() <= 0)
    throw TimeoutError(QStringLiteral("Download of %1 did not finish in time.").arg(uri));

  QNetworkRequest request(QUrl(uri, QUrl::StrictMode));
  // Without it the client decompresses silently, which defeats the limits and ranges.
  request.setRawHeader("Accept-Encoding", "identity");
  if (existing > 0)
    request.setRawHeader("Range", "bytes=" + QByteArray::number(existing) + "-");
  // Redirects only to addresses as safe: never from https to http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  if (m_ssl)
    request.setSslConfiguration(*m_ssl);
  QNetworkReply *reply = m_client->get(request);
  reply->setReadBufferSize(kReadBufferBytes);
  Attempt state(reply, uri, part, existing, maximumBytes, options.onProgress);

  QTimer inactivity;
  inactivity.setSingleShot(true);
  inactivity.setInterval(m_inactivity);
  QTimer deadline;
  deadline.setSingleShot(true);
  const auto stalled = [&] {
    state.fail(TimeoutError(
        QStringLiteral("No data from %1 for %2 s.").arg(uri).arg(m_inactivity.count() / 1000.0)));
  };
  const auto late = [&] {
    state.fail(TimeoutError(QStringLiteral("Download of %1 did not finish in time.").arg(uri)));
  };
  QObject::connect(&inactivity, &QTimer::timeout, reply, stalled);
  QObject::connect(&deadline, &QTimer::timeout, reply, late);
  QObject::connect(reply, &QIODevice::readyRead, reply, [&] { inactivity.start(); });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] { inactivity.start(); });
  // The reply is not read while a write is under way, so its time does not count as silence.
  state.setOnWritten([&] { inactivity.start(); });
  inactivity.start();
  if (remaining) {
    deadline.setInterval(*remaining);
    deadline.start();
  }
  co_await state.run();
  inactivity.stop();
  deadline.stop();
  QObject::disconnect(reply, nullptr, nullptr, nullptr);
  const QNetworkReply::NetworkError networkError = reply->error();
  const QString errorText = reply->errorString();
  const bool hasStatus = state.hasStatus();
  const int status = state.status();
  reply->deleteLater();

  if (state.error())
    std::rethrow_exception(state.error());
  if (networkError == QNetworkReply::InsecureRedirectError)
    throw HttpError(QStringLiteral("Refused a redirect of %1 from https to http.").arg(uri), uri);
  if (hasStatus && (status < 200 || status > 299)) {
    if (m_policy.retryableStatusCodes.contains(status))
      throw RetryableStatus{status};
    throw HttpError(QStringLiteral("Failed to download %1: HTTP %2").arg(uri).arg(status), uri);
  }
  if (networkError != QNetworkReply::NoError)
    throw SocketError(QStringLiteral("Failed to download %1: %2").arg(uri, errorText));
  if (!hasStatus)
    throw SocketError(QStringLiteral("Failed to download %1: no answer").arg(uri));
}

} // namespace tessary
