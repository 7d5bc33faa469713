// The one object through which the application drives its self-update: the feed check and the
// selection it keeps, the download and the hand-off to the native installer, the recovery of an
// interrupted install after the relaunch, and a problem report for every failure.
#pragma once

#include "InstallLock.h"
#include "TessaryPlatform.h"
#include "UpdateRecovery.h"
#include "UpdateState.h"

#include "core/AcceptedReleaseStore.h"
#include "core/ProcessRunner.h"
#include "core/ReleaseSignature.h"
#include "core/StageProvenance.h"
#include "core/UpdateClient.h"
#include "core/UpdateDiagnostics.h"
#include "core/UpdateStaging.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// What the controller needs from the application besides the constructor's arguments.
struct TessaryControllerOptions {
  // Carries the feed, the descriptor and the artifact. Required.
  UpdateTransport *transport = nullptr;
  // The highest release seen in a verified feed; a store of this controller's own when null.
  AcceptedReleaseStore *acceptedReleases = nullptr;
  UpdateClientOptions clientOptions;
  // The native side; TessaryPlatform::instance() when null.
  TessaryPlatform *platform = nullptr;
  // The current time; the system clock when empty.
  std::function<Instant()> clock;
  // "<app data>/tessary/install.lock": held while a marker is written and dispatched and while a
  // recovery runs, so two processes never share one marker. Empty: only this process excludes.
  QString installLockPath;
  // Opens a web page; defaultExternalUrlLauncher when empty.
  std::function<QCoro::Task<void>(QString url)> externalUrlLauncher;
  // Runs "/usr/bin/xdg-open" for the default launcher; a runner of the controller's own when null.
  ProcessRunner *processRunner = nullptr;
};

// The hand-off's proof that the marker in the store is exactly the one written.
struct PersistedInstallTransaction {
  UpdateInstallRecoveryMarker marker;
};

class TessaryController : public QObject {
  Q_OBJECT
public:
  // Throws ArgumentError "expectedPackageId" "must not be blank", the key table's format errors
  // and ArgumentError "transport" when no transport is given.
  TessaryController(std::optional<QString> appArchiveUrl, QString expectedPackageId,
                    UpdateRecoveryStore &recoveryStore, const ReleasePublicKeyTable &trustedReleaseKeys,
                    bool skipInitialCheck, TessaryControllerOptions options = {}, QObject *parent = nullptr);
  ~TessaryController() override;

  // Stores the address; unless skipInitialCheck, starts the recovery and then a quiet check.
  void init(std::optional<QString> appArchiveUrl);

  // The feed check; its failure reaches the caller.
  QCoro::Task<void> checkVersion();
  // Never fails.
  QCoro::Task<ManualUpdateCheckResult> checkForUpdates();
  // Ends a check under way; the state before it is shown again and the check fails with
  // DownloadCancelledError (the user-started one answers ManualUpdateCheckCancelled).
  void cancelCheck();
  // Skips the offered release for the rest of this process; takes effect at the next check.
  void makeSkipUpdate();

  QCoro::Task<void> downloadUpdate();
  // Ends a running download: its stage goes and the offer shows again.
  void cancelDownload();
  QCoro::Task<void> restartApp();
  QCoro::Task<void> retryInstallAfterMacOSHelperApproval();
  QCoro::Task<void> openFreshInstallDownload();
  QCoro::Task<void> openMacOSBackgroundItemsSettings();
  // Never fails; every problem ends in a state and a diagnostics line.
  // For an instance that runs no recovery at start: settles a marker whose install the native
  // side reports completed, as the start-up recovery would; any other marker is left alone.
  QCoro::Task<void> recoverCompletedInstall();
  QCoro::Task<void> recoverPendingInstall();

  QCoro::Task<void> dispatchVerifiedInstall(PersistedInstallTransaction transaction,
                                            std::shared_ptr<UpdateClient> client,
                                            std::shared_ptr<UpdateStageResult> stage);
  QCoro::Task<VerifiedNativeInstallRequest>
  verifiedNativeInstallRequestFromStage(PersistedInstallTransaction transaction,
                                        std::shared_ptr<UpdateClient> client,
                                        std::shared_ptr<UpdateStageResult> stage);
  static PersistedInstallTransaction
  persistedInstallTransactionFromExactReadback(const std::optional<UpdateInstallRecoveryMarker> &readBack,
                                               const UpdateInstallRecoveryMarker &written);
  static bool isNativeRefusal(const std::exception_ptr &failure);
  static bool isMacOSPrivilegedHelperApprovalRequiredError(const std::exception_ptr &failure);

  UpdateProblemReport buildProblemReport(std::exception_ptr failure,
                                         const std::optional<QString> &stagingPath = std::nullopt,
                                         const std::optional<QString> &updateVersion = std::nullopt) const;
  UpdateProblemReport reportFromStateOrBuild(std::exception_ptr failure) const;

