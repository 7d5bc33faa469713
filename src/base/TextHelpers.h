// Hex and short display forms of identifiers, and the text of an exception. Pure functions; lengths
// count UTF-16 code units.
#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <optional>

namespace tallowmark {

// Two lower-case hex digits per byte, no separators.
QString bytesToHex(const QByteArray &bytes);
// Trims blanks; none for an empty or odd-length text or a pair that is not two hex digits.
std::optional<QByteArray> hexToBytes(const QString &text);
// At least minLength characters, an even count, all hex digits (not trimmed).
bool looksLikeHex(const QString &text, int minLength = 2);
// The trimmed text, or its first head and last tail characters around "…" when it is longer
// than head + tail + 2.
QString shortMiddle(const QString &text, int head, int tail);
QString shortHex(const QString &text);
QString shortChallenge(const QString &text);
// What an exception says, for a log line or a message: its what() read as UTF-8; "unknown error"
// for a stored exception that is empty or not a std::exception.
QString exceptionText(const std::exception &error);
QString exceptionText(std::exception_ptr error);

} // namespace tallowmark
