// Named method channels between the host side and the application side of one process.
#pragma once

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace platform {

enum class ChannelSide { Host, App };

class ChannelError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Nobody on the other side handles the channel, or the application side does not know the
// method.
class MissingPluginException : public ChannelError {
public:
  explicit MissingPluginException(const QString &message);
  QString message() const { return m_message; }

private:
  QString m_message;
};

// The host side does not know the method or cannot take the arguments.
class NotImplementedException : public ChannelError {
public:
  explicit NotImplementedException(const QString &method);
  QString method() const { return m_method; }

private:
  QString m_method;
};

// A failure reported by the other side's handler, with its code and message.
class PlatformException : public ChannelError {
public:
  PlatformException(const QString &code, const QString &message, const QVariant &details = {});
  QString code() const { return m_code; }
  QString message() const { return m_message; }
  QVariant details() const { return m_details; }

private:
  QString m_code;
  QString m_message;
  QVariant m_details;
};

// One end of a channel. invokeMethod runs the handler that the OTHER side registered under the
// same name. Arguments and results cross as copies (encoded and decoded like a message between
// processes), so neither side can change what the other holds.
//
// A handler answers an unknown method by throwing NotImplementedException (host side) or
// MissingPluginException (application side); a failure is a PlatformException. Any other
// exception reaches the caller as a PlatformException with code "error".
//
// Handlers must not keep their object alive or touch it after it is gone: capture it as a
// QPointer and answer as unknown (or fail) when it has become null, e.g.
//   channel.setMethodCallHandler([w = QPointer(window)](const QString &m, const QVariant &a)
//       -> QCoro::Task<QVariant> { if (!w) co_return QVariant(); ... });
// The handler is unregistered when its MethodChannel is destroyed or another handler of the
// same name and side replaces it.
class MethodChannel {
public:
  using Handler = std::function<QCoro::Task<QVariant>(const QString &method, const QVariant &args)>;

  MethodChannel(QString name, ChannelSide side);
  ~MethodChannel();
  MethodChannel(const MethodChannel &) = delete;
  MethodChannel &operator=(const MethodChannel &) = delete;

  QString name() const { return m_name; }
  ChannelSide side() const { return m_side; }

  // An empty handler unregisters this side.
  void setMethodCallHandler(Handler handler);

  QCoro::Task<QVariant> invokeMethod(const QString &method, const QVariant &args = {});

private:
  QString m_name;
  ChannelSide m_side;
  quint64 m_token = 0;
};

} // namespace platform
