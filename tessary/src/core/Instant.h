// Instants of the signed documents, at microsecond precision.
#pragma once

#include <QString>

#include <chrono>

namespace tessary {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

struct ParsedInstant {
  Instant instant;
  bool hasZone = false; // "Z" or an offset was written
};

// ISO-8601: a date, optionally a time with a fraction, optionally "Z" or an offset. A text
// without a zone is read as UTC, so what it means never depends on the machine's time zone.
// Throws FormatError.
ParsedInstant parseIsoInstant(const QString &text);

// Extended form in UTC with "Z": three fraction digits, six when the microseconds are not zero.
QString formatIsoInstant(Instant instant);

} // namespace tessary
