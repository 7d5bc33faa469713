/*
 * Keeps one replaceable authentication backend and wraps its calls so that a standard exception
 * becomes a plain false. Each wrapper copies the shared pointer into its coroutine frame before
 * the first suspension, so swapping the backend does not destroy the one still answering.
 */
#include "DeviceAuth.h"

#include "AppLock.h"

#include <QDebug>

#include <exception>

namespace tallowmark {

namespace {

// The fallback backend: it refuses every question, so callers need no null check.
class NoDeviceAuth : public DeviceAuth {
public:
  QCoro::Task<bool> isDeviceSupported() override { co_return false; }
  QCoro::Task<bool> canCheckBiometrics() override { co_return false; }
  QCoro::Task<bool> authenticate(QObject *, QString, bool) override { co_return false; }
};

std::shared_ptr<DeviceAuth> &current() {
  static std::shared_ptr<DeviceAuth> auth = std::make_shared<NoDeviceAuth>();
  return auth;
}

} // namespace

// The reference does not keep the backend alive; it can dangle once setDeviceAuth() replaces it.
DeviceAuth &deviceAuth() {
  return *current();
}

void setDeviceAuth(std::shared_ptr<DeviceAuth> auth) {
  // A null argument brings back the refusing fallback, which keeps current() non-null.
  current() = auth ? std::move(auth) : std::make_shared<NoDeviceAuth>();
}

QCoro::Task<bool> isDeviceAuthAvailable() {
  // Held by this frame: a replacement while the questions run must not free the one asked.
  const std::shared_ptr<DeviceAuth> auth = current();
  try {
    const bool supported = co_await auth->isDeviceSupported();
    const bool biometrics = co_await auth->canCheckBiometrics();
    co_return supported || biometrics;
  } catch (const std::exception &e) {
    qDebug().noquote() << "device authentication: availability failed:" << e.what();
    co_return false;
  }
}

QCoro::Task<bool> promptDeviceOwner(QObject *context, QString reason, bool keepAcrossBackground) {
  const std::shared_ptr<DeviceAuth> auth = current();
  // Lives in the coroutine frame, so the count stays raised while the prompt is suspended and
  // drops on either return.
  ActivePromptScope prompting;
  try {
    co_return co_await auth->authenticate(context, reason, keepAcrossBackground);
  } catch (const std::exception &e) {
    qDebug().noquote() << "device authentication failed:" << e.what();
    co_return false;
  }
}

} // namespace tallowmark
