// What the update controller shows: one state value at a time, and the outcome of a check the
// user started. Both are closed families; listeners tell the members apart with std::get_if.
#pragma once

#include "core/ReleaseDescriptor.h"
#include "core/ReleaseIndex.h"
#include "core/UpdateDiagnostics.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <variant>

namespace tessary {

struct UpdateIdle {};
struct UpdateChecking {};

struct UpdateAvailable {
  ReleaseDescriptor descriptor;
  bool mandatory = false;
  // Present only while the running version is below the minimum and the policy is not enforced.
  std::optional<ReleaseSupportPolicy> supportPolicy;
};

struct UpdateBlockedBySupportPolicy {
  ReleaseDescriptor descriptor;
  ReleaseSupportPolicy supportPolicy;
};

struct UpdateFreshInstallRequired {
  ReleaseDescriptor descriptor;
  ReleaseFreshInstall freshInstall;
  bool mandatory = false;
};

struct UpdateDownloading {
  std::int64_t receivedBytes = 0;
  std::int64_t totalBytes = 0;
};

struct UpdateReadyToInstall {
  bool mandatory = false;
};

struct UpdateInstalling {
  std::optional<UpdateCleanupReport> cleanupReport;
};

struct UpdateFailed {
  std::exception_ptr error;
  UpdateProblemReport report;
  // For a recovered install: how the native side's journal says it ended, for the notice.
  QString reason = {};
};

using UpdateState = std::variant<UpdateIdle, UpdateChecking, UpdateAvailable, UpdateBlockedBySupportPolicy,
                                 UpdateFreshInstallRequired, UpdateDownloading, UpdateReadyToInstall,
                                 UpdateInstalling, UpdateFailed>;

struct ManualUpdateCheckUpToDate {};
struct ManualUpdateCheckAvailable {};
struct ManualUpdateCheckBlockedBySupportPolicy {};
struct ManualUpdateCheckFreshInstallRequired {};
struct ManualUpdateCheckCancelled {};
struct ManualUpdateCheckFailed {
  std::exception_ptr error;
};

using ManualUpdateCheckResult =
    std::variant<ManualUpdateCheckUpToDate, ManualUpdateCheckAvailable,
                 ManualUpdateCheckBlockedBySupportPolicy, ManualUpdateCheckFreshInstallRequired,
                 ManualUpdateCheckFailed, ManualUpdateCheckCancelled>;

// The message of a failure as the dialogs show it (the typed error's own text).
QString failureMessage(const std::exception_ptr &failure);

// An address as diagnostics lines show it: without user name or password, which redaction
// would only catch by guesswork.
QString addressForDiagnostics(const QString &url);

} // namespace tessary
