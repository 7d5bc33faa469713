#pragma once

#include "core/UpdateTransport.h"

namespace tessary {

// Copies a local file named by a "file" URL, under the same limit and ".part" rules.
class FileUpdateTransport : public UpdateTransport {
public:
  QCoro::Task<void> downloadBounded(const QString &uri, const QString &destination, std::int64_t maximumBytes,
                                    const DownloadOptions &options) override;
};

// "http" and "https" to the HTTP transport, "file" to the file transport.
class CompositeUpdateTransport : public UpdateTransport {
public:
  CompositeUpdateTransport(UpdateTransport &http, UpdateTransport &file) : m_http(http), m_file(file) {}
  QCoro::Task<void> downloadBounded(const QString &uri, const QString &destination, std::int64_t maximumBytes,
                                    const DownloadOptions &options) override;

private:
  UpdateTransport &m_http;
  UpdateTransport &m_file;
};

} // namespace tessary
