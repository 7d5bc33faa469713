// The clean-up at start of what killed writes left in the preference store's folder.
#pragma once

#include <QStringList>

namespace platform {

class Preferences;

// Removes the ".tmp" siblings a write killed half-way left for keys under the prefix in force
// (never those of another prefix, which a running instance may be writing); the paths removed.
// Only for the holder of the installation's lock.
QStringList removeStaleTemporaries(const Preferences &prefs);

} // namespace platform
