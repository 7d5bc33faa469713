// What the stores do with a stored text they cannot read whole.
#pragma once

#include <QString>

#include <optional>

namespace platform {
class Preferences;
}

namespace tallowmark {

// Keeps the text under "<key>.unreadable-<local time>" before anything can overwrite it, and
// says so in the debug log under the store's name. Never fails: a failure is logged.
void keepUnreadableText(platform::Preferences &prefs, const QString &key, const QString &text,
                        const char *store);

} // namespace tallowmark
