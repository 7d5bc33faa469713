// The application's glue to self-update. Updating needs a non-empty table of trusted release
// keys and the install helper beside the program; this build has neither, so nothing starts.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tallowmark {

class NavigatorKey;

class AppUpdater {
public:
  AppUpdater() = delete;

  // The built-in trusted release keys (hex Ed25519 public keys).
  static QStringList trustedReleaseKeys();
  // Where the install helper would be: "Helpers/TessaryInstallHelper" beside the program.
  static QString installHelperPath();

  static QCoro::Task<bool> isSupported();
  // Never fails; does nothing when updating is not possible.
  static QCoro::Task<void> start(bool autoCheck, NavigatorKey &navKey);
  static QCoro::Task<void> checkForUpdates();
  // Whether the update controller has been created.
  static bool hasController() { return false; }

  // The autoCheck of the last start, for the start-up tests.
  static std::optional<bool> lastStartAutoCheckForTesting();
  static void resetForTesting();
};

} // namespace tallowmark
