// Fetching one resource into one file, never more than a stated number of bytes.
#pragma once

#include <qcoro/qcorotask.h>

#include <QSet>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// Bytes received so far (including a resumed ".part" file) and the expected total, if known.
using ProgressCallback = std::function<void(std::int64_t received, std::optional<std::int64_t> total)>;
using PauseFunction = std::function<QCoro::Task<void>(std::chrono::milliseconds)>;

struct UpdateRetryPolicy {
  int maxAttempts = 3;
  std::chrono::milliseconds initialDelay{500};
  std::chrono::milliseconds maxDelay{5000};
  QSet<int> retryableStatusCodes{408, 429, 500, 502, 503, 504};

  // The pause after the attempt with this number (from 1) failed.
  std::chrono::milliseconds delayForAttempt(int attempt) const;
};

// Lets the one who started a download end it: the transport then fails with
// DownloadCancelledError. Used on one thread.
class DownloadCancellation {
public:
  void cancel() {
    m_cancelled = true;
    if (m_onCancel)
      m_onCancel();
  }
  bool cancelled() const { return m_cancelled; }
  // What stops the transfer under way; each transfer sets its own and clears it when done.
  void setOnCancel(std::function<void()> onCancel) { m_onCancel = std::move(onCancel); }

private:
  bool m_cancelled = false;
  std::function<void()> m_onCancel;
};

struct DownloadOptions {
  ProgressCallback onProgress;
  // The whole call, retries included, must end by then.
  std::optional<std::chrono::milliseconds> deadline;
  std::shared_ptr<DownloadCancellation> cancellation;
};

class UpdateTransport {
public:
  virtual ~UpdateTransport() = default;
  // Completes when `destination` holds the complete resource; otherwise fails with a typed error.
  virtual QCoro::Task<void> downloadBounded(const QString &uri, const QString &destination,
                                            std::int64_t maximumBytes, const DownloadOptions &options) = 0;
};

} // namespace tessary
