// What differs between the platforms the updater serves. The shipped profile is "linux"; the
// "macos" one runs the macOS paths in tests.
#pragma once

#include <QString>

namespace tessary {

struct PlatformProfile {
  // The platform the check selects and writes into reports and markers.
  QString platform;

  static PlatformProfile linuxProfile() { return {QStringLiteral("linux")}; }
  static PlatformProfile macosProfile() { return {QStringLiteral("macos")}; }
  bool isMacOS() const { return platform == QLatin1String("macos"); }
};

} // namespace tessary
