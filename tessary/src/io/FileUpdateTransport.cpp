#include "FileUpdateTransport.h"

#include "core/Errors.h"
#include "core/Url.h"

#include <qcoro/qcorotimer.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace tessary {

namespace {

constexpr qint64 kFileChunkBytes = 1024 * 1024;
// Between chunks the copy gives the event loop its turn.
constexpr qint64 kYieldEveryBytes = 8 * 1024 * 1024;
constexpr qint64 kCopyTimeoutMs = 31536000LL * 1000;

} // namespace

QCoro::Task<void> FileUpdateTransport::downloadBounded(const QString &uri, const QString &destination,
                                                       std::int64_t maximumBytes,
                                                       const DownloadOptions &options) {
  const Url url = Url::parse(uri);
  if (url.scheme() != QLatin1String("file"))
    throw UnsupportedOperationError(QStringLiteral("File transport cannot fetch %1.").arg(url.scheme()));
  if (maximumBytes < 0)
    throw ArgumentError(QStringLiteral("maximumBytes"), QStringLiteral("must not be negative"),
                        QString::number(maximumBytes));
  const QString source = url.localFilePath();
  const QString part = destination + QStringLiteral(".part");
  const QFileInfo info(source);
  if (!info.exists())
    throw FileSystemError(QStringLiteral("Update file not found"), source);
  if (maximumBytes < info.size()) {
    QFile::remove(destination);
    QFile::remove(part);
    throw UpdateDownloadSizeLimitException(uri, maximumBytes, info.size());
  }
  QDir().mkpath(QFileInfo(destination).absolutePath());
  QFile::remove(part);

  std::exception_ptr error;
  try {
    QFile in(source);
    QFile out(part);
    if (!in.open(QIODevice::ReadOnly))
      throw FileSystemError(QStringLiteral("Unable to read the update file: %1").arg(in.errorString()),
                            source);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
      throw FileSystemError(QStringLiteral("Unable to write the download: %1").arg(out.errorString()), part);
    QElapsedTimer clock;
    clock.start();
    qint64 received = 0;
    qint64 sinceYield = 0;
    const std::optional<std::int64_t> total = info.size();
    for (;;) {
      const QByteArray chunk = in.read(kFileChunkBytes);
      if (chunk.isEmpty())
        break;
      received += chunk.size();
      if (maximumBytes < received)
        throw UpdateDownloadSizeLimitException(uri, maximumBytes, received);
      if (out.write(chunk) != chunk.size())
        throw FileSystemError(QStringLiteral("Unable to write the download: %1").arg(out.errorString()),
                              part);
      if (options.onProgress)
        options.onProgress(received, total);
      if (clock.elapsed() > kCopyTimeoutMs)
        throw TimeoutError(QStringLiteral("Copying %1 took too long.").arg(uri));
      sinceYield += chunk.size();
      if (sinceYield >= kYieldEveryBytes) {
        sinceYield = 0;
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      }
    }
    out.close();
    QFile::remove(destination);
    if (!QFile::rename(part, destination))
      throw FileSystemError(QStringLiteral("Unable to move the download into place."), destination);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    QFile::remove(part);
    try {
      std::rethrow_exception(error);
    } catch (const UpdateDownloadSizeLimitException &) {
      QFile::remove(destination);
      throw;
    }
  }
}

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
