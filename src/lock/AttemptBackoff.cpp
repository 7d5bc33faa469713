/*
 * Counts consecutive wrong tries, stores the count as a small JSON object and derives the wait
 * from it. A derived class brackets its check with start() and finish(): the first refuses while a
 * check or a wait runs, the second updates the count and the time of the last failure. The
 * remaining time is computed on demand from those two values, so no timer is kept here.
 */
#include "AttemptBackoff.h"

#include "base/json/JsonPullReader.h"
#include "base/json/JsonWriter.h"

#include "platform/Clock.h"

#include <QDebug>

#include <algorithm>

namespace tallowmark {

namespace {

// {"failures":<n>}: a whole number without sign or fraction, at most 1000; another member or
// value leaves the count at 0.
int readFailures(const std::string &text) {
  int failures = 0;
  json::PullReader r(text);
  if (r.kind() != json::PullReader::Kind::object)
    return 0;
  // Members are visited in order, so with a repeated "failures" the last valid one counts.
  r.eachMember([&](std::string_view key) {
    if (key != "failures" || r.kind() != json::PullReader::Kind::number)
      return r.skipValue();
    const std::string_view n = r.number();
    if (n.empty() || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return;
    // The length test comes first so that std::stoi cannot overflow: "12345" gives 1000 unparsed,
    // "1200" is parsed and capped to 1000, and "7" stays 7.
    failures = n.size() > 4 ? 1000 : std::min(std::stoi(std::string(n)), 1000);
  });
  return failures;
}

} // namespace

AttemptBackoff::AttemptBackoff(QString storageKey, QString subject, QObject *parent)
    : QObject(parent), m_storageKey(storageKey),
      m_file(StoredJson::preference(storageKey, std::move(subject), "AttemptBackoff")) {
  reload();
}

int AttemptBackoff::waitSecondsAfter(int failures) {
  if (failures < kFreeTries)
    return 0;
  // With 5 failures the shift is 0 and the wait 1 s; with 8 it is 3 and 8 s. From 11 on it stays
  // at 6, giving 64, which is cut to 60. Capping the shift also keeps large counts from
  // overflowing the int.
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
  // Rounds up to whole milliseconds: with 1 microsecond left this gives 1, not 0, so start() does
  // not let a try through early.
  return (wait - elapsed + 999) / 1000;
}

std::optional<TryResult> AttemptBackoff::start() {
  if (m_checking)
    return TryResult::busy;
  if (waitRemainingMs() > 0)
    return TryResult::waiting;
  // Stays set until finish(), so each start() that returns nothing must be paired with one
  // finish().
  m_checking = true;
  return std::nullopt;
}

TryResult AttemptBackoff::finish(bool ok) {
  m_checking = false;
  if (ok) {
    setFailures(0);
    return TryResult::accepted;
  }
  // Taken before setFailures(), whose changed() signal may lead a listener to ask for the
  // remaining wait.
  m_lastFailureMono = Clock::instance().monotonicMicros();
  setFailures(m_failures + 1);
  return TryResult::wrong;
}

void AttemptBackoff::reload() {
  // Cleared first, so an absent or unreadable count leaves zero.
  m_failures = 0;
  m_file.reset();
  if (const std::optional<std::string> stored = m_file.read()) {
    try {
      m_failures = readFailures(*stored);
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
  // Memory is updated before the file, so a failed write still leaves the new count in force.
  m_failures = failures;
  try {
    if (failures == 0) {
      m_file.remove();
    } else {
      std::string text;
      {
        json::ObjectWriter o(text);
        o.key("failures") += std::to_string(failures);
      }
      m_file.write(text);
    }
  } catch (const StoreError &e) {
    // The count goes on in memory; the wait it sets holds for this run.
    qDebug().noquote() << m_storageKey << "cannot store the count:" << e.what();
  }
  emit changed();
}

} // namespace tallowmark
