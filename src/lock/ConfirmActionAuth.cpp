#include "ConfirmActionAuth.h"

#include "DeviceAuth.h"

#include "settings/SettingsController.h"

#include <QObject>
#include <QPointer>

namespace tallowmark {

namespace {

ConfirmActionAuthHook &hook() {
  static ConfirmActionAuthHook value;
  return value;
}

PinPrompt &pinPrompt() {
  static PinPrompt value;
  return value;
}

// Device-owner authentication, then the PIN dialog when that is unavailable or refused and a PIN
// is set; with neither there is nothing to ask.
QCoro::Task<bool> askOwner(QObject *context, QString reason) {
  SettingsController &settings = SettingsController::instance();
  QPointer<QObject> alive(context);
  const bool hadContext = context != nullptr;
  const bool available = co_await isDeviceAuthAvailable();
  if (!available && !settings.hasPin())
    co_return true;
  if (available) {
    const bool keep = true;
    const bool ok = co_await promptDeviceOwner(context, reason, keep);
    if (ok)
      co_return true;
  }
  if (hadContext && !alive)
    co_return false;
  const PinPrompt prompt = pinPrompt();
  if (!settings.hasPin() || !prompt)
    co_return false;
  QObject *shownOver = alive.data();
  const bool confirmed = co_await prompt(shownOver, reason);
  co_return confirmed;
}

} // namespace

QCoro::Task<bool> confirmActionAuth(QObject *context, QString reason) {
  // A copy, held by this frame: a hook that is a coroutine lambda reads its captures through
  // the function object while it runs.
  const ConfirmActionAuthHook testing = hook();
  if (testing)
    co_return co_await testing(context, reason);
  if (!SettingsController::instance().biometricPerAction)
    co_return true;
  co_return co_await askOwner(context, reason);
}

QCoro::Task<bool> confirmOwner(QObject *context, QString reason) {
  const ConfirmActionAuthHook testing = hook();
  if (testing)
    co_return co_await testing(context, reason);
  const SettingsController &settings = SettingsController::instance();
  if (!settings.screenLock && !settings.biometricPerAction)
    co_return true;
  co_return co_await askOwner(context, reason);
}

void setPinPrompt(PinPrompt prompt) {
  pinPrompt() = std::move(prompt);
}

void setConfirmActionAuthForTesting(ConfirmActionAuthHook hook_) {
  hook() = std::move(hook_);
}

} // namespace tallowmark
