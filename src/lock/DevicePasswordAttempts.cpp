/*
 * Puts the shared back-off around a login password check: a refused try returns before the
 * password is looked at, and a completed one is counted through finish().
 */
#include "DevicePasswordAttempts.h"

#include "PamPasswordCheck.h"

namespace tallowmark {

DevicePasswordAttempts &DevicePasswordAttempts::instance() {
  static DevicePasswordAttempts *s = new DevicePasswordAttempts;
  return *s;
}

DevicePasswordAttempts::DevicePasswordAttempts()
    : AttemptBackoff(QString::fromLatin1(kStorageKey),
                     QStringLiteral("The count of wrong device password tries")) {}

QCoro::Task<TryResult> DevicePasswordAttempts::tryPassword(PamPasswordCheck check, QString password) {
  // Returns busy or waiting with the count unchanged. Past this point the try is marked as
  // running, so a second call made during the check gets busy.
  if (const std::optional<TryResult> refused = start())
    co_return *refused;
  // The check reports its own failures as a wrong password.
  const bool ok = co_await check.check(password);
  co_return finish(ok);
}

} // namespace tallowmark
