// Internationalised host names for display.
#pragma once

#include <QString>

namespace tallowmark::fill {

// The host with every "xn--" label decoded (UTS 46, Qt's IDNA); the host unchanged when any label
// does not decode to a valid name, so a display shows the ACE form rather than a partial
// decoding, and never a label holding controls or bidirectional overrides.
QString hostToUnicode(const QString &host);

// True when any label begins with "xn--" in any case.
bool isIdnHost(const QString &host);

} // namespace tallowmark::fill
