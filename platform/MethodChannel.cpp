/*
 * Passes method calls between the two sides of a named channel inside one process. A handler is
 * registered under its own side and name; invokeMethod looks up the opposite side, awaits that
 * handler and returns its result. Arguments and results go through a stream codec, so the sides
 * share no containers. One mutex guards the registry, and a token per registration tells a channel
 * whether the entry is still its own.
 */
#include "platform/MethodChannel.h"

#include <QDataStream>
#include <QHash>
#include <QIODevice>
#include <QMutex>
#include <QMutexLocker>

#include <utility>

namespace platform {

MissingPluginException::MissingPluginException(const QString &message)
    : ChannelError(("MissingPluginException(" + message + ")").toStdString()), m_message(message) {}

NotImplementedException::NotImplementedException(const QString &method)
    : ChannelError(("NotImplementedException(" + method + ")").toStdString()), m_method(method) {}

PlatformException::PlatformException(const QString &code, const QString &message, const QVariant &details)
    : ChannelError(("PlatformException(" + code + ", " + message + ")").toStdString()), m_code(code),
      m_message(message), m_details(details) {}

namespace {

struct Registration {
  quint64 token = 0;
  MethodChannel::Handler handler;
};

struct Registry {
  QMutex mutex;
  QHash<QString, Registration> bySideAndName;
  quint64 nextToken = 1;

  // One map serves both sides: channel "a" is kept as "H:a" and "A:a", so the two handlers do not
  // replace each other.
  static QString keyOf(ChannelSide side, const QString &name) {
    return (side == ChannelSide::Host ? QStringLiteral("H:") : QStringLiteral("A:")) + name;
  }
};

Registry &registry() {
  static Registry r;
  return r;
}

// A deep copy through the stream codec: containers, texts and bytes come out unshared, and a
// value that the codec cannot carry is refused as it would be between two processes.
QVariant copied(const QVariant &value) {
  // An invalid value, such as the result of a call that returns nothing, skips the codec and is
  // not an error.
  if (!value.isValid())
    return {};
  QByteArray buffer;
  {
    QDataStream out(&buffer, QIODevice::WriteOnly);
    out << value;
    if (out.status() != QDataStream::Ok)
      throw PlatformException(QStringLiteral("codec"), QStringLiteral("value cannot be sent on a channel"));
  }
  QDataStream in(buffer);
  QVariant result;
  in >> result;
  return result;
}

} // namespace

MethodChannel::MethodChannel(QString name, ChannelSide side) : m_name(std::move(name)), m_side(side) {}

MethodChannel::~MethodChannel() {
  if (m_token == 0)
    return;
  Registry &r = registry();
  QMutexLocker lock(&r.mutex);
  const QString key = Registry::keyOf(m_side, m_name);
  auto it = r.bySideAndName.find(key);
  // A newer channel of the same side and name may have replaced the entry; the token check leaves
  // that one in place.
  if (it != r.bySideAndName.end() && it->token == m_token)
    r.bySideAndName.erase(it);
}

void MethodChannel::setMethodCallHandler(Handler handler) {
  Registry &r = registry();
  QMutexLocker lock(&r.mutex);
  const QString key = Registry::keyOf(m_side, m_name);
  if (!handler) {
    auto it = r.bySideAndName.find(key);
    if (it != r.bySideAndName.end() && it->token == m_token)
      r.bySideAndName.erase(it);
    m_token = 0;
    return;
  }
  m_token = r.nextToken++;
  r.bySideAndName.insert(key, Registration{m_token, std::move(handler)});
}

QCoro::Task<QVariant> MethodChannel::invokeMethod(const QString &method, const QVariant &args) {
  // Copy everything needed before the first wait: this channel may be gone when it resumes.
  const QString name = m_name;
  const ChannelSide other = m_side == ChannelSide::Host ? ChannelSide::App : ChannelSide::Host;
  const QString methodCopy = method;
  const QVariant argsCopy = copied(args);

  // Copied out under the lock and called after its release: the handler may use channels itself,
  // and the mutex must not stay held across a wait. The copy also lasts until the call ends if the
  // registration is removed meanwhile.
  Handler handler;
  {
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    auto it = r.bySideAndName.constFind(Registry::keyOf(other, name));
    if (it != r.bySideAndName.constEnd())
      handler = it->handler;
  }
  if (!handler)
    throw MissingPluginException(QStringLiteral("No implementation found for method ") + methodCopy +
                                 QStringLiteral(" on channel ") + name);

  QVariant result;
  // A channel error keeps its type and fields; other standard exceptions reach the caller as a
  // PlatformException with the code "error".
  try {
    result = co_await handler(methodCopy, argsCopy);
  } catch (const ChannelError &) {
    throw;
  } catch (const std::exception &e) {
    throw PlatformException(QStringLiteral("error"), QString::fromUtf8(e.what()));
  }
  co_return copied(result);
}

} // namespace platform
