// The typed failures of the self-update. Each carries the fixed text that reaches the problem
// report; the kind tells the controller and the tests what went wrong without parsing the text.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

namespace tessary {

class TessaryError : public std::runtime_error {
public:
  explicit TessaryError(const QString &message)
      : std::runtime_error(message.toStdString()), m_message(message) {}
  const QString &message() const { return m_message; }

private:
  QString m_message;
};

class FormatError : public TessaryError {
public:
  using TessaryError::TessaryError;
};

class StateError : public TessaryError {
public:
  using TessaryError::TessaryError;
};

// The install lock is held or an install is still pending: the one state error the user is
// told about as "already being installed".
class InstallInProgressError : public StateError {
public:
  using StateError::StateError;
};

// A JSON value of another type than its field's.
class TypeError : public TessaryError {
public:
  using TessaryError::TessaryError;
};

class UnsupportedOperationError : public TessaryError {
public:
  using TessaryError::TessaryError;
};

class ArgumentError : public TessaryError {
public:
  ArgumentError(const QString &name, const QString &message, const QString &value = {})
      : TessaryError(QStringLiteral("Invalid argument (%1): %2").arg(name, message)), m_name(name),
        m_text(message), m_value(value) {}
  const QString &name() const { return m_name; }
  const QString &text() const { return m_text; }
  const QString &value() const { return m_value; }

private:
  QString m_name;
  QString m_text;
  QString m_value;
};

class FileSystemError : public TessaryError {
public:
  FileSystemError(const QString &message, const QString &path) : TessaryError(message), m_path(path) {}
  const QString &path() const { return m_path; }

private:
  QString m_path;
};

class ProcessError : public TessaryError {
public:
  ProcessError(const QString &executable, const QStringList &arguments, const QString &text)
      : TessaryError(text), m_executable(executable), m_arguments(arguments) {}
  const QString &executable() const { return m_executable; }
  const QStringList &arguments() const { return m_arguments; }

private:
  QString m_executable;
  QStringList m_arguments;
};

class HttpError : public TessaryError {
public:
  HttpError(const QString &message, const QString &url) : TessaryError(message), m_url(url) {}
  const QString &url() const { return m_url; }

private:
  QString m_url;
};

// A connection that stayed silent too long or a deadline that passed. Retryable.
class TimeoutError : public TessaryError {
public:
  using TessaryError::TessaryError;
};

// The download was cancelled by its starter. Never retried.
class DownloadCancelledError : public TessaryError {
public:
  using TessaryError::TessaryError;
};

// A failure of the connection itself (refused, reset, TLS). Retryable.
class SocketError : public TessaryError {
public:
  using TessaryError::TessaryError;
};

class UpdateDownloadSizeLimitException : public TessaryError {
public:
  UpdateDownloadSizeLimitException(const QString &uri, std::int64_t maximumBytes, std::int64_t observedBytes)
      : TessaryError(QStringLiteral("Update download from %1 exceeds the %2-byte limit (%3 bytes).")
                         .arg(uri)
                         .arg(maximumBytes)
                         .arg(observedBytes)),
        m_uri(uri), m_maximumBytes(maximumBytes), m_observedBytes(observedBytes) {}
  const QString &uri() const { return m_uri; }
  std::int64_t maximumBytes() const { return m_maximumBytes; }
  std::int64_t observedBytes() const { return m_observedBytes; }

private:
  QString m_uri;
  std::int64_t m_maximumBytes;
  std::int64_t m_observedBytes;
};

} // namespace tessary
