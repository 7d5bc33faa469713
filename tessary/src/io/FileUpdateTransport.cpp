/*
 * Copies a file named by a URL to a destination in bounded pieces, and picks a transport by URL
 * scheme. The copy measures the source, writes to a ".part" file beside the destination and
 * renames it only after the last piece, so a failed copy leaves no half-written destination. An
 * error during the copy is held until the files are closed and the ".part" file is removed, then
 * passed on. The composite does no disk work itself and hands its arguments on unchanged.
 */
#include "FileUpdateTransport.h"

#include "core/Errors.h"
#include "core/Url.h"
#include "core/Worker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <optional>

namespace tessary {

namespace {

constexpr qint64 kFileChunkBytes = 1024 * 1024;
// 365 days in milliseconds. The product does not fit in 32 bits, hence the LL.
constexpr qint64 kCopyTimeoutMs = 31536000LL * 1000;

} // namespace

// Every step that touches the disk runs on a worker and is awaited before the next, so the
// pieces land in order and the UI thread never waits for the file system.
QCoro::Task<void> FileUpdateTransport::downloadBounded(const QString &uri, const QString &destination,
                                                       std::int64_t maximumBytes,
                                                       const DownloadOptions &options) {
  // uri, destination and options are references that are read again after suspensions, so the
  // caller has to keep them alive until the task ends.
  const Url url = Url::parse(uri);
  if (url.scheme() != QLatin1String("file"))
    throw UnsupportedOperationError(QStringLiteral("File transport cannot fetch %1.").arg(url.scheme()));
  if (maximumBytes < 0)
    throw ArgumentError(QStringLiteral("maximumBytes"), QStringLiteral("must not be negative"),
                        QString::number(maximumBytes));
  const QString source = url.localFilePath();
  const QString part = destination + QStringLiteral(".part");
  auto sizeOfSource = [source]() -> std::optional<qint64> {
    const QFileInfo info(source);
    if (!info.exists())
      return std::nullopt;
    return info.size();
  };
  auto sized = runOnWorker(std::move(sizeOfSource));
  const std::optional<qint64> size = co_await sized;
  if (!size)
    throw FileSystemError(QStringLiteral("Update file not found"), source);
  // A source already known to be too large is refused before a byte is copied. An earlier file at
  // the destination is removed too, as it is when the limit is passed during the copy.
  if (maximumBytes < *size) {
    auto discard = [destination, part] {
      QFile::remove(destination);
      QFile::remove(part);
    };
    auto discarded = runOnWorker(std::move(discard));
    co_await discarded;
    throw UpdateDownloadSizeLimitException(uri, maximumBytes, *size);
  }

  // Each worker step holds its own reference to the files it uses, so they stay alive for as long
  // as the step runs.
  const auto in = std::make_shared<QFile>(source);
  const auto out = std::make_shared<QFile>(part);
  // co_await is not allowed inside a catch block, so the error is kept here and the cleanup runs
  // after the handler.
  std::exception_ptr error;
  try {
    auto open = [in, out, source, destination, part] {
      QDir().mkpath(QFileInfo(destination).absolutePath());
      QFile::remove(part);
      if (!in->open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Unable to read the update file: %1").arg(in->errorString()),
                              source);
      if (!out->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(QStringLiteral("Unable to write the download: %1").arg(out->errorString()),
                              part);
    };
    auto opened = runOnWorker(std::move(open));
    co_await opened;
    QElapsedTimer clock;
    clock.start();
    qint64 received = 0;
    const std::optional<std::int64_t> total = *size;
    for (;;) {
      // One piece: read, checked against the limit, written. Its size, 0 at the end.
      auto copy = [in, out, uri, part, maximumBytes, received]() -> qint64 {
        const QByteArray chunk = in->read(kFileChunkBytes);
        if (chunk.isEmpty())
          return 0;
        // The source may have grown since it was measured, so the running sum is tested before
        // each write. With a limit of 1500000, a second full piece makes 2097152 and is refused.
        if (maximumBytes < received + chunk.size())
          throw UpdateDownloadSizeLimitException(uri, maximumBytes, received + chunk.size());
        if (out->write(chunk) != chunk.size())
          throw FileSystemError(QStringLiteral("Unable to write the download: %1").arg(out->errorString()),
                                part);
        return chunk.size();
      };
      auto copied = runOnWorker(std::move(copy));
      const qint64 piece = co_await copied;
      if (piece == 0)
        break;
      received += piece;
      if (options.onProgress)
        options.onProgress(received, total);
      if (clock.elapsed() > kCopyTimeoutMs)
        throw TimeoutError(QStringLiteral("Copying %1 took too long.").arg(uri));
    }
    // Closing first writes out what is still buffered. The old destination has to go because
    // QFile::rename does not replace an existing file.
    auto move = [in, out, part, destination] {
      in->close();
      out->close();
      QFile::remove(destination);
      return QFile::rename(part, destination);
    };
    auto moved = runOnWorker(std::move(move));
    if (!co_await moved)
      throw FileSystemError(QStringLiteral("Unable to move the download into place."), destination);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    bool sizeLimit = false;
    try {
      std::rethrow_exception(error);
    } catch (const UpdateDownloadSizeLimitException &) {
      sizeLimit = true;
    } catch (...) {
    }
    auto discard = [in, out, part, destination, sizeLimit] {
      in->close();
      out->close();
      QFile::remove(part);
      if (sizeLimit)
        QFile::remove(destination);
    };
    auto discarded = runOnWorker(std::move(discard));
    co_await discarded;
    std::rethrow_exception(error);
  }
}

// Awaiting the chosen transport, instead of only starting it, keeps the forwarded references valid
// for the whole download and lets its errors reach the caller as they are.
QCoro::Task<void> CompositeUpdateTransport::downloadBounded(const QString &uri, const QString &destination,
                                                            std::int64_t maximumBytes,
                                                            const DownloadOptions &options) {
  const QString scheme = Url::parse(uri).scheme();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
    co_await m_http.downloadBounded(uri, destination, maximumBytes, options);
  else if (scheme == QLatin1String("file"))
    co_await m_file.downloadBounded(uri, destination, maximumBytes, options);
  else
    throw UnsupportedOperationError(QStringLiteral("Unsupported update URL scheme: %1").arg(scheme));
}

} // namespace tessary
