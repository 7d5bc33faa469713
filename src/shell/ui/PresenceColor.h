// The palette colour of a presence tone, for the screens that show presence.
#pragma once

#include "peers/Presence.h"
#include "ui/Palette.h"

namespace tallowmark {

inline QColor presenceColor(PresenceTone tone) {
  switch (tone) {
  case PresenceTone::warning:
    return TmColors::warning();
  case PresenceTone::online:
    return TmColors::online();
  case PresenceTone::textSecondary:
    return TmColors::textSecondary();
  case PresenceTone::divider:
    break;
  }
  return TmColors::divider();
}

inline QColor presenceColor(Presence presence) {
  return presenceColor(presenceStyle(presence).tone);
}

} // namespace tallowmark
