/*
 * Maps each presence to its tone and label; unknown leaves the switch and shares the last return
 * with a value outside the enumeration.
 */
#include "Presence.h"

namespace tallowmark {

PresenceStyle presenceStyle(Presence presence) {
  switch (presence) {
  case Presence::checking:
    return {PresenceTone::warning, QStringLiteral("Checking…")};
  case Presence::online:
    return {PresenceTone::online, QStringLiteral("Online")};
  case Presence::offline:
    return {PresenceTone::textSecondary, QStringLiteral("Offline")};
  case Presence::unknown:
    break;
  }
  return {PresenceTone::divider, QStringLiteral("Not checked yet")};
}

} // namespace tallowmark
