// A change of the settings made on a screen.
#pragma once

#include <functional>

class QWidget;

namespace tallowmark {

class SettingsController;

// Makes the change; one that is refused (the settings are read-only) or not saved is said on the
// bar nearest to context, found before the change rebuilds the page that holds it. True when it
// was stored.
bool changeSettings(QWidget *context, const std::function<void(SettingsController &)> &change);

} // namespace tallowmark
