/*
 * Converts between ISO-8601 text and microsecond instants in UTC. Parsing goes from the pattern
 * through range checks to a sum of date, time and fraction, from which a written offset is taken
 * away; formatting splits an instant back into these parts and writes them in UTC, so the original
 * offset is not kept.
 */
#include "Instant.h"

#include "Errors.h"

#include <QRegularExpression>

namespace tessary {

namespace {

[[noreturn]] void invalid(const QString &text) {
  throw FormatError(QStringLiteral("Invalid ISO-8601 date-time: %1").arg(text));
}

} // namespace

ParsedInstant parseIsoInstant(const QString &text) {
  using namespace std::chrono;
  // The separators are optional: in "20240131" the year group backs off to four digits so that
  // month and day still match. Group 8 is the whole zone, group 9 just an offset's sign.
  static const QRegularExpression pattern(
      QStringLiteral(R"(^([+-]?\d{4,6})-?(\d\d)-?(\d\d)(?:[ T](\d\d)(?::?(\d\d)(?::?(\d\d)(?:[.,](\d+))?)?)?)"
                     R"(( ?[zZ]| ?([-+])(\d\d)(?::?(\d\d))?)?)?$)"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch())
    invalid(text);
  bool ok = false;
  const int yearValue = m.captured(1).toInt(&ok);
  if (!ok || yearValue < -32767 || yearValue > 32767)
    invalid(text);
  const year_month_day date{year{yearValue}, month{m.captured(2).toUInt()}, day{m.captured(3).toUInt()}};
  // The pattern checks digits only; ok() refuses dates such as February 30.
  if (!date.ok())
    invalid(text);
  const int hours = m.captured(4).isEmpty() ? 0 : m.captured(4).toInt();
  const int minutes = m.captured(5).isEmpty() ? 0 : m.captured(5).toInt();
  const int seconds = m.captured(6).isEmpty() ? 0 : m.captured(6).toInt();
  if (hours > 23 || minutes > 59 || seconds > 59)
    invalid(text);
  // Padding or cutting to six digits gives microseconds: "5" becomes 500000, and "1234567" is cut
  // to 123456.
  QString fraction = m.captured(7).left(6);
  while (fraction.size() < 6)
    fraction.append(QLatin1Char('0'));
  microseconds total = sys_days(date).time_since_epoch() + hours * 1h + minutes * 1min + seconds * 1s +
                       microseconds(fraction.toLongLong());
  ParsedInstant result;
  result.hasZone = !m.captured(8).isEmpty();
  if (!m.captured(9).isEmpty()) {
    const int offsetHours = m.captured(10).toInt();
    const int offsetMinutes = m.captured(11).isEmpty() ? 0 : m.captured(11).toInt();
    if (offsetHours > 23 || offsetMinutes > 59)
      invalid(text);
    const microseconds offset = offsetHours * 1h + offsetMinutes * 1min;
    // Local time is ahead of UTC for a positive offset, so it is subtracted: 10:00+02:00 becomes
    // 08:00Z.
    total += m.captured(9) == QLatin1String("-") ? offset : -offset;
  }
  result.instant = Instant(total);
  return result;
}

QString formatIsoInstant(Instant instant) {
  using namespace std::chrono;
  // floor rounds down before 1970 too, which keeps the rest non-negative: -1 microsecond is
  // 1969-12-31 with 23:59:59.999999.
  const sys_days days = floor<std::chrono::days>(instant);
  const year_month_day date(days);
  const microseconds rest = instant - days;
  const auto h = duration_cast<hours>(rest);
  const auto min = duration_cast<minutes>(rest - h);
  const auto s = duration_cast<std::chrono::seconds>(rest - h - min);
  const long long micros = (rest - h - min - s).count();
  const int y = static_cast<int>(date.year());
  // Years outside 0 to 9999 get a sign and six digits, as in "+012024", a form parseIsoInstant
  // accepts.
  QString yearText =
      y >= 0 && y <= 9999
          ? QStringLiteral("%1").arg(y, 4, 10, QLatin1Char('0'))
          : QStringLiteral("%1%2").arg(y < 0 ? "-" : "+").arg(std::abs(y), 6, 10, QLatin1Char('0'));
  QString fraction = micros % 1000 == 0 ? QStringLiteral("%1").arg(micros / 1000, 3, 10, QLatin1Char('0'))
                                        : QStringLiteral("%1").arg(micros, 6, 10, QLatin1Char('0'));
  return QStringLiteral("%1-%2-%3T%4:%5:%6.%7Z")
      .arg(yearText)
      .arg(static_cast<unsigned>(date.month()), 2, 10, QLatin1Char('0'))
      .arg(static_cast<unsigned>(date.day()), 2, 10, QLatin1Char('0'))
      .arg(h.count(), 2, 10, QLatin1Char('0'))
      .arg(min.count(), 2, 10, QLatin1Char('0'))
      .arg(s.count(), 2, 10, QLatin1Char('0'))
      .arg(fraction);
}

} // namespace tessary
