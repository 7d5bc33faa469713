/*
 * Checks calls between the host and the app side of a named channel. Two objects with the same
 * name and opposite sides find each other; a call on one runs the handler set on the other, and
 * the result or exception comes back through the awaited task. The helpers block until that task
 * ends. Each test uses a channel name of its own, so no handler is reached from another test.
 */
#include "platform/MethodChannel.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include "Waits.h"

#include <gtest/gtest.h>

#include <memory>

using namespace platform;

namespace {

QVariant call(MethodChannel &ch, const QString &method, const QVariant &args = {}) {
  return testsupport::waitFor(ch.invokeMethod(method, args));
}

// Hands back a copy of the expected exception so its fields can be checked. An exception of
// another type passes through to the test; when nothing is thrown there is no E to return, so the
// failure is recorded and the helper throws.
template <typename E> E callFailing(MethodChannel &ch, const QString &method) {
  try {
    call(ch, method);
  } catch (const E &e) {
    return e;
  }
  ADD_FAILURE() << "no " << typeid(E).name();
  throw std::logic_error("unreachable");
}

} // namespace

TEST(MethodChannel, CallsTheOtherSidesHandlerWithCopiedValues) {
  MethodChannel host("test/echo", ChannelSide::Host);
  MethodChannel app("test/echo", ChannelSide::App);
  const QByteArray payload("secret bytes");
  const char *seen = nullptr;
  host.setMethodCallHandler([&](const QString &method, const QVariant &args) -> QCoro::Task<QVariant> {
    const QByteArray bytes = args.toMap().value("b").toByteArray();
    // Copies of a QByteArray share one buffer and constData does not detach, so an equal address
    // would reveal sharing. The pointer is only compared later, never read, as the bytes may be
    // gone by then.
    seen = bytes.constData();
    co_return QVariantMap{{"method", method}, {"b", bytes}};
  });
  const QVariantMap reply = call(app, "echo", QVariantMap{{"b", payload}}).toMap();
  EXPECT_EQ(reply.value("method").toString(), "echo");
  EXPECT_EQ(reply.value("b").toByteArray(), payload);
  // The receiver got its own bytes, not a shared view of the caller's.
  EXPECT_NE(seen, payload.constData());
  EXPECT_NE(reply.value("b").toByteArray().constData(), payload.constData());

  // A side never answers itself: the app side has no handler, so the host's call is refused.
  EXPECT_THROW(call(host, "echo"), MissingPluginException);
}

TEST(MethodChannel, ErrorsOfEachKind) {
  MethodChannel app("test/errors", ChannelSide::App);
  // No host object exists yet: the call must fail rather than wait for one to appear.
  EXPECT_THROW(call(app, "anything"), MissingPluginException);

  MethodChannel host("test/errors", ChannelSide::Host);
  host.setMethodCallHandler([](const QString &method, const QVariant &) -> QCoro::Task<QVariant> {
    if (method == "fail")
      throw PlatformException("bad_thing", "it broke");
    if (method == "other")
      throw std::runtime_error("plain");
    throw NotImplementedException(method);
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // handler call directly instead of being stored in the task.
    co_return {};
  });
  EXPECT_EQ(callFailing<NotImplementedException>(app, "unknown").method(), "unknown");
  const auto failed = callFailing<PlatformException>(app, "fail");
  EXPECT_EQ(failed.code(), "bad_thing");
  EXPECT_EQ(failed.message(), "it broke");
  // An exception of a type the channel does not know arrives as a PlatformException with the
  // general code "error".
  EXPECT_EQ(callFailing<PlatformException>(app, "other").code(), "error");

  // The application side answers unknown methods with a missing-plugin error.
  app.setMethodCallHandler([](const QString &, const QVariant &) -> QCoro::Task<QVariant> {
    throw MissingPluginException("unknown method");
    co_return {};
  });
  EXPECT_THROW(call(host, "x"), MissingPluginException);
}

TEST(MethodChannel, HandlerGoesWithItsChannel) {
  MethodChannel app("test/lifetime", ChannelSide::App);
  {
    MethodChannel host("test/lifetime", ChannelSide::Host);
    host.setMethodCallHandler(
        [](const QString &, const QVariant &) -> QCoro::Task<QVariant> { co_return 1; });
    EXPECT_EQ(call(app, "m").toInt(), 1);
  }
  // The host channel's destructor has taken its handler away, so nobody answers under this name.
  EXPECT_THROW(call(app, "m"), MissingPluginException);

  // A replaced handler stays in force when the channel that set the old one goes away.
  auto first = std::make_unique<MethodChannel>("test/lifetime", ChannelSide::Host);
  first->setMethodCallHandler(
      [](const QString &, const QVariant &) -> QCoro::Task<QVariant> { co_return 1; });
  MethodChannel second("test/lifetime", ChannelSide::Host);
  second.setMethodCallHandler(
      [](const QString &, const QVariant &) -> QCoro::Task<QVariant> { co_return 2; });
  // The handler in force now belongs to second. Destroying first must leave it alone, so the
  // answer is 2 and not a missing plugin.
  first.reset();
  EXPECT_EQ(call(app, "m").toInt(), 2);
  // Setting an empty handler unregisters the side while its channel lives on.
  second.setMethodCallHandler({});
  EXPECT_THROW(call(app, "m"), MissingPluginException);
}

TEST(MethodChannel, HandlerHoldsItsObjectWeakly) {
  MethodChannel host("test/weak", ChannelSide::Host);
  MethodChannel app("test/weak", ChannelSide::App);
  auto *target = new QObject;
  target->setObjectName("window");
  // The handler outlives the object it uses. QPointer becomes null when the QObject is deleted, so
  // a later call gets an invalid value instead of reading freed memory; nothing is awaited between
  // the check and the use.
  host.setMethodCallHandler(
      [t = QPointer<QObject>(target)](const QString &method, const QVariant &) -> QCoro::Task<QVariant> {
        if (!t)
          co_return QVariant();
        co_return t->objectName() + "/" + method;
      });
  EXPECT_EQ(call(app, "name").toString(), "window/name");
  delete target;
  EXPECT_FALSE(call(app, "name").isValid());
}
