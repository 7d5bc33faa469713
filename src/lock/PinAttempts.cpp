#include "PinAttempts.h"

#include "settings/SettingsController.h"

#include "platform/Clock.h"
#include "platform/Preferences.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace tallowmark {

PinAttempts &PinAttempts::instance() {
  static PinAttempts *s = new PinAttempts;
  return *s;
}

PinAttempts::PinAttempts() {
  reload();
  connect(&SettingsController::instance(), &SettingsController::changed, this,
          &PinAttempts::onSettingsChanged);
}

int PinAttempts::waitSecondsAfter(int failures) {
  if (failures < kFreeTries)
    return 0;
  const int doublings = std::min(failures - kFreeTries, 6);
  return std::min(1 << doublings, kMaxWaitSeconds);
}

qint64 PinAttempts::waitRemainingMs() const {
  const qint64 wait = qint64(waitSecondsAfter(m_failures)) * 1'000'000;
  if (wait == 0)
    return 0;
  const qint64 elapsed = Clock::instance().monotonicMicros() - m_lastFailureMono;
  if (elapsed >= wait)
    return 0;
  return (wait - elapsed + 999) / 1000;
}

QCoro::Task<PinTry> PinAttempts::tryPin(QString pin) {
  if (m_checking)
    co_return PinTry::busy;
  if (waitRemainingMs() > 0)
    co_return PinTry::waiting;
  m_checking = true;
  bool ok = false;
  try {
    ok = co_await SettingsController::instance().verifyPin(pin);
  } catch (const std::exception &e) {
    qDebug().noquote() << "PIN check failed:" << e.what();
  }
  m_checking = false;
  m_pinHash = SettingsController::instance().pinHash;
  if (ok) {
    setFailures(0);
    co_return PinTry::accepted;
  }
  m_lastFailureMono = Clock::instance().monotonicMicros();
  setFailures(m_failures + 1);
  co_return PinTry::wrong;
}

void PinAttempts::reload() {
  m_failures = 0;
  m_pinHash = SettingsController::instance().pinHash;
  if (const std::optional<QString> stored =
          platform::Preferences::instance().getString(QString::fromLatin1(kStorageKey))) {
    try {
      const auto j = nlohmann::json::parse(stored->toStdString());
      if (j.is_object() && j.contains("failures") && j["failures"].is_number_unsigned())
        m_failures =
            static_cast<int>(std::min<unsigned long long>(j["failures"].get<unsigned long long>(), 1000));
    } catch (const std::exception &e) {
      qDebug().noquote() << "PinAttempts: the stored count is unreadable:" << e.what();
    }
  }
  // The steady clock starts anew with the process: a restart must not skip a wait.
  m_lastFailureMono = Clock::instance().monotonicMicros();
}

void PinAttempts::setFailures(int failures) {
  if (failures == m_failures)
    return;
  m_failures = failures;
  try {
    auto &prefs = platform::Preferences::instance();
    if (failures == 0)
      prefs.remove(QString::fromLatin1(kStorageKey));
    else
      prefs.setString(QString::fromLatin1(kStorageKey),
                      QString::fromStdString(nlohmann::ordered_json{{"failures", failures}}.dump()));
  } catch (const std::exception &e) {
    qDebug().noquote() << "PinAttempts: cannot store the count:" << e.what();
  }
  emit changed();
}

void PinAttempts::onSettingsChanged() {
  // A new PIN, or none, starts with a clean count. The check itself may upgrade the stored
  // hash; that is recorded before this runs.
  const QString hash = SettingsController::instance().pinHash;
  if (hash == m_pinHash)
    return;
  m_pinHash = hash;
  setFailures(0);
}

} // namespace tallowmark
