#include "HttpUpdateTransport.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "core/Worker.h"

#include "platform/http/HttpClient.h"

#include <qcoro/qcorotimer.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <coroutine>
#include <memory>

namespace tessary {

namespace {

// A call without a deadline of its own (the file transport's year, to the same effect).
constexpr std::chrono::milliseconds kNoDeadline{std::chrono::hours(24 * 365)};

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

// The ".part" file must be started again from nothing: the server refused the range, or the
// resource changed under it. Never leaves the transport.
struct RestartFromNothing {};

// The attempt brought less than the minimum rate; never leaves the transport. Counted against the
// policy however much it brought.
struct TooSlow {
  QString message;
};

// What names the version of the resource a ".part" file holds: a strong entity tag, else the
// modification date. Empty when the answer gives neither.
QByteArray validatorOf(const platform::http::Head &head) {
  const QByteArray etag = head.header("etag").trimmed();
  if (!etag.isEmpty() && !etag.startsWith("W/"))
    return etag;
  return head.header("last-modified").trimmed();
}

QString validatorPath(const QString &part) {
  return part + QStringLiteral(".validator");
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

// The error an exchange's failure becomes in this transport: time-outs and connection failures
// are retried, the rest are not.
[[noreturn]] void rethrowAsTransportError(const platform::http::HttpFailure &failure, const QString &uri,
                                          std::chrono::milliseconds inactivity) {
  using platform::http::Failure;
  switch (failure.kind()) {
  case Failure::timedOut:
    throw TimeoutError(QStringLiteral("Download of %1 did not finish in time.").arg(uri));
  case Failure::stalled:
    throw TimeoutError(
        QStringLiteral("No data from %1 for %2 s.").arg(uri).arg(double(inactivity.count()) / 1000.0));
  case Failure::cancelled:
    throw DownloadCancelledError(QStringLiteral("The download of %1 was cancelled.").arg(uri));
  case Failure::redirectRefused:
    throw HttpError(QStringLiteral("Refused a redirect of %1: %2").arg(uri, failure.text()), uri);
  case Failure::tooLarge:
    // Only the answer's headers reach here; a body past the limit is the size-limit error.
    throw HttpError(QStringLiteral("Failed to download %1: %2").arg(uri, failure.text()), uri);
  case Failure::refused:
  case Failure::tls:
  case Failure::network:
    break;
  }
  throw SocketError(QStringLiteral("Failed to download %1: %2").arg(uri, failure.text()));
}

} // namespace

HttpUpdateTransport::HttpUpdateTransport(platform::http::HttpClient *client, UpdateRetryPolicy policy,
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
  // Attempts that end without adding to what the ".part" file held before count against the
  // policy; one that moved the download on does not, so a slow or often cut link still gets there.
  qint64 furthest = 0;
  bool restarted = false;
  for (int number = 1;;) {
    bool restart = false;
    bool tooSlow = false;
    std::exception_ptr error;
    std::optional<int> retryStatus;
    bool transient = false;
    std::optional<std::chrono::milliseconds> remaining;
    if (options.deadline)
      remaining = std::max(std::chrono::milliseconds(0),
                           *options.deadline - std::chrono::milliseconds(clock.elapsed()));
    try {
      co_await attempt(uri, part, maximumBytes, options, remaining);
    } catch (const RestartFromNothing &) {
      restart = true;
    } catch (const TooSlow &slow) {
      error = std::make_exception_ptr(TimeoutError(slow.message));
      transient = true;
      tooSlow = true;
    } catch (const RetryableStatus &status) {
      retryStatus = status.status;
    } catch (const TimeoutError &) {
      error = std::current_exception();
      transient = true;
    } catch (const SocketError &) {
      error = std::current_exception();
      transient = true;
    } catch (const DownloadCancelledError &) {
      // What came so far stays for the next try.
      throw;
    } catch (...) {
      error = std::current_exception();
    }
    if (restart) {
      auto discard = [part] {
        QFile::remove(part);
        QFile::remove(validatorPath(part));
      };
      auto discarded = runOnWorker(std::move(discard));
      co_await discarded;
      // Once: a fresh request's answer is not asked for a range, so it cannot come here again
      // unless the server changes the resource while it is read.
      if (restarted)
        throw HttpError(QStringLiteral("Failed to resume %1: the server sent another version.").arg(uri),
                        uri);
      restarted = true;
      continue;
    }
    if (!error && !retryStatus) {
      // The rename of a large file can wait for its blocks to be allocated.
      auto move = [part, destination] {
        QFile::remove(destination);
        QFile::remove(validatorPath(part));
        return QFile::rename(part, destination);
      };
      auto moved = runOnWorker(std::move(move));
      if (!co_await moved)
        throw FileSystemError(QStringLiteral("Unable to move the download into place."), destination);
      co_return;
    }
    auto sizeOfPart = [part]() -> qint64 {
      const QFileInfo info(part);
      return info.exists() ? info.size() : 0;
    };
    auto sized = runOnWorker(std::move(sizeOfPart));
    const qint64 held = co_await sized;
    const bool progressed = (transient || retryStatus) && !tooSlow && held > furthest;
    furthest = std::max(furthest, held);
    if (!progressed)
      ++number;
    const bool pastDeadline = options.deadline && clock.elapsed() >= options.deadline->count();
    const bool last = !(retryStatus || transient) || number > m_policy.maxAttempts || pastDeadline;
    // A transient failure keeps the ".part" file, for the next attempt and the next check; any
    // other failure means its bytes cannot be trusted to continue.
    if (!transient && !retryStatus) {
      const bool sizeLimit = last && error && isSizeLimit(error);
      auto discard = [part, destination, sizeLimit] {
        QFile::remove(part);
        QFile::remove(validatorPath(part));
        if (sizeLimit)
          QFile::remove(destination);
      };
      auto discarded = runOnWorker(std::move(discard));
      co_await discarded;
    }
    if (last) {
      if (retryStatus)
        throw HttpError(QStringLiteral("Failed to download %1: HTTP %2").arg(uri).arg(*retryStatus), uri);
      std::rethrow_exception(error);
    }
    const std::chrono::milliseconds delay = m_policy.delayForAttempt(std::max(1, number - 1));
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
  auto readValidator = [part]() -> QByteArray {
    QFile file(validatorPath(part));
    return file.open(QIODevice::ReadOnly) ? file.read(1024).trimmed() : QByteArray();
  };
  auto validatorRead = runOnWorker(std::move(readValidator));
  const QByteArray heldValidator = co_await validatorRead;
  if (maximumBytes < existing)
    throw UpdateDownloadSizeLimitException(uri, maximumBytes, existing);
  if (remaining && remaining->count() <= 0)
    throw TimeoutError(QStringLiteral("Download of %1 did not finish in time.").arg(uri));

  platform::http::Request request;
  request.url = QUrl(uri, QUrl::StrictMode);
  if (existing > 0) {
    request.headers.append(platform::http::Header{"Range", "bytes=" + QByteArray::number(existing) + "-"});
    // A server that honours it sends the whole resource when it changed since.
    if (!heldValidator.isEmpty())
      request.headers.append(platform::http::Header{"If-Range", heldValidator});
  }
  // Redirects only to https addresses.
  request.redirects = platform::http::Redirects::httpsOnly;
  request.total = remaining.value_or(kNoDeadline);
  request.inactivity = m_inactivity;
  // The most this answer may carry: a server may ignore the range and send the whole resource,
  // so the cap is the limit; a resumed body, which adds to the ".part" file, is held to what is
  // left as it comes.
  request.maxBodyBytes = maximumBytes;
  const std::unique_ptr<platform::http::HttpExchange> exchange = m_client->open(std::move(request));
  if (options.cancellation) {
    if (options.cancellation->cancelled())
      throw DownloadCancelledError(QStringLiteral("The download of %1 was cancelled.").arg(uri));
    platform::http::HttpExchange *running = exchange.get();
    options.cancellation->setOnCancel([running] { running->cancel(); });
  }
  // The cancellation outlives this attempt; its hook must not.
  struct ClearOnEnd {
    const DownloadOptions &options;
    ~ClearOnEnd() {
      if (options.cancellation)
        options.cancellation->setOnCancel({});
    }
  } clearOnEnd{options};

  platform::http::Head head;
  try {
    head = co_await exchange->head();
  } catch (const platform::http::HttpFailure &failure) {
    rethrowAsTransportError(failure, uri, m_inactivity);
  }
  const int status = head.status;
  const bool rangeAsked = existing > 0;
  if (rangeAsked && status == 416)
    throw RestartFromNothing{};
  if (status < 200 || status > 299) {
    if (m_policy.retryableStatusCodes.contains(status))
      throw RetryableStatus{status};
    throw HttpError(QStringLiteral("Failed to download %1: HTTP %2").arg(uri).arg(status), uri);
  }
  QIODevice::OpenMode mode = QIODevice::WriteOnly;
  qint64 received = 0;
  std::optional<std::int64_t> total;
  if (!rangeAsked || status != 206) {
    if (rangeAsked && status != 200)
      throw HttpError(QStringLiteral("Failed to resume %1: HTTP %2").arg(uri).arg(status), uri);
    if (head.declaredLength && *head.declaredLength > maximumBytes)
      throw UpdateDownloadSizeLimitException(uri, maximumBytes, *head.declaredLength);
    mode |= QIODevice::Truncate;
    total = head.declaredLength;
    const QByteArray validator = validatorOf(head);
    auto keep = [part, validator] {
      QFile::remove(validatorPath(part));
      if (validator.isEmpty())
        return;
      QFile file(validatorPath(part));
      if (file.open(QIODevice::WriteOnly))
        file.write(validator);
    };
    auto kept = runOnWorker(std::move(keep));
    co_await kept;
  } else {
    const QByteArray validator = validatorOf(head);
    if (!heldValidator.isEmpty() && !validator.isEmpty() && validator != heldValidator)
      throw RestartFromNothing{};
    const QString shown = head.has("content-range") ? QString::fromLatin1(head.header("content-range"))
                                                    : QStringLiteral("<missing>");
    const std::optional<ContentRange> range = parseContentRange(head.header("content-range"));
    const bool continues =
        range && range->first == existing && range->last >= range->first && range->last < range->complete;
    if (continues && head.declaredLength && *head.declaredLength != range->last - range->first + 1)
      throw HttpError(QStringLiteral("Invalid Content-Range length for %1: %2").arg(uri, shown), uri);
    if (!continues)
      throw HttpError(QStringLiteral("Invalid Content-Range for %1: %2").arg(uri, shown), uri);
    if (range->complete > maximumBytes)
      throw UpdateDownloadSizeLimitException(uri, maximumBytes, range->complete);
    mode |= QIODevice::Append;
    received = existing;
    total = range->complete;
  }

  // The body waits in the exchange's small buffer while the file opens and each piece is written.
  PartFile file(part);
  const std::optional<QString> notOpened = co_await file.open(mode);
  if (notOpened)
    throw FileSystemError(QStringLiteral("Unable to write the download: %1").arg(*notOpened), part);
  const qint64 start = received;
  std::exception_ptr error;
  QElapsedTimer window;
  window.start();
  qint64 windowStart = received;
  try {
    for (;;) {
      std::optional<QByteArray> piece;
      try {
        piece = co_await exchange->next();
      } catch (const platform::http::HttpFailure &failure) {
        if (failure.kind() == platform::http::Failure::tooLarge)
          throw UpdateDownloadSizeLimitException(uri, maximumBytes, start + failure.counted());
        rethrowAsTransportError(failure, uri, m_inactivity);
      }
      if (!piece)
        break;
      const qint64 length = piece->size();
      if (received + length > maximumBytes)
        throw UpdateDownloadSizeLimitException(uri, maximumBytes, received + length);
      QList<QByteArray> pieces{std::move(*piece)};
      const std::optional<QString> failure = co_await file.write(std::move(pieces));
      if (failure)
        throw FileSystemError(QStringLiteral("Unable to write the download: %1").arg(*failure), part);
      received += length;
      if (options.onProgress)
        options.onProgress(received, total);
      // A connection that trickles just enough to escape the inactivity time-out still fails
      // the attempt once a whole window brought less than the minimum rate.
      if (m_minimumRate.bytesPerSecond > 0 && window.elapsed() >= m_minimumRate.window.count()) {
        const double seconds = double(window.elapsed()) / 1000.0;
        if (double(received - windowStart) < double(m_minimumRate.bytesPerSecond) * seconds)
          throw TooSlow{QStringLiteral("Download of %1 was slower than %2 bytes a second.")
                            .arg(uri)
                            .arg(m_minimumRate.bytesPerSecond)};
        window.restart();
        windowStart = received;
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  co_await file.close();
  if (error)
    std::rethrow_exception(error);
}

} // namespace tessary
