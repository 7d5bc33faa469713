/*
 * Converts between microsecond counts and calendar text, and serves the application's current
 * time. A LocalTime keeps a wall reading and an instant; whichever one is given, the other is
 * derived from a zone offset cached per thread. Parsing tries the fixed written form first, then
 * general ISO-8601. Clock takes its time from the system or from a fixed value set by tests, and
 * its test timers fire while that fixed value is moved forward.
 */
#include "Clock.h"

#include <QTimeZone>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <unordered_map>

namespace tallowmark {

namespace {

constexpr qint64 kUsPerSec = 1'000'000;
constexpr qint64 kUsPerDay = 86'400 * kUsPerSec;
// Zone offsets change at most at quarter hours in every zone in use.
constexpr qint64 kBucketUs = 900 * kUsPerSec;

// Rounds down where the built-in division rounds toward zero, so times before 1970 fall in the
// right day or bucket: -1 / 900000000 is 0 with a remainder and opposite signs, which gives -1.
// The divisor must not be zero.
qint64 floorDiv(qint64 a, qint64 b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date.
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day is the last day of its year and shifts no later
  // month. 2024-03-01 keeps y = 2024: era 5, yoe 24, doy 0, doe 8766, and 5 * 146097 + 8766 -
  // 719468 = 19783.
  y -= m <= 2;
  const qint64 era = floorDiv(y, 400);
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<qint64>(doe) - 719468;
}

struct Civil {
  qint64 y;
  unsigned m, d;
};

// The inverse of daysFromCivil: 19783 becomes era 5 and doe 8766, then yoe 24, doy 0 and mp 0,
// which is 2024-03-01. January and February end a March-based year, so the return adds one to
// their year.
Civil civilFromDays(qint64 z) {
  z += 719468;
  const qint64 era = floorDiv(z, 146097);
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const qint64 y = static_cast<qint64>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// A count rather than a direct clear: each thread has its own cache, which other threads cannot
// reach, and compares its epoch at its next lookup.
std::atomic<int> g_zoneEpoch{0};

// A local day whose offset changes within it is looked up by quarter hours.
constexpr int kMixedDay = std::numeric_limits<int>::min();

struct ZoneCache {
  int epoch = -1;
  std::unordered_map<qint64, int> byWallDay; // wall day -> offset seconds, or kMixedDay
  std::unordered_map<qint64, int> byWall;    // wall bucket -> offset seconds
  std::unordered_map<qint64, int> byUtc;     // utc bucket -> offset seconds
  // The wall day asked last and its entry: stored times come in order, many to a day.
  qint64 lastDay = 0;
  int lastDayOffset = kMixedDay;

  void check() {
    const int e = g_zoneEpoch.load(std::memory_order_acquire);
    if (e != epoch) {
      lastDayOffset = kMixedDay;
      byWallDay.clear();
      byWall.clear();
      byUtc.clear();
      epoch = e;
    }
  }
};

thread_local ZoneCache t_zone;

QDateTime wallToQDateTime(qint64 wallUs) {
  const qint64 days = floorDiv(wallUs, kUsPerDay);
  const qint64 msOfDay = (wallUs - days * kUsPerDay) / 1000;
  const Civil c = civilFromDays(days);
  return QDateTime(QDate(static_cast<int>(c.y), static_cast<int>(c.m), static_cast<int>(c.d)),
                   QTime::fromMSecsSinceStartOfDay(static_cast<int>(msOfDay)), Qt::LocalTime);
}

// The caller must have run t_zone.check() first, as offsetAtWall does, or an offset from before a
// zone change could be returned.
int offsetAtWallBucket(qint64 bucket) {
  auto it = t_zone.byWall.find(bucket);
  if (it != t_zone.byWall.end())
    return it->second;
  const int off = wallToQDateTime(bucket * kBucketUs).offsetFromUtc();
  t_zone.byWall.emplace(bucket, off);
  return off;
}

// Stored times are read by the hundred thousand: most days are answered by one entry, those
// whose first and last quarter hours have the same offset (no zone changes twice in a day).
int offsetAtWall(qint64 wallUs) {
  t_zone.check();
  const qint64 day = floorDiv(wallUs, kUsPerDay);
  if (day == t_zone.lastDay && t_zone.lastDayOffset != kMixedDay)
    return t_zone.lastDayOffset;
  auto it = t_zone.byWallDay.find(day);
  if (it == t_zone.byWallDay.end()) {
    // A day has 96 quarter hours: day 19783 runs from bucket 1899168 to 1899263.
    const qint64 first = day * (kUsPerDay / kBucketUs);
    const int atFirst = offsetAtWallBucket(first);
    const int atLast = offsetAtWallBucket(first + kUsPerDay / kBucketUs - 1);
    it = t_zone.byWallDay.emplace(day, atFirst == atLast ? atFirst : kMixedDay).first;
  }
  t_zone.lastDay = day;
  t_zone.lastDayOffset = it->second;
  if (it->second != kMixedDay)
    return it->second;
  return offsetAtWallBucket(floorDiv(wallUs, kBucketUs));
}

int offsetAtUtc(qint64 instantUs) {
  t_zone.check();
  const qint64 bucket = floorDiv(instantUs, kBucketUs);
  auto it = t_zone.byUtc.find(bucket);
  if (it != t_zone.byUtc.end())
    return it->second;
  const int off = QDateTime::fromMSecsSinceEpoch(bucket * kBucketUs / 1000, Qt::LocalTime).offsetFromUtc();
  t_zone.byUtc.emplace(bucket, off);
  return off;
}

// Of the proleptic Gregorian calendar, as QDate counts them: none in the year 0, which QDate
// does not have.
int daysInMonth(int y, int m) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y == 0)
    return 0;
  if (m != 2)
    return days[m - 1];
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return leap ? 29 : 28;
}

// Steps through 8-bit or 16-bit text without converting it. A failed digits() does not step back,
// so parseIso gives up on failure.
template <typename Char> class Reader {
public:
  Reader(const Char *p, const Char *end) : m_p(p), m_end(end) {}
  bool atEnd() const { return m_p == m_end; }
  Char peek() const { return atEnd() ? Char(0) : *m_p; }
  bool take(char c) {
    if (peek() != Char(c))
      return false;
    ++m_p;
    return true;
  }
  bool digits(int n, int &out) {
    out = 0;
    for (int i = 0; i < n; ++i) {
      if (atEnd() || *m_p < Char('0') || *m_p > Char('9'))
        return false;
      out = out * 10 + static_cast<int>(*m_p - Char('0'));
      ++m_p;
    }
    return true;
  }
  bool isDigit() const { return !atEnd() && *m_p >= Char('0') && *m_p <= Char('9'); }
  // Does not check the character or the end: isDigit() must have returned true just before.
  int digit() { return static_cast<int>(*m_p++ - Char('0')); }

private:
  const Char *m_p;
  const Char *m_end;
};

// The digits of the form appendTo() writes, "2024-03-01T09:30:00.250" with three more digits
// when the microseconds are not whole milliseconds, read at their places; false for any other
// text, which the general reading takes. Stored times are read by the hundred thousand.
template <typename Char>
bool readWrittenForm(const Char *p, const Char *end, int &y, int &mo, int &d, int &h, int &mi, int &s,
                     qint64 &frac) {
  static constexpr char kShape[] = "dddd-dd-ddTdd:dd:dd.dddddd";
  const size_t n = static_cast<size_t>(end - p);
  if (n != 23 && n != 26)
    return false;
  // Filled only at the digit places. The outputs are assigned after the whole text has matched, so
  // parseIso's zero defaults survive a refusal.
  int v[26];
  for (size_t i = 0; i < n; ++i) {
    if (kShape[i] != 'd') {
      if (p[i] != Char(kShape[i]))
        return false;
      continue;
    }
    if (p[i] < Char('0') || p[i] > Char('9'))
      return false;
    v[i] = static_cast<int>(p[i] - Char('0'));
  }
  y = v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3];
  mo = v[5] * 10 + v[6];
  d = v[8] * 10 + v[9];
  h = v[11] * 10 + v[12];
  mi = v[14] * 10 + v[15];
  s = v[17] * 10 + v[18];
  frac = (v[20] * 100 + v[21] * 10 + v[22]) * 1000;
  if (n == 26)
    frac += v[23] * 100 + v[24] * 10 + v[25];
  return true;
}

