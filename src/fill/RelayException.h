#pragma once

#include <QString>

#include <stdexcept>

namespace tallowmark::fill {

// The relay answered with a status the operation does not expect. `error` is the relay's error
// code, or "http-" + the status when the answer names none.
class RelayException : public std::runtime_error {
public:
  RelayException(int status, const QString &error)
      : std::runtime_error(QStringLiteral("relay %1 %2").arg(status).arg(error).toStdString()), m_status(status),
        m_error(error) {}
  int status() const { return m_status; }
  const QString &error() const { return m_error; }

private:
  int m_status;
  QString m_error;
};

// The relay could not be reached or did not answer in time (connection, TLS, deadline).
class RelayNetworkError : public std::runtime_error {
public:
  explicit RelayNetworkError(const QString &text, bool timedOut = false)
      : std::runtime_error(text.toStdString()), m_timedOut(timedOut) {}
  bool timedOut() const { return m_timedOut; }

private:
  bool m_timedOut;
};

} // namespace tallowmark::fill
