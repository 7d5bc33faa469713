// The application's glue to self-update: whether this installation can update at all, the one
// update controller, the daily check, the "Check for Updates…" menu item and the result of a
// user-started check.
#pragma once

#include "AppUpdateController.h"
#include "UpdateReport.h"

#include "core/ReleaseSignature.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tallowmark {

class NavigatorKey;
class Timer;

class AppUpdater {
public:
  AppUpdater() = delete;

  static constexpr int kDailyCheckSeconds = 86400;
  static constexpr const char *kExpectedPackageId = "com.corvelsystems.tallowmarkapp";

  // {key id: Base64 Ed25519 public key}; empty switches updating off.
  static tessary::ReleasePublicKeyTable trustedReleaseKeys();
  // "https://<feed host>/app-archive.json".
  static QString feedAddress();
  // A certificate authority the test feed's transport trusts besides the system's (test builds).
  static QString extraTrustedCaFile();
  // The resolved executable's parent's parent.
  static QString installDirectory();
  // "<install>/libexec/tallowmark/tessary-install-helper".
  static QString installHelperPath();

  // Keys, the helper, an install (share/tallowmark/install-info.json), and an install folder
  // and parent this user owns and may write. A build tree is never an install.
  static bool buildCanUpdate();
  static QCoro::Task<bool> isSupported();
  // The running build's version as the host reports it ("1.2.0+7"); none when it does not.
  static QCoro::Task<std::optional<QString>> runningVersionText();

  // Never fails; does nothing when updating is not possible.
  static QCoro::Task<void> start(bool autoCheck, NavigatorKey &navKey);
  // Also the handler of the host's menu item.
  static QCoro::Task<void> checkForUpdates();
  // The version another instance installed in the folder this one started from, while this one
  // runs on; none while it is the one this instance started with.
  static std::optional<QString> swappedVersion();
  // Tells it once, when the window gains focus.
  static QCoro::Task<void> tellOfSwap();
  // Ends the check under way, if any.
  static void cancelCheck();
  static std::shared_ptr<AppUpdateController> createController(bool skipInitialCheck);

  static std::shared_ptr<AppUpdateController> controller();
  static bool hasController() { return controller() != nullptr; }
  // Each tick of the daily timer.
  static QCoro::Task<void> backgroundCheck();
  static Timer *dailyTimer();

  // Shows a user-started check's message over the navigator's window (the screens install it;
  // nothing is shown without one or while the navigator is not mounted).
  using ReportPresenter = std::function<QCoro::Task<void>(NavigatorKey &, UpdateCheckMessage)>;
  static void setReportPresenter(ReportPresenter presenter);

  // Seams for tests.
  using ControllerFactory = std::function<std::shared_ptr<AppUpdateController>(bool skipInitialCheck)>;
  static void setControllerFactoryForTesting(ControllerFactory factory);
  static void setExecutablePathForTesting(const QString &path);
  static void setTrustedReleaseKeysForTesting(std::optional<tessary::ReleasePublicKeyTable> keys);
  // The autoCheck of the last start, for the start-up tests.
  static std::optional<bool> lastStartAutoCheckForTesting();
  static void resetForTesting();
};

} // namespace tallowmark