// Microseconds since 1970-01-01 00:00 of a wall date and time already checked.
qint64 wallMicros(int y, int mo, int d, int h, int mi, int s, qint64 frac) {
  return daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * kUsPerDay +
         (static_cast<qint64>(h) * 3600 + mi * 60 + s) * kUsPerSec + frac;
}

template <typename Char> std::optional<LocalTime> parseIso(const Char *p, const Char *end) {
  int y, mo, d, h = 0, mi = 0, s = 0;
  qint64 frac = 0;
  // Text of this shape with a value out of range is refused at once, since the general reading has
  // the same limits.
  if (readWrittenForm(p, end, y, mo, d, h, mi, s, frac)) {
    if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 59)
      return std::nullopt;
    return LocalTime::fromWallMicros(wallMicros(y, mo, d, h, mi, s, frac));
  }
  Reader<Char> r(p, end);
  if (!r.digits(4, y) || !r.take('-') || !r.digits(2, mo) || !r.take('-') || !r.digits(2, d))
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo))
    return std::nullopt;
  bool hasZone = false;
  int zoneSecs = 0;
  if (!r.atEnd()) {
    if (!r.take('T') && !r.take(' '))
      return std::nullopt;
    if (!r.digits(2, h) || !r.take(':') || !r.digits(2, mi))
      return std::nullopt;
    if (r.take(':')) {
      if (!r.digits(2, s))
        return std::nullopt;
      if (r.take('.') || r.take(',')) {
        if (!r.isDigit())
          return std::nullopt;
        // n counts all digits but frac takes the first six, so further ones are cut off, not
        // rounded: "1234567" gives 123456. Shorter fractions are padded below: "25" becomes
        // 250000.
        int n = 0;
        while (r.isDigit()) {
          const int dg = r.digit();
          if (n < 6)
            frac = frac * 10 + dg;
          ++n;
        }
        for (; n < 6; ++n)
          frac *= 10;
      }
    }
    if (h > 23 || mi > 59 || s > 59)
      return std::nullopt;
    if (r.take('Z') || r.take('z')) {
      hasZone = true;
    } else if (r.peek() == Char('+') || r.peek() == Char('-')) {
      const bool neg = r.peek() == Char('-');
      r.take(neg ? '-' : '+');
      int zh = 0, zm = 0;
      if (!r.digits(2, zh))
        return std::nullopt;
      if (r.take(':')) {
        if (!r.digits(2, zm))
          return std::nullopt;
      } else if (r.isDigit()) {
        if (!r.digits(2, zm))
          return std::nullopt;
      }
      if (zh > 23 || zm > 59)
        return std::nullopt;
      hasZone = true;
      zoneSecs = (zh * 3600 + zm * 60) * (neg ? -1 : 1);
    }
    if (!r.atEnd())
      return std::nullopt;
  }
  const qint64 wall = wallMicros(y, mo, d, h, mi, s, frac);
  // The zone offset is subtracted to reach UTC: 09:30 at +02:00 is the instant 07:30, whose wall
  // reading is then worked out for the local zone, so the text's own zone is not kept.
  if (hasZone)
    return LocalTime::fromInstantMicros(wall - zoneSecs * kUsPerSec);
  return LocalTime::fromWallMicros(wall);
}

