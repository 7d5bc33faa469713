/*
 * Ties the wrong-try count of AttemptBackoff to the PIN hash it was counted for. A try passes
 * start(), the settings' verification and finish(), while a settings change clears the count only
 * if the hash differs from m_pinHash.
 */
#include "PinAttempts.h"

#include "settings/SettingsController.h"

#include <QDebug>

#include <exception>

namespace tallowmark {

PinAttempts &PinAttempts::instance() {
  static PinAttempts *s = new PinAttempts;
  return *s;
}

PinAttempts::PinAttempts()
    : AttemptBackoff(QString::fromLatin1(kStorageKey), QStringLiteral("The count of wrong PIN tries")) {
  m_pinHash = SettingsController::instance().pinHash;
  connect(&SettingsController::instance(), &SettingsController::changed, this,
          &PinAttempts::onSettingsChanged);
}

QCoro::Task<PinTry> PinAttempts::tryPin(QString pin) {
  if (const std::optional<PinTry> refused = start())
    co_return *refused;
  bool ok = false;
  // A check that throws leaves ok false, and finish() is still reached, so the try that start()
  // opened is closed.
  try {
    ok = co_await SettingsController::instance().verifyPin(pin);
  } catch (const std::exception &e) {
    qDebug().noquote() << "PIN check failed:" << e.what();
  }
  // The check may upgrade the stored hash: that is no new PIN.
  m_pinHash = SettingsController::instance().pinHash;
  co_return finish(ok);
}

void PinAttempts::reload() {
  // The hash is taken along with the count; with an old one, the next settings change would look
  // like a new PIN and clear the count just read.
  m_pinHash = SettingsController::instance().pinHash;
  AttemptBackoff::reload();
}

void PinAttempts::onSettingsChanged() {
  const QString hash = SettingsController::instance().pinHash;
  // The signal comes for other settings too: a new idle time leaves the hash equal and the
  // failures stand.
  if (hash == m_pinHash)
    return;
  m_pinHash = hash;
  setFailures(0);
}

} // namespace tallowmark
