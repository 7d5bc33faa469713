// What the application's updater glue and the update dialogs see of the update controller:
// its state as plain values, its skip flag, the selected release and the operations the
// dialogs start. The self-update controller sits behind it, and tests script it.
#pragma once

#include "core/Instant.h"
#include "core/UpdateDiagnostics.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tallowmark {

enum class UpdateStateKind {
  idle,
  checking,
  available,
  blockedBySupportPolicy,
  freshInstallRequired,
  downloading,
  readyToInstall,
  installing,
  failed,
};

struct UpdateSupportPolicyView {
  QString minimumSupportedVersion;
  tessary::Instant enforcedAfter;
};

struct UpdateViewState {
  UpdateStateKind kind = UpdateStateKind::idle;
  // The state's own flag (available, ready to install, fresh install).
  bool mandatory = false;
  // Available: present while the running version is below a policy not yet enforced.
  std::optional<UpdateSupportPolicyView> supportPolicy;
  // Fresh install: the feed's message, when it has one, and the download page's address.
  std::optional<QString> freshInstallMessage;
  QString freshInstallUrl;
  std::int64_t receivedBytes = 0;
  std::int64_t totalBytes = 0;
  // Failed: the failure, whether it asks for the helper's approval, and its report.
  std::exception_ptr error;
  bool approvalRequired = false;
  std::shared_ptr<const tessary::UpdateProblemReport> report;

  // A blocked version counts as mandatory; states without a flag count as optional.
  bool isMandatory() const {
    switch (kind) {
    case UpdateStateKind::available:
    case UpdateStateKind::readyToInstall:
    case UpdateStateKind::freshInstallRequired:
      return mandatory;
    case UpdateStateKind::blockedBySupportPolicy:
      return true;
    default:
      return false;
    }
  }
};

struct UpdateReleaseView {
  QString appName;
  QString version;
  std::int64_t length = 0;
};

enum class ManualUpdateCheckKind {
  upToDate,
  available,
  blockedBySupportPolicy,
  freshInstallRequired,
  failed,
  cancelled
};

struct ManualUpdateCheckOutcome {
  ManualUpdateCheckKind kind = ManualUpdateCheckKind::upToDate;
  std::exception_ptr error;
};

// An install that the start-up recovery found failed or rolled back, told to the user once.
struct UpdateRecoveryNotice {
  // The release that was being installed, when the marker named it.
  std::optional<QString> updateVersion;
  std::shared_ptr<const tessary::UpdateProblemReport> report;
  // How the install ended, in the native side's words; empty when it gave none.
  QString reason = {};
};

class AppUpdateController : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  // Present from the end of a failed start-up recovery until acknowledged.
  virtual std::optional<UpdateRecoveryNotice> recoveryNotice() const { return std::nullopt; }
  virtual void acknowledgeRecoveryNotice() {}
  // A user-started check while a release is being downloaded or waits to install asks for the
  // update dialog back.
  void requestDialog() { emit dialogRequested(); }

  virtual UpdateViewState state() const = 0;
  virtual bool skipUpdate() const = 0;
  virtual std::optional<UpdateReleaseView> releaseDescriptor() const = 0;

  // The check; its failure reaches the caller.
  virtual QCoro::Task<void> checkVersion() = 0;
  // A named instance's start: settles an install another start of this program completed.
  virtual QCoro::Task<void> recoverCompletedInstall() { co_return; }
  // Ends a check under way; the state before it comes back.
  virtual void cancelCheck() {}
  // The user-started check; never fails.
  virtual QCoro::Task<ManualUpdateCheckOutcome> checkForUpdates() = 0;
  virtual QCoro::Task<void> downloadUpdate() = 0;
  // Ends a running download and shows the offer again.
  virtual void cancelDownload() = 0;
  virtual QCoro::Task<void> makeSkipUpdate() = 0;
  virtual QCoro::Task<void> openFreshInstallDownload() = 0;
  virtual QCoro::Task<void> restartApp() = 0;
  virtual QCoro::Task<void> retryInstallAfterMacOSHelperApproval() = 0;
  virtual QCoro::Task<void> openMacOSBackgroundItemsSettings() = 0;

signals:
  // After every state change, synchronously.
  void changed();
  void dialogRequested();
};

} // namespace tallowmark
