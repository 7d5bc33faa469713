/*
 * Answers key-wrapping calls by running the blocking keyring functions on one worker thread while
 * the caller's coroutine waits. A call's method and arguments are checked first, then captured in
 * a Work closure that runBounded queues under a time limit. The result or the exception comes back
 * in an Outcome, and an exception is thrown again in the awaiting coroutine.
 */
#include "SecureKeyChannel.h"

#include "SecretServiceKeyring.h"

#include "platform/MethodChannel.h"
#include "platform/Timer.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QVariantMap>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <functional>
#include <memory>

namespace platform::securekey {

namespace {

// A D-Bus call that never returns holds this thread, never the UI thread, and only until its
// bound cancels it.
QThreadPool &keyringThread() {
  // The pool is never deleted, because QThreadPool's destructor waits for running work and a
  // blocked keyring call would hold up the exit.
  static QThreadPool *pool = [] {
    auto *p = new QThreadPool;
    p->setMaxThreadCount(1);
    p->setExpiryTimeout(-1);
    return p;
  }();
  return *pool;
}

struct Outcome {
  QByteArray bytes;
  bool flag = false;
  // Carried by hand because QtConcurrent turns an exception not derived from QException into
  // QUnhandledException, losing its type and code.
  std::exception_ptr error;
};

using Work = std::function<Outcome(const Cancellation &)>;

QCoro::Task<Outcome> runBounded(Work work, int limitMs) {
  // Shared by the timer's callback, the worker and this coroutine, so it lasts until the last of
  // them lets go.
  auto cancellation = std::make_shared<Cancellation>();
  tallowmark::Timer bound;
  // The limit runs from queueing, not from the start of the work: with 10000 ms, a call that waits
  // 4000 ms behind another has 6000 ms left.
  bound.startOnce(limitMs, [cancellation] { cancellation->cancel(); });
  QFuture<Outcome> future = QtConcurrent::run(&keyringThread(), [work = std::move(work), cancellation] {
    Outcome outcome;
    try {
      outcome = work(*cancellation);
    } catch (...) {
      outcome.error = std::current_exception();
    }
    return outcome;
  });
  Outcome outcome = co_await future;
  if (outcome.error)
    std::rethrow_exception(outcome.error);
  co_return outcome;
}

KeyringItemName nameOf(const SecureKeyChannelConfig &config, const QVariantMap &args, const QString &method) {
  KeyringItemName name;
  name.label = config.itemLabel;
  const QVariant wrapAlias = args.value(QStringLiteral("wrapAlias"));
  const QVariant deviceAlias = args.value(QStringLiteral("deviceAlias"));
  // A missing key gives an invalid QVariant, which fails the type test too. An empty deviceAlias
  // is accepted, an empty wrapAlias is not.
  if (wrapAlias.typeId() != QMetaType::QString || deviceAlias.typeId() != QMetaType::QString ||
      wrapAlias.toString().isEmpty())
    throw NotImplementedException(method);
  name.wrapAlias = wrapAlias.toString();
  name.deviceAlias = deviceAlias.toString();
  return name;
}

QByteArray bytesArg(const QVariantMap &args, const QString &key, const QString &method) {
  const QVariant value = args.value(key);
  // The exact type is required because toByteArray would also convert a string. An empty array
  // passes.
  if (value.typeId() != QMetaType::QByteArray)
    throw NotImplementedException(method);
  return value.toByteArray();
}

} // namespace

QCoro::Task<QVariant> handleSecureKeyCall(SecureKeyChannelConfig config, QString method, QVariant arguments) {
  if (method == QLatin1String("isHardwareBacked")) {
    Work work = [](const Cancellation &c) {
      Outcome o;
      o.flag = secretServiceReachable(c);
      return o;
    };
    const Outcome o = co_await runBounded(std::move(work), config.probeLimitMs);
    co_return o.flag;
  }
  const bool wrapping = method == QLatin1String("wrap");
  if (!wrapping && method != QLatin1String("unwrap"))
    throw NotImplementedException(method);
  // Arguments that are not a map become an empty one here, which nameOf then rejects.
  const QVariantMap args = arguments.toMap();
  const KeyringItemName name = nameOf(config, args, method);
  const QByteArray input =
      bytesArg(args, wrapping ? QStringLiteral("plaintext") : QStringLiteral("wrapped"), method);
  Work work = [name, input, wrapping](const Cancellation &c) {
    Outcome o;
    o.bytes = wrapping ? sealWithKeyring(name, input, c) : openWithKeyring(name, input, c);
    return o;
  };
  const Outcome o = co_await runBounded(std::move(work), config.useLimitMs);
  co_return o.bytes;
}

void serveSecureKeyChannel(MethodChannel &channel, const SecureKeyChannelConfig &config) {
  channel.setMethodCallHandler([config](const QString &method, const QVariant &arguments) {
    return handleSecureKeyCall(config, method, arguments);
  });
}

} // namespace platform::securekey
