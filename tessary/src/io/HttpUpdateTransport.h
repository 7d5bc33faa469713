#pragma once

#include "core/UpdateTransport.h"

#include <optional>

namespace platform::http {
class HttpClient;
}

namespace tessary {

// HTTP GET into a ".part" side file, resumed with a range request, retried on transient failures
// with a growing pause, moved into place by one rename. Redirects are followed to https only; a
// connection silent for the inactivity time-out fails the attempt; a cancellation ends it.
class HttpUpdateTransport : public UpdateTransport {
public:
  explicit HttpUpdateTransport(platform::http::HttpClient *client, UpdateRetryPolicy policy = {},
                               PauseFunction pause = {});

  QCoro::Task<void> downloadBounded(const QString &uri, const QString &destination, std::int64_t maximumBytes,
                                    const DownloadOptions &options) override;

  // A connection that delivers nothing for this long fails the attempt (retryable).
  void setInactivityTimeout(std::chrono::milliseconds timeout) { m_inactivity = timeout; }

private:
  QCoro::Task<void> attempt(const QString &uri, const QString &part, std::int64_t maximumBytes,
                            const DownloadOptions &options,
                            std::optional<std::chrono::milliseconds> remaining);

  platform::http::HttpClient *m_client;
  UpdateRetryPolicy m_policy;
  PauseFunction m_pause;
  std::chrono::milliseconds m_inactivity{60000};
};

} // namespace tessary
