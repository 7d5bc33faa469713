// Hex and short display forms of identifiers, the cleaning of texts from outside, and the text of
// an exception. Pure functions; lengths count UTF-16 code units.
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
// A text that came from outside (a website, a browser, a peer, a web page), made safe to show and
// to store: control characters and every format character (zero-width
// characters, soft hyphens, bidirectional marks, embeddings, overrides and isolates) removed, so
// what the user reads cannot hide or reorder characters. Line breaks and tabs stay when keepLines
// is true (notes).
QString plainText(const QString &text, bool keepLines = false);
// plainText on one line: line breaks and tabs become spaces, runs of white space one space, trimmed.
QString plainLine(const QString &text);
// What an exception says, for a log line or a message: its what() read as UTF-8; "unknown error"
// for a stored exception that is empty or not a std::exception.
QString exceptionText(const std::exception &error);
QString exceptionText(std::exception_ptr error);

} // namespace tallowmark
