// A scripted update controller: the state is set by the test, operations are counted and
// answer as the test says.
#pragma once

#include "update/AppUpdateController.h"

#include <QStringList>

#include <exception>

namespace testsupport {

// Answers the controller interface from plain fields that a test sets, and notes each operation by
// name in calls, in the order they came. Operations do not move current: a test plays the next
// state itself with setState, which notifies, or by writing current, which stays silent. A
// scripted failure is thrown after the call is noted, so failed calls count too.
class FakeUpdateController : public tallowmark::AppUpdateController {
public:
  tallowmark::UpdateViewState current;
  bool skip = false;
  // 1572864 bytes are 1.5 times 1048576, which the dialog's texts show as 1.50 MB.
  std::optional<tallowmark::UpdateReleaseView> release =
      tallowmark::UpdateReleaseView{QStringLiteral("Tallowmark"), QStringLiteral("0.2.0"), 1572864};
  tallowmark::ManualUpdateCheckOutcome manualOutcome;
  // Null means success. It concerns checkVersion; checkForUpdates reports a failure inside
  // manualOutcome.
  std::exception_ptr checkFailure;
  std::optional<tallowmark::UpdateRecoveryNotice> notice;
  QStringList calls;
  // Thrown by openFreshInstallDownload when set.
  std::exception_ptr openFailure;

  // The state is stored before the signal, because listeners read state() while they handle it.
  void setState(tallowmark::UpdateViewState s) {
    current = std::move(s);
    emit changed();
  }

  tallowmark::UpdateViewState state() const override { return current; }
  bool skipUpdate() const override { return skip; }
  std::optional<tallowmark::UpdateReleaseView> releaseDescriptor() const override { return release; }

  QCoro::Task<void> checkVersion() override {
    calls << QStringLiteral("checkVersion");
    if (checkFailure)
      std::rethrow_exception(checkFailure);
    co_return;
  }
  QCoro::Task<tallowmark::ManualUpdateCheckOutcome> checkForUpdates() override {
    calls << QStringLiteral("checkForUpdates");
    co_return manualOutcome;
  }
  QCoro::Task<void> downloadUpdate() override { co_return record("downloadUpdate"); }
  void cancelDownload() override { record("cancelDownload"); }
  void cancelCheck() override { record("cancelCheck"); }
  // skip is set before changed goes out, so a listener already sees the release as skipped.
  QCoro::Task<void> makeSkipUpdate() override {
    skip = true;
    record("makeSkipUpdate");
    emit changed();
    co_return;
  }
  QCoro::Task<void> openFreshInstallDownload() override {
    record("openFreshInstallDownload");
    if (openFailure)
      std::rethrow_exception(openFailure);
    co_return;
  }
  QCoro::Task<void> restartApp() override { co_return record("restartApp"); }
  QCoro::Task<void> retryInstallAfterMacOSHelperApproval() override {
    co_return record("retryInstallAfterMacOSHelperApproval");
  }
  QCoro::Task<void> openMacOSBackgroundItemsSettings() override {
    co_return record("openMacOSBackgroundItemsSettings");
  }

  std::optional<tallowmark::UpdateRecoveryNotice> recoveryNotice() const override { return notice; }
  // Clears the notice before it notifies, so a listener finds none left.
  void acknowledgeRecoveryNotice() override {
    record("acknowledgeRecoveryNotice");
    notice.reset();
    emit changed();
  }

private:
  void record(const char *name) { calls << QString::fromLatin1(name); }
};

} // namespace testsupport
