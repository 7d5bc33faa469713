// Hex and short display forms of identifiers and the cleaning of texts from outside. Pure
// functions; lengths count UTF-16 code units.
#pragma once

#include <QByteArray>
#include <QString>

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
// A name or other one-line text that came from outside (a website, a browser, a relay, a peer, a
// web page), made safe to show and to store: only letters, marks, numbers, punctuation, symbols
// and the plain space stay. Controls, format characters (zero-width characters, bidirectional
// marks, embeddings, overrides, isolates), the other default-ignorable code points, the Hangul
// and braille fillers, private-use and unassigned code points are dropped; line and paragraph
// breaks, tabs and the other spaces become a plain space; runs of spaces fold to one and the ends
// are trimmed. So what the user reads cannot hide, reorder or start a line of its own.
QString plainText(const QString &text);
// The same for a text of several lines (a message, notes): line breaks stay as "\n" (CR LF, CR
// and the line and paragraph separators become "\n"), tabs stay, nothing is folded, and the
// zero-width joiner and the emoji presentation selectors stay so emoji sequences stay whole.
QString plainLines(const QString &text);
} // namespace tallowmark
