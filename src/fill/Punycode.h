// Internationalised host names for display.
#pragma once

#include <QString>

#include <optional>

namespace tallowmark::fill {

// RFC 3492 decoding of one label body (without "xn--"). None for malformed input, an overflow,
// a code point above U+10FFFF or a surrogate, and for a result holding control or bidirectional
// formatting characters, which could make a shown host read as another.
std::optional<QString> punycodeDecode(const QString &label);

// The host with every "xn--" label decoded; the host unchanged when any label does not decode.
QString hostToUnicode(const QString &host);

// True when any label begins with "xn--" in any case.
bool isIdnHost(const QString &host);

} // namespace tallowmark::fill
