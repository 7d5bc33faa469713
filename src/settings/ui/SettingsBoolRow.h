// A switch row bound to one boolean setting.
#pragma once

#include "ui/widgets/SettingsRows.h"

namespace tallowmark {

class SettingsController;

// Toggling stores the new value and nothing else; a refused change puts the switch back and
// says why on the bar.
SwitchRow *boolRow(const QString &name, IconKind icon, const QString &title, const QString &subtitle,
                   bool SettingsController::*field);

} // namespace tallowmark