void put2(char *p, unsigned v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

} // namespace

LocalTime LocalTime::fromDateTime(const QDateTime &dt, int extraMicros) {
  return fromInstantMicros(dt.toMSecsSinceEpoch() * 1000 + extraMicros);
}

// The instant is kept as given and the wall reading derived; fromWallMicros does the reverse, so
// neither alters the value it was given.
LocalTime LocalTime::fromInstantMicros(qint64 us) {
  return LocalTime(us + offsetAtUtc(us) * kUsPerSec, us);
}

LocalTime LocalTime::fromWallMicros(qint64 us) {
  return LocalTime(us, us - offsetAtWall(us) * kUsPerSec);
}

std::optional<LocalTime> LocalTime::parse(std::string_view text) {
  return parseIso(text.data(), text.data() + text.size());
}

std::optional<LocalTime> LocalTime::parse(QStringView text) {
  return parseIso(text.utf16(), text.utf16() + text.size());
}

void LocalTime::appendTo(std::string &out) const {
  const qint64 days = floorDiv(m_wall, kUsPerDay);
  // Rounding the day down keeps rest from being negative: a wall of -1 gives day -1 and rest
  // 86399999999, written as 1969-12-31T23:59:59.999999.
  qint64 rest = m_wall - days * kUsPerDay;
  const Civil c = civilFromDays(days);
  const unsigned secOfDay = static_cast<unsigned>(rest / kUsPerSec);
  const unsigned us = static_cast<unsigned>(rest % kUsPerSec);
  char buf[32];
  // The text has four places for the year, so years outside 0 to 9999 are written as the nearer
  // limit; put2 needs values below 100.
  const unsigned y = static_cast<unsigned>(c.y < 0 ? 0 : (c.y > 9999 ? 9999 : c.y));
  put2(buf, y / 100);
  put2(buf + 2, y % 100);
  buf[4] = '-';
  put2(buf + 5, c.m);
  buf[7] = '-';
  put2(buf + 8, c.d);
  buf[10] = 'T';
  put2(buf + 11, secOfDay / 3600);
  buf[13] = ':';
  put2(buf + 14, secOfDay / 60 % 60);
  buf[16] = ':';
  put2(buf + 17, secOfDay % 60);
  buf[19] = '.';
  const unsigned ms = us / 1000, rem = us % 1000;
  buf[20] = static_cast<char>('0' + ms / 100);
  put2(buf + 21, ms % 100);
  size_t n = 23;
  if (rem != 0) {
    buf[23] = static_cast<char>('0' + rem / 100);
    put2(buf + 24, rem % 100);
    n = 26;
  }
  out.append(buf, n);
}

