// A contact's presence on the network and how the screens show it. Colours are named by their
// palette role so this stays free of the widget kit.
#pragma once

#include <QString>

namespace tallowmark {

enum class Presence { unknown, checking, online, offline };

enum class PresenceTone { divider, warning, online, textSecondary };

struct PresenceStyle {
  PresenceTone tone;
  QString label;
};

PresenceStyle presenceStyle(Presence presence);

} // namespace tallowmark