  const UpdateState &state() const { return m_state; }
  bool skipUpdate() const { return m_skipUpdate; }
  const std::optional<ReleaseDescriptor> &releaseDescriptor() const { return m_releaseDescriptor; }
  const std::optional<ReleaseFreshInstall> &freshInstall() const { return m_freshInstall; }
  const std::optional<QString> &appArchiveUrl() const { return m_appArchiveUrl; }
  const QString &channel() const { return m_channel; }
  const QString &expectedPackageId() const { return m_expectedPackageId; }
  const std::optional<QString> &stagingPath() const { return m_stagingPath; }
  const std::optional<QString> &currentVersionText() const { return m_currentVersionText; }
  const std::optional<QString> &skippedVersion() const { return m_skippedVersion; }
  bool installAttemptHeld() const { return m_installAttemptHeld; }
  const std::optional<QString> &approvalRetryTransactionId() const { return m_approvalRetryTransactionId; }
  UpdateDiagnosticsRecorder &diagnostics() { return m_diagnostics; }
  const UpdateDiagnosticsRecorder &diagnostics() const { return m_diagnostics; }
  // True from init until the start-up recovery and quiet check have ended.
  bool startupRunning() const { return m_startupRunning; }
  // The failed state a start-up recovery ended in, kept past the quiet check that follows so
  // the user is told once; cleared by acknowledgeRecoveryFailure.
  const std::optional<UpdateFailed> &recoveryFailure() const { return m_recoveryFailure; }
  void acknowledgeRecoveryFailure();

  // The running version as reports and the marker write it: "1.2.0+7", else the raw version,
  // the version name or the build number.
  static std::optional<QString> formatVersionInfo(const DesktopVersionInfo &info);

signals:
  // After every change of state, synchronously.
  void changed();
  void startupFinished();

private:
  // Lets the tests stand in for a check whose descriptor lost its signature on the way.
  friend struct TessaryControllerTestAccess;

  struct CheckOptions {
    bool duringApprovalRetry = false;
  };

  QCoro::Task<void> recoverThenCheckVersionQuietly();
  QCoro::Task<void> checkVersionQuietly();
  QCoro::Task<void> runCheck(CheckOptions options);
  QCoro::Task<void> runDownload(CheckOptions options);
  QCoro::Task<void> runRestartApp();
  QCoro::Task<PersistedInstallTransaction>
  writePendingRecoveryMarker(QString stagingPath, QString transactionId, ReleaseDescriptor descriptor);
  QCoro::Task<void> clearUnclaimedCandidate(UpdateInstallRecoveryMarker written);
  QCoro::Task<void> clearMarkerOfFailedDispatch(UpdateInstallRecoveryMarker written);
  // Whether a marker was found (and settled or kept).
  QCoro::Task<bool> runRecovery();
  QCoro::Task<void> removeEndedInstallTransactions();
  QCoro::Task<bool> cleanupRecoveredOwnedStage(UpdateInstallRecoveryMarker marker,
                                               bool consumedByInstall = false);
  QCoro::Task<void> clearPendingRecoveryMarker();
  void failRecoveredInstall(const UpdateInstallRecoveryMarker &marker, const QString &message,
                            const std::optional<QString> &appVersion, std::exception_ptr cause = nullptr,
                            const QString &reason = {});
  static bool matchesRecoveredTarget(const DesktopVersionInfo &running,
                                     const UpdateInstallRecoveryMarker &marker);
  QCoro::Task<void> clearRetryReceipt(UpdateInstallRecoveryMarker expected);

  void beginInstallAttempt();
  void endInstallAttempt();
  void validateNativeInstallTrust() const;
  static QString createInstallTransactionId();
  bool isSkipped(const ReleaseDescriptor &descriptor) const;
  void clearSelection();
  void setState(UpdateState state);
  void fail(std::exception_ptr failure, UpdateDiagnosticStage stage, const QString &message,
            const std::optional<QString> &stagingPath, const std::optional<QString> &updateVersion);
  Instant now() const;
  TessaryPlatform &platform() const;
  QCoro::Task<void> launchExternalUrl(QString url);

  std::optional<QString> m_appArchiveUrl;
  QString m_channel = kUpdateChannel;
  QString m_expectedPackageId;
  UpdateRecoveryStore &m_recoveryStore;
  UpdateDiagnosticsRecorder m_diagnostics;
  ReleasePublicKeyTable m_trustedReleaseKeys;
  bool m_skipInitialCheck = false;
  bool m_skipUpdate = false;
  std::optional<QString> m_skippedVersion;
  UpdateState m_state = UpdateIdle{};

  // The selection.
  std::optional<ReleaseDescriptor> m_releaseDescriptor;
  std::optional<ReleaseFreshInstall> m_freshInstall;
  std::shared_ptr<UpdateClient> m_updateClient;
  std::shared_ptr<UpdateCheckResult> m_checkResult;
  std::shared_ptr<DownloadCancellation> m_downloadCancellation;
  std::shared_ptr<UpdateStageResult> m_stageResult;
  std::optional<QString> m_stagingPath;
  std::shared_ptr<DownloadCancellation> m_checkCancellation;
  std::optional<StagedUpdateProvenance> m_stageProvenance;
  std::optional<QString> m_stageProvenanceSha256;

  std::optional<QString> m_currentVersionText;
  bool m_installAttemptHeld = false;
  std::optional<QString> m_approvalRetryTransactionId;

  TessaryControllerOptions m_options;
  std::unique_ptr<AcceptedReleaseStore> m_ownAcceptedReleases;
  std::unique_ptr<ProcessRunner> m_ownProcessRunner;
  std::optional<QCoro::Task<void>> m_startup;
  bool m_startupRunning = false;
  std::optional<UpdateFailed> m_recoveryFailure;
};

// Opens an http(s) address with "/usr/bin/xdg-open"; throws ArgumentError "url" for any other
// scheme and ProcessError for a non-zero exit status.
QCoro::Task<void> defaultExternalUrlLauncher(QString url, ProcessRunner &runner);

} // namespace tessary
