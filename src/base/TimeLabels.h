// Short time texts of the chat and history lists, always in English whatever the system locale.
#pragma once

#include "platform/Clock.h"

#include <QDateTime>
#include <QString>

namespace tallowmark {

// "h:mm a.m." / "h:mm p.m." on a twelve-hour clock.
QString fmtClock(const QDateTime &t);
QString fmtClock(const LocalTime &t);

// "Today", "Yesterday", otherwise the short weekday and the day of the month ("Mon 3"). Days
// are calendar days, so a 23- or 25-hour day at a daylight-saving change counts as one.
QString fmtDay(const QDateTime &t);
QString fmtDay(const LocalTime &t);

// The clock text for a time of today, otherwise the day text.
QString fmtListTime(const QDateTime &t);
QString fmtListTime(const LocalTime &t);

} // namespace tallowmark
