#include "AttemptBackoff.h"

#include "platform/Clock.h"
#include "platform/Preferences.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tallowmark {

AttemptBackoff::AttemptBackoff(QString storageKey, QObject *parent)
    : QObject(parent), m_storageKey(std::move(storageKey)) {
  reload();
}

int AttemptBackoff::waitSecondsAfter(int failures) {
  if (failures < kFreeTries)
    return 0;
  const int doublings = std::min(failures - kFreeTries, 6);
  return std::min(1 << doublings, kMaxWaitSeconds);
}

qint64 AttemptBackoff::waitRemainingMs() const {
  const qint64 wait = qint64(waitSecondsAfter(m_failures)) * 1'000'000;
  if (wait == 0)
    return 0;
  const qint64 elapsed = Clock::instance().monotonicMicros() - m_lastFailureMono;
  if (elapsed >= wait)
    return 0;
  return (wait - elapsed + 999) / 1000;
}

std::optional<TryResult> AttemptBackoff::start() {
  if (m_checking)
    return TryResult::busy;
  if (waitRemainingMs() > 0)
    return TryResult::waiting;
  m_checking = true;
  return std::nullopt;
}

TryResult AttemptBackoff::finish(bool ok) {
  m_checking = false;
  if (ok) {
    setFailures(0);
    return TryResult::accepted;
  }
  m_lastFailureMono = Clock::instance().monotonicMicros();
  setFailures(m_failures + 1);
  return TryResult::wrong;
}

void AttemptBackoff::reload() {
  m_failures = 0;
  if (const std::optional<QString> stored = platform::Preferences::instance().getString(m_storageKey)) {
    try {
      const auto j = nlohmann::json::parse(stored->toStdString());
      if (j.is_object() && j.contains("failures") && j["failures"].is_number_unsigned())
        m_failures =
            static_cast<int>(std::min<unsigned long long>(j["failures"].get<unsigned long long>(), 1000));
    } catch (const std::exception &e) {
      qDebug().noquote() << m_storageKey << "the stored count is unreadable:" << e.what();
    }
  }
  // The steady clock starts anew with the process: a restart must not skip a wait.
  m_lastFailureMono = Clock::instance().monotonicMicros();
}

void AttemptBackoff::setFailures(int failures) {
  if (failures == m_failures)
    return;
  m_failures = failures;
  try {
    auto &prefs = platform::Preferences::instance();
    if (failures == 0)
      prefs.remove(m_storageKey);
    else
      prefs.setString(m_storageKey,
                      QString::fromStdString(nlohmann::ordered_json{{"failures", failures}}.dump()));
  } catch (const std::exception &e) {
    qDebug().noquote() << m_storageKey << "cannot store the count:" << e.what();
  }
  emit changed();
}

} // namespace tallowmark
