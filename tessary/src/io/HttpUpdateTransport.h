#pragma once

#include "core/UpdateTransport.h"

#include <QSslConfiguration>

#include <optional>

class QNetworkAccessManager;

namespace tessary {

// HTTP GET into a ".part" side file, resumed with a range request, retried on transient failures
// with a growing pause, moved into place by one rename.
class HttpUpdateTransport : public UpdateTransport {
public:
  explicit HttpUpdateTransport(QNetworkAccessManager *client, UpdateRetryPolicy policy = {},
                               PauseFunction pause = {});

  QCoro::Task<void> downloadBounded(const QString &uri, const QString &destination, std::int64_t maximumBytes,
                                    const DownloadOptions &options) override;

  // A connection that delivers nothing for this long fails the attempt (retryable).
  void setInactivityTimeout(std::chrono::milliseconds timeout) { m_inactivity = timeout; }
  // Tests trust their own certificate authority.
  void setSslConfiguration(const QSslConfiguration &configuration) { m_ssl = configuration; }

private:
  QCoro::Task<void> attempt(const QString &uri, const QString &part, std::int64_t maximumBytes,
                            const DownloadOptions &options,
                            std::optional<std::chrono::milliseconds> remaining);

  QNetworkAccessManager *m_client;
  UpdateRetryPolicy m_policy;
  PauseFunction m_pause;
  std::chrono::milliseconds m_inactivity{60000};
  std::optional<QSslConfiguration> m_ssl;
};

} // namespace tessary
