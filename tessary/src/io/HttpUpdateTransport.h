#pragma once

#include "core/UpdateTransport.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace platform::http {
class HttpClient;
}

namespace tessary {

// HTTP GET into a ".part" side file, resumed with a range request (checked against the entity
// tag or date the first answer gave), retried on transient failures with a growing pause, moved
// into place by one rename. A transient failure or a cancellation keeps the ".part" file for the
// next call. Redirects are followed to https only; a connection silent for the inactivity
// time-out, or slower than the minimum rate over a whole window, fails the attempt.
class HttpUpdateTransport : public UpdateTransport {
public:
  explicit HttpUpdateTransport(platform::http::HttpClient *client, UpdateRetryPolicy policy = {},
                               PauseFunction pause = {});

  QCoro::Task<void> downloadBounded(const QString &uri, const QString &destination, std::int64_t maximumBytes,
                                    const DownloadOptions &options) override;

  // A connection that delivers nothing for this long fails the attempt (retryable).
  void setInactivityTimeout(std::chrono::milliseconds timeout) { m_inactivity = timeout; }

  struct MinimumRate {
    std::int64_t bytesPerSecond = 512;
    std::chrono::milliseconds window{60000};
  };
  // An attempt bringing less than this over a whole window fails (retryable); 0 turns it off.
  void setMinimumRate(MinimumRate rate) { m_minimumRate = rate; }

private:
  QCoro::Task<void> attempt(const QString &uri, const QString &part, std::int64_t maximumBytes,
                            const DownloadOptions &options,
                            std::optional<std::chrono::milliseconds> remaining);

  platform::http::HttpClient *m_client;
  UpdateRetryPolicy m_policy;
  PauseFunction m_pause;
  std::chrono::milliseconds m_inactivity{60000};
  MinimumRate m_minimumRate;
};

} // namespace tessary
