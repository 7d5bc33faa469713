/*
 * Reads the stored text as a time, takes its age against Clock and words that age in the largest
 * unit that fits, trying minutes, then hours, then days.
 */
#include "BackupTimeLabel.h"

#include "platform/Clock.h"

#include <QDateTime>

namespace tallowmark {

namespace {

QString ago(qint64 n, const char *unit) {
  return QStringLiteral("%1 %2%3 ago")
      .arg(n)
      .arg(QLatin1String(unit))
      .arg(n == 1 ? QString() : QStringLiteral("s"));
}

} // namespace

QString formatBackupTime(const QString &stored) {
  QDateTime at = QDateTime::fromString(stored, Qt::ISODateWithMs);
  if (!at.isValid())
    at = QDateTime::fromString(stored, Qt::ISODate);
  if (!at.isValid())
    return QStringLiteral("Unknown");
  const QDateTime local = at.toLocalTime();
  const qint64 secs = local.secsTo(Clock::instance().now());
  // A stored time ahead of the clock gives a negative age and ends here too.
  if (secs < 60)
    return QStringLiteral("Just now");
  // Divisions round down: 3599 s is 59 minutes, while 3600 s gives m = 60 and falls through to "1
  // hour ago".
  if (const qint64 m = secs / 60; m <= 59)
    return ago(m, "minute");
  if (const qint64 h = secs / 3600; h <= 23)
    return ago(h, "hour");
  if (const qint64 d = secs / 86400; d <= 6)
    return ago(d, "day");
  return local.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace tallowmark
