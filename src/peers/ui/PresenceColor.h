// The palette colour of a presence tone, for the screens that show presence.
#pragma once

#include "peers/Presence.h"
#include "ui/Palette.h"
#include "ui/Style.h"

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

// The text tone of a presence label (a divider-coloured presence reads as secondary text).
inline Tone presenceTextTone(PresenceTone tone) {
  switch (tone) {
  case PresenceTone::warning:
    return Tone::warning;
  case PresenceTone::online:
    return Tone::online;
  case PresenceTone::textSecondary:
  case PresenceTone::divider:
    break;
  }
  return Tone::secondary;
}

inline QColor presenceColor(Presence presence) {
  return presenceColor(presenceStyle(presence).tone);
}

} // namespace tallowmark