QString LocalTime::toString() const {
  std::string s;
  appendTo(s);
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

// Drops the microseconds beyond the millisecond, rounding down; microRemainder() holds them. An
// instant of -1 gives millisecond -1 and remainder 999, and fromDateTime puts the two together
// again.
QDateTime LocalTime::toDateTime() const {
  return QDateTime::fromMSecsSinceEpoch(floorDiv(m_instant, 1000), Qt::LocalTime);
}

QDate LocalTime::date() const {
  const Civil c = civilFromDays(floorDiv(m_wall, kUsPerDay));
  return QDate(static_cast<int>(c.y), static_cast<int>(c.m), static_cast<int>(c.d));
}

int LocalTime::microRemainder() const {
  return static_cast<int>(m_instant - floorDiv(m_instant, 1000) * 1000);
}

void LocalTime::clearZoneCache() {
  g_zoneEpoch.fetch_add(1, std::memory_order_acq_rel);
}

Clock &Clock::instance() {
  static Clock clock;
  return clock;
}

QDateTime Clock::now() const {
  return nowPrecise().toDateTime();
}

LocalTime Clock::nowPrecise() const {
  if (m_fixed)
    return *m_fixed;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return LocalTime::fromInstantMicros(us);
}

// With the clock held at 1000, three first calls give 1000, 1001 and 1002. After the clock is set
// back, stamps go on from the last one by single microseconds until the clock passes it.
LocalTime Clock::stamp() {
  LocalTime t = nowPrecise();
  if (m_hasStamp && t.instantMicros() <= m_lastStamp)
    t = LocalTime::fromInstantMicros(m_lastStamp + 1);
  m_lastStamp = t.instantMicros();
  m_hasStamp = true;
  return t;
}

void Clock::setNowForTesting(const QDateTime &dt) {
  m_fixed = LocalTime::fromDateTime(dt);
}

void Clock::setNowForTesting(const LocalTime &t) {
  m_fixed = t;
}

// Fixes the clock even when it was running: the system time is read once, moved and then held.
// Timers are not fired here; advanceTimersForTesting does that.
void Clock::advanceForTesting(qint64 micros) {
  m_fixed = LocalTime::fromInstantMicros(nowPrecise().instantMicros() + micros);
}

qint64 Clock::monotonicMicros() const {
  if (m_fixedMonotonic)
    return *m_fixedMonotonic;
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Clock::advanceMonotonicForTesting(qint64 micros) {
  m_fixedMonotonic = monotonicMicros() + micros;
}

void Clock::useTimersForTesting(bool on) {
  if (on == m_timersOnClock)
    return;
  // Stored before the listeners run, so one that asks timersOnClock() sees the value it is handed.
  m_timersOnClock = on;
  // Copied: a listener may add another.
  const auto listeners = m_modeListeners;
  for (const auto &listener : listeners)
    listener(on);
}

void Clock::onTimerModeChange(std::function<void(bool)> listener) {
  m_modeListeners.push_back(std::move(listener));
}

// Ids start at 1 and rise, which lets advanceTimersForTesting order timers of the same instant. A
// dueUs already past fires at the next advance.
Clock::TimerId Clock::addTimer(qint64 dueUs, std::function<void()> fire) {
  m_timers.push_back({dueUs, ++m_lastTimerId, std::move(fire)});
  return m_lastTimerId;
}

void Clock::cancelTimer(TimerId id) {
  std::erase_if(m_timers, [id](const Timer &t) { return t.id == id; });
}

std::optional<std::chrono::microseconds> Clock::nextTimerInForTesting() const {
  if (m_timers.empty())
    return std::nullopt;
  const auto next = std::min_element(m_timers.begin(), m_timers.end(),
                                     [](const Timer &a, const Timer &b) { return a.dueUs < b.dueUs; });
  // Negative when the clock was moved past the timer without firing it, as advanceForTesting can
  // do.
  return std::chrono::microseconds(next->dueUs - nowPrecise().instantMicros());
}

void Clock::advanceTimersForTesting(std::chrono::microseconds by) {
  // The end is fixed before anything fires. Advancing by 60 s with a timer due in 10 s that sets
  // itself again 10 s ahead fires it six times, the last exactly at the end.
  const qint64 endUs = nowPrecise().instantMicros() + by.count();
  for (;;) {
    // Looked up afresh each time: a timer that fires may add, cancel or fire others.
    const auto next = std::min_element(m_timers.begin(), m_timers.end(), [](const Timer &a, const Timer &b) {
      return a.dueUs != b.dueUs ? a.dueUs < b.dueUs : a.id < b.id;
    });
    if (next == m_timers.end() || next->dueUs > endUs)
      break;
    // Taken out of the list before it fires: fire() may change the vector and invalidate next, and
    // a nested advance would otherwise fire the same timer again.
    const Timer due = std::move(*next);
    m_timers.erase(next);
    // An overdue timer has a negative distance; the zero keeps the clock from going back for it.
    advanceForTesting(std::max<qint64>(0, due.dueUs - nowPrecise().instantMicros()));
    due.fire();
  }
  advanceForTesting(std::max<qint64>(0, endUs - nowPrecise().instantMicros()));
}

// Forgets the last stamp as well, so a test set in the future does not push later stamps ahead of
// the system clock. Timers and the steady clock stay as they are.
void Clock::clearNowForTesting() {
  m_fixed.reset();
  m_hasStamp = false;
}

} // namespace tallowmark
