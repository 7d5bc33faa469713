#include "HttpUpdateTransport.h"

#include "core/Errors.h"
#include "core/Url.h"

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

namespace tessary {

namespace {

constexpr qint64 kReadBufferBytes = 256 * 1024;
constexpr qint64 kChunkBytes = 64 * 1024;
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

// The state of one request, fed by the reply's signals.
class Attempt {
public:
  Attempt(QNetworkReply *reply, const QString &uri, const QString &part, qint64 existing, qint64 maximumBytes,
          const ProgressCallback &onProgress)
      : m_reply(reply), m_uri(uri), m_part(part), m_existing(existing), m_max(maximumBytes),
        m_onProgress(onProgress) {}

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

  void onData() {
    if (!m_reply->isOpen())
      return;
    if (m_mode == Mode::Headers)
      headers();
    while (m_reply->bytesAvailable() > 0 && m_mode != Mode::Done) {
      if (m_mode == Mode::Drain) {
        m_drained += m_reply->read(std::min(m_reply->bytesAvailable(), kChunkBytes)).size();
        if (m_drained >= kMaxDrainBytes) {
          m_mode = Mode::Done;
          QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
        }
        continue;
      }
      const QByteArray chunk = m_reply->read(std::min(m_reply->bytesAvailable(), kChunkBytes));
      const qint64 received = m_received + chunk.size();
      if (m_max < received) {
        fail(UpdateDownloadSizeLimitException(m_uri, m_max, received));
        return;
      }
      if (m_file.write(chunk) != chunk.size()) {
        fail(FileSystemError(QStringLiteral("Unable to write the download: %1").arg(m_file.errorString()),
                             m_part));
        return;
      }
      m_received = received;
      if (m_onProgress)
        m_onProgress(m_received, m_total);
    }
    // Anything left after the attempt ended is discarded.
    if (m_mode == Mode::Done)
      m_reply->readAll();
  }

  int status() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }
  bool hasStatus() const { return m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid(); }
  std::exception_ptr error() const { return m_error; }
  void close() { m_file.close(); }

private:
  void headers() {
    if (!hasStatus())
      return;
    const int code = status();
    if (code < 200 || code > 299) {
      m_mode = Mode::Drain;
      return;
    }
    const bool rangeAsked = m_existing > 0;
    const QVariant declared = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (!rangeAsked || code != 206) {
      if (rangeAsked && code != 200) {
        fail(HttpError(QStringLiteral("Failed to resume %1: HTTP %2").arg(m_uri).arg(code), m_uri));
        return;
      }
      if (declared.isValid() && declared.toLongLong() > m_max) {
        fail(UpdateDownloadSizeLimitException(m_uri, m_max, declared.toLongLong()));
        return;
      }
      m_file.setFileName(m_part);
      if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        fail(FileSystemError(QStringLiteral("Unable to write the download: %1").arg(m_file.errorString()),
                             m_part));
        return;
      }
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
        return;
      }
      if (!continues) {
        fail(HttpError(QStringLiteral("Invalid Content-Range for %1: %2").arg(m_uri, shown), m_uri));
        return;
      }
      if (range->complete > m_max) {
        fail(UpdateDownloadSizeLimitException(m_uri, m_max, range->complete));
        return;
      }
      m_file.setFileName(m_part);
      if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        fail(FileSystemError(QStringLiteral("Unable to write the download: %1").arg(m_file.errorString()),
                             m_part));
        return;
      }
      m_received = m_existing;
      m_total = range->complete;
    }
    m_mode = Mode::Write;
  }

  QNetworkReply *m_reply;
  QString m_uri;
  QString m_part;
  qint64 m_existing;
  qint64 m_max;
  const ProgressCallback &m_onProgress;
  Mode m_mode = Mode::Headers;
  QFile m_file;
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
  QDir().mkpath(QFileInfo(destination).absolutePath());
  const QString part = destination + QStringLiteral(".part");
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
      QFile::remove(destination);
      if (!QFile::rename(part, destination))
        throw FileSystemError(QStringLiteral("Unable to move the download into place."), destination);
      co_return;
    }
    const bool pastDeadline = options.deadline && clock.elapsed() >= options.deadline->count();
    if (!(retryStatus || transient) || number >= m_policy.maxAttempts || pastDeadline) {
      QFile::remove(part);
      if (error && isSizeLimit(error))
        QFile::remove(destination);
      if (retryStatus)
        throw HttpError(QStringLiteral("Failed to download %1: HTTP %2").arg(uri).arg(*retryStatus), uri);
      std::rethrow_exception(error);
    }
    QFile::remove(part);
    const std::chrono::milliseconds delay = m_policy.delayForAttempt(number);
    co_await m_pause(delay);
  }
}

QCoro::Task<void> HttpUpdateTransport::attempt(const QString &uri, const QString &part,
                                               std::int64_t maximumBytes, const DownloadOptions &options,
                                               std::optional<std::chrono::milliseconds> remaining) {
  const QFileInfo partInfo(part);
  const qint64 existing = partInfo.exists() ? partInfo.size() : 0;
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
  QObject::connect(reply, &QIODevice::readyRead, reply, [&] {
    inactivity.start();
    state.onData();
  });
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] { inactivity.start(); });
  inactivity.start();
  if (remaining) {
    deadline.setInterval(*remaining);
    deadline.start();
  }
  if (!reply->isFinished())
    co_await qCoro(reply, &QNetworkReply::finished);
  inactivity.stop();
  deadline.stop();
  QObject::disconnect(reply, nullptr, nullptr, nullptr);
  if (!state.error())
    state.onData();
  state.close();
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
