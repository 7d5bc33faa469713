/*
 * Builds the labels in two helpers, one for the clock and one for the day. The public overloads
 * first bring their argument to local time, since both the shown hour and the comparison with
 * today depend on it.
 */
#include "TimeLabels.h"

namespace tallowmark {

namespace {

const char *const kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

QDate today() {
  return Clock::instance().now().date();
}

// Hours 0 and 12 both show as 12, so 00:05 gives "12:05 a.m." and 13:05 gives "1:05 p.m.".
QString clockOf(const QTime &time) {
  const int h = time.hour();
  const int shown = (h == 0 || h == 12) ? 12 : h % 12;
  return QStringLiteral("%1:%2 %3")
      .arg(shown)
      .arg(time.minute(), 2, 10, QLatin1Char('0'))
      .arg(h < 12 ? QStringLiteral("a.m.") : QStringLiteral("p.m."));
}

QString dayOf(const QDate &date) {
  const qint64 d = date.daysTo(today());
  if (d == 0)
    return QStringLiteral("Today");
  if (d == 1)
    return QStringLiteral("Yesterday");
  // A future date has a negative distance and lands here too. dayOfWeek() counts from 1 for
  // Monday, the table from 0.
  return QStringLiteral("%1 %2").arg(QLatin1String(kWeekdays[date.dayOfWeek() - 1])).arg(date.day());
}

} // namespace

QString fmtClock(const QDateTime &t) {
  return clockOf(t.toLocalTime().time());
}

QString fmtClock(const LocalTime &t) {
  return clockOf(t.toDateTime().time());
}

QString fmtDay(const QDateTime &t) {
  return dayOf(t.toLocalTime().date());
}

QString fmtDay(const LocalTime &t) {
  return dayOf(t.date());
}

QString fmtListTime(const QDateTime &t) {
  const QDateTime local = t.toLocalTime();
  return local.date() == today() ? clockOf(local.time()) : dayOf(local.date());
}

QString fmtListTime(const LocalTime &t) {
  return fmtListTime(t.toDateTime());
}

} // namespace tallowmark
