// The application's clock and the local time type of stored records.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <chrono>
#include <compare>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace tallowmark {

// A local date and time with microseconds (QDateTime keeps milliseconds only). It holds both
// the wall-clock reading, from which the stored text is written without any zone lookup, and
// the instant, by which times compare (so an hour repeated at a daylight-saving change still
// sorts in the order things happened).
class LocalTime {
public:
  LocalTime() = default;

  // From a QDateTime (any time spec; taken as the same instant in local time) plus extra
  // microseconds beyond its milliseconds (0..999).
  static LocalTime fromDateTime(const QDateTime &dt, int extraMicros = 0);
  // From microseconds since the Unix epoch (UTC).
  static LocalTime fromInstantMicros(qint64 us);
  // From a local wall-clock reading: microseconds since 1970-01-01T00:00 of the local calendar.
  static LocalTime fromWallMicros(qint64 us);

  // ISO-8601: "yyyy-MM-dd", optionally "T" (or a space) and "HH:mm", ":ss", a fraction of any
  // length (kept to microseconds) and a zone ("Z" or "+hh:mm", "+hhmm", "+hh"). Without a zone
  // the text is a local time. None for anything else.
  static std::optional<LocalTime> parse(std::string_view text);
  static std::optional<LocalTime> parse(QStringView text);

  // "yyyy-MM-ddTHH:mm:ss.zzz", followed by three more digits when the microseconds are not zero.
  QString toString() const;
  // The same text appended to out, as UTF-8 (for the store encoders).
  void appendTo(std::string &out) const;

  QDateTime toDateTime() const;
  QDate date() const;
  qint64 instantMicros() const { return m_instant; }
  qint64 wallMicros() const { return m_wall; }
  // Microseconds beyond the whole milliseconds.
  int microRemainder() const;

  bool operator==(const LocalTime &o) const { return m_instant == o.m_instant; }
  std::strong_ordering operator<=>(const LocalTime &o) const { return m_instant <=> o.m_instant; }

  // Zone offsets are cached per quarter hour; a test that changes TZ clears the cache.
  static void clearZoneCache();

private:
  LocalTime(qint64 wall, qint64 instant) : m_wall(wall), m_instant(instant) {}

  qint64 m_wall = 0;
  qint64 m_instant = 0;
};

// The one source of "now". Tests set a fixed time and move it; nothing reads the system clock
// directly.
class Clock {
public:
  static Clock &instance();

  QDateTime now() const;
  LocalTime nowPrecise() const;
  // A time for a new record: "now", but always later than the previous stamp of this process,
  // so records made one after another keep their order even within one microsecond or while a
  // test holds the clock still.
  LocalTime stamp();

  void setNowForTesting(const QDateTime &dt);
  void setNowForTesting(const LocalTime &t);
  void advanceForTesting(qint64 micros);
  void clearNowForTesting();

  // Microseconds of a steady clock with an arbitrary origin: wall-clock changes, daylight saving
  // and zone changes never move it. For measuring how long something lasted, not for records.
  qint64 monotonicMicros() const;
  // Holds the steady clock at its current reading and moves it by micros (tests only).
  void advanceMonotonicForTesting(qint64 micros);
  void clearMonotonicForTesting() { m_fixedMonotonic.reset(); }

  // Timers on this clock, for tests. While on, every timer and wait of the application
  // (platform/Timer.h) is due at an instant of this clock instead of the event loop's,
  // and advanceTimersForTesting moves the clock and fires them in time order, so a minute of
  // waiting passes at once. Timers of the same instant fire in the order they were set.
  using TimerId = quint64;
  void useTimersForTesting(bool on);
  bool timersOnClock() const { return m_timersOnClock; }
  // Called with the new setting whenever it changes (a running timer moves to or from the clock).
  void onTimerModeChange(std::function<void(bool)> listener);
  // A one-shot timer at the clock instant dueUs (microseconds since the epoch).
  TimerId addTimer(qint64 dueUs, std::function<void()> fire);
  void cancelTimer(TimerId id);
  void advanceTimersForTesting(std::chrono::microseconds by);
  int pendingTimers() const { return int(m_timers.size()); }
  // How long from now until the next timer is due; none without a timer.
  std::optional<std::chrono::microseconds> nextTimerInForTesting() const;

private:
  Clock() = default;

  struct Timer {
    qint64 dueUs;
    TimerId id;
    std::function<void()> fire;
  };
  std::vector<Timer> m_timers;
  std::vector<std::function<void(bool)>> m_modeListeners;
  TimerId m_lastTimerId = 0;
  bool m_timersOnClock = false;

  std::optional<LocalTime> m_fixed;
  std::optional<qint64> m_fixedMonotonic;
  qint64 m_lastStamp = 0;
  bool m_hasStamp = false;
};

} // namespace tallowmark
