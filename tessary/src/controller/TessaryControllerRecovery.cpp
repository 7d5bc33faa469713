// Settling an install after the relaunch: what the native side says of the transaction, whether
// the running version is the one the marker expects, and the marker and stage clean-up.
#include "TessaryController.h"

#include "core/Errors.h"
#include "core/OwnedStaging.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace tessary {

namespace {

using State = NativeInstallTransactionState;
using Code = NativeInstallTransactionResultCode;

// Both fields have to match. A prepared transaction with, say, endpointUnavailable is not pending,
// so it ends the retry loop in runRecovery and is reported as a failure.
bool isPending(const NativeInstallTransactionStatus &status) {
  return status.state == State::prepared && status.resultCode == Code::recoveryRequired;
}

// The install itself finished; a failed relaunch only means the user started this process.
bool isCompleted(const NativeInstallTransactionStatus &status) {
  // A completed state with some other code, such as accepted, does not count. runRecovery then
  // takes the failure branch and keeps the marker, because isEndedTransaction does not list
  // completed either.
  return status.state == State::completed &&
         (status.resultCode == Code::succeeded || status.resultCode == Code::relaunchFailure);
}

// An authenticated answer that no transaction runs any more: the stage may go and the marker
// with it, or it would refuse every later install.
bool isEndedTransaction(const NativeInstallTransactionStatus &status) {
  // Both digests must be 64 lowercase hex digits. fromReply turns a missing or non-string digest
  // into an empty string, which fails here, so such a status leaves stage and marker in place.
  static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
  if (!hex64.match(status.responseDigestSha256).hasMatch() ||
      !hex64.match(status.helperEndpointIdentitySha256).hasMatch())
    return false;
  // A rejected result ends the transaction whatever its state. Otherwise the state decides:
  // prepared, commitAccepted, completed and manualActionRequired are not in the list, so their
  // marker stays.
  return status.resultCode == Code::rejected || status.state == State::cancelled ||
         status.state == State::expired || status.state == State::rolledBack ||
         status.state == State::unknown;
}

// lstat looks at the entry itself, so a symlink whose target is gone still counts as present and
// goes on to the clean-up. When lstat fails for whatever reason, the path counts as absent.
bool existsNoFollow(const QString &path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

} // namespace

// The lock object lives in this coroutine's frame, so it is held across both awaits below.
// removeEndedInstallTransactions takes no lock itself and depends on being called from here.
QCoro::Task<void> TessaryController::recoverPendingInstall() {
  // Another process may be between its marker write and its dispatch; its marker is not ours
  // to settle.
  std::optional<InstallFileLock> fileLock;
  std::exception_ptr lockError;
  try {
    fileLock.emplace(m_options.installLockPath);
  } catch (...) {
    lockError = std::current_exception();
  }
  // Nothing has been read or changed yet, so the marker stays as it is and a later recovery can
  // still settle it.
  if (lockError) {
    m_diagnostics.record(UpdateDiagnosticLevel::warning,
                         QStringLiteral("Recovery postponed: install lock unavailable."),
                         UpdateDiagnosticStage::install, lockError);
    // No new state is set on this path, so the new diagnostics entry is announced here.
    emit changed();
    co_return;
  }
  // False means that there was no marker or that it could not be read. In the second case the
  // transaction to keep would be unknown, so nothing is removed.
  if (co_await runRecovery())
    co_await removeEndedInstallTransactions();
}

// Still under the install lock: no other process is between its marker write and its dispatch,
// so whatever the marker does not name has ended.
QCoro::Task<void> TessaryController::removeEndedInstallTransactions() {
  std::exception_ptr error;
  try {
    const QString channel = m_channel;
    // The marker is read again because runRecovery may have cleared it. If it is still there, its
    // transaction is kept; if it is gone, keep stays empty. A failed read skips the removal
    // altogether, so a transaction that is still named cannot be lost.
    const std::optional<UpdateInstallRecoveryMarker> marker =
        co_await m_recoveryStore.readPendingInstall(channel);
    std::optional<QString> keep;
    if (marker && marker->transactionId && !marker->transactionId->isEmpty())
      keep = marker->transactionId;
    co_await platform().removeEndedInstallTransactions(keep);
  } catch (...) {
    error = std::current_exception();
  }
  // A failure here is only logged: the state that runRecovery set still stands.
  if (error)
    m_diagnostics.record(UpdateDiagnosticLevel::warning,
                         QStringLiteral("Ended install transactions could not be removed."),
                         UpdateDiagnosticStage::cleanup, error);
}

// A first look without the install lock. It goes on only when the native side reports the marker's
// own transaction as completed; a missing marker, an empty id, no native recovery or an exception
// ends it with nothing changed.
QCoro::Task<void> TessaryController::recoverCompletedInstall() {
  std::optional<UpdateInstallRecoveryMarker> marker;
  NativeInstallTransactionStatus status;
  try {
    marker = co_await m_recoveryStore.readPendingInstall(m_channel);
    const std::optional<QueryAndRecoverNativeInstallRecovery> recovery = platform().nativeInstallRecovery();
    if (!marker || !marker->transactionId || marker->transactionId->isEmpty() || !recovery)
      co_return;
    status = co_await recovery->queryInstallTransaction(*marker->transactionId);
  } catch (...) {
    co_return; // the default instance's recovery reads it again
  }
  // Only a finished install: one still running or in doubt stays for the default instance.
  if (status.transactionId != *marker->transactionId ||
      status.state != NativeInstallTransactionState::completed)
    co_return;
  // This takes the lock and reads marker and status anew, so the values above only decide whether
  // to go on. The result code was not looked at; isCompleted judges it in runRecovery.
  co_await recoverPendingInstall();
}

// Settles the marker in two steps: first the native transaction, if the marker names one, then the
// running version against the marker's target. True means that a marker was found and dealt with,
// even if the outcome is a failed or still running install.
QCoro::Task<bool> TessaryController::runRecovery() {
  const QString channel = m_channel;
  std::optional<UpdateInstallRecoveryMarker> read;
  std::exception_ptr readError;
  try {
    read = co_await m_recoveryStore.readPendingInstall(channel);
  } catch (...) {
    readError = std::current_exception();
  }
  if (readError) {
    m_diagnostics.record(UpdateDiagnosticLevel::warning, QStringLiteral("Recovery marker read failed."),
                         UpdateDiagnosticStage::install, readError);
    emit changed();
    co_return false;
  }
  if (!read)
    co_return false;
  const UpdateInstallRecoveryMarker marker = *read;

  // Cleared only once a marker is in hand, so a start without a pending install keeps its earlier
  // entries.
  m_diagnostics.clear();
  m_diagnostics.record(UpdateDiagnosticLevel::warning,
                       QStringLiteral("Pending install marker found for %1.")
                           .arg(marker.updateVersion.value_or(QStringLiteral("unknown update"))),
                       UpdateDiagnosticStage::install);
  m_diagnostics.record(UpdateDiagnosticLevel::info, QStringLiteral("Recovery started for pending install."),
                       UpdateDiagnosticStage::install);

  // A marker without a transaction id skips the native query and is judged by the running version
  // alone.
  const bool hasTransaction = marker.transactionId && !marker.transactionId->isEmpty();
  if (hasTransaction) {
    const QString transactionId = *marker.transactionId;
    NativeInstallTransactionStatus status;
    std::exception_ptr error;
    try {
      // A platform without native recovery throws into the same handler as a failed call, so both
      // end as "could not verify" with the marker kept.
      const std::optional<QueryAndRecoverNativeInstallRecovery> recovery = platform().nativeInstallRecovery();
      if (!recovery)
        throw StateError(QStringLiteral("This platform must expose query/recover native recovery."));
      const QueryAndRecoverNativeInstallRecovery::Call query = recovery->queryInstallTransaction;
      const QueryAndRecoverNativeInstallRecovery::Call recover = recovery->recoverPendingInstallTransaction;
      status = co_await query(transactionId);
      // Other answers are taken as final and recover is not called for them.
      if (status.resultCode == Code::recoveryRequired || status.state == State::prepared ||
          status.state == State::commitAccepted) {
        // Recover runs at least once and at most six times, repeating only while the answer is
        // still pending. If the first call returns prepared with recoveryRequired and the second
        // returns completed, the loop stops with calls at 2. An answer of commitAccepted also
        // stops it and then falls into the "not completed" branch.
        int calls = 0;
        do {
          status = co_await recover(transactionId);
          ++calls;
        } while (calls < 6 && isPending(status));
      }
    } catch (...) {
      error = std::current_exception();
    }
    // The fate of the transaction is unknown, so stage and marker both stay for another attempt.
    if (error) {
      failRecoveredInstall(marker, QStringLiteral("Could not verify native install transaction status."),
                           marker.appVersion, error);
      co_return true;
    }
    // Still pending after the sixth call: this is shown as an install in progress, not a failure,
    // and the marker stays so that the next recovery asks again.
    if (isPending(status)) {
      setState(UpdateInstalling{});
      co_return true;
    }
    if (!isCompleted(status)) {
      // The order matters: the marker holds the only path to the stage used here, so it is cleared
      // only after the clean-up returned true. A transaction that has not ended keeps both.
      if (isEndedTransaction(status) && co_await cleanupRecoveredOwnedStage(marker))
        co_await clearPendingRecoveryMarker();
      // The journal's state and words say why, in the report and the notice.
      const QString ended = QStringLiteral("Install journal state: %1.").arg(nativeStateName(status.state));
      const QString detail = status.detail.trimmed();
      m_diagnostics.record(UpdateDiagnosticLevel::warning,
                           detail.isEmpty() ? ended : ended + QLatin1Char(' ') + detail,
                           UpdateDiagnosticStage::install);
      // The message carries state and detail together, while the last argument passes the detail
      // alone as the reason. With an empty detail, the message ends after the state name and the
      // reason is empty.
      failRecoveredInstall(marker,
                           QStringLiteral("Native helper did not confirm a completed install. ") + ended +
                               (detail.isEmpty() ? QString() : QLatin1Char(' ') + detail),
                           marker.appVersion, {}, detail);
      co_return true;
    }
  }

  std::optional<DesktopVersionInfo> running;
  std::exception_ptr versionError;
  try {
    running = co_await platform().currentVersionInfo();
  } catch (...) {
    versionError = std::current_exception();
  }
  // Without the running version neither success nor failure can be shown, so stage and marker are
  // left alone.
  if (versionError || !running) {
    failRecoveredInstall(marker, QStringLiteral("Could not verify completed install after relaunch."),
                         marker.appVersion, versionError);
    co_return true;
  }
  m_currentVersionText = formatVersionInfo(*running);
  if (!m_currentVersionText)
    m_currentVersionText = marker.appVersion;

  // The target is already running, so a stage that cannot be deleted only earns a warning and the
  // marker is cleared anyway. In the mismatch case further down, a failed clean-up keeps the
  // marker.
  if (matchesRecoveredTarget(*running, marker)) {
    if (!co_await cleanupRecoveredOwnedStage(marker, true))
      m_diagnostics.record(UpdateDiagnosticLevel::warning,
                           QStringLiteral("Completed install left its stage behind; marker cleared."),
                           UpdateDiagnosticStage::cleanup);
    co_await clearPendingRecoveryMarker();
    setState(UpdateIdle{});
    co_return true;
  }
  // The native side has no transaction running for this marker any more (it reported the
  // install finished, or there never was one), so keeping the marker would only block updating.
  if (co_await cleanupRecoveredOwnedStage(marker, true))
    co_await clearPendingRecoveryMarker();
  // Reports the version found running, not the one stored in the marker.
  failRecoveredInstall(marker, QStringLiteral("Pending install did not complete after relaunch."),
                       m_currentVersionText);
  co_return true;
}

// Compares only what the marker states. With version 1.4.0 and build 12 in the marker, a running
// 1.4.0 build 11 gives versionHolds true and buildHolds false, so no match. With no build in the
// marker, the version alone would be enough.
bool TessaryController::matchesRecoveredTarget(const DesktopVersionInfo &running,
                                               const UpdateInstallRecoveryMarker &marker) {
  const bool versionApplies = marker.updateVersion && !marker.updateVersion->isEmpty();
  const bool versionHolds = versionApplies && (marker.updateVersion == running.versionName ||
                                               marker.updateVersion == running.rawVersion);
  const bool buildApplies = marker.updateBuildNumber.has_value();
  const bool buildHolds = buildApplies && marker.updateBuildNumber == running.buildNumber;
  if (versionApplies && buildApplies)
    return versionHolds && buildHolds;
  if (versionApplies)
    return versionHolds;
  if (buildApplies)
    return buildHolds;
  // A marker with neither version nor build can't prove anything, so it never counts as completed.
  return false;
}

// Two errors are in play: the diagnostics entry gets the underlying cause when there is one, while
// the report and the failed state carry a StateError with the message.
void TessaryController::failRecoveredInstall(const UpdateInstallRecoveryMarker &marker,
                                             const QString &message, const std::optional<QString> &appVersion,
                                             std::exception_ptr cause, const QString &reason) {
  const std::exception_ptr stateError = std::make_exception_ptr(StateError(message));
  // Recorded before buildReport, which draws on the same diagnostics.
  m_diagnostics.record(UpdateDiagnosticLevel::error, message, UpdateDiagnosticStage::install,
                       cause ? cause : stateError);
  UpdateProblemReport report = m_diagnostics.buildReport(
      appVersion ? appVersion : marker.appVersion, stateError, marker.stagingPath, marker.updateVersion);
  setState(UpdateFailed{stateError, std::move(report), reason});
}

// Returns false only when the deletion threw. Having nothing to delete counts as success, so
// callers may then clear the marker. The marker is taken by value and so outlives the suspension.
QCoro::Task<bool> TessaryController::cleanupRecoveredOwnedStage(UpdateInstallRecoveryMarker marker,
                                                                bool consumedByInstall) {
  if (!marker.stagingPath || marker.stagingPath->isEmpty())
    co_return true;
  // The stored path may be the stage itself or an entry directly inside it. Writing P for the
  // prefix, /tmp/Pab12/app becomes the folder /tmp/Pab12, with nonce ab12 and parent /tmp.
  QString folder = QDir::cleanPath(*marker.stagingPath);
  if (!QFileInfo(folder).fileName().startsWith(kStagePrefix))
    folder = QFileInfo(folder).path();
  const QString name = QFileInfo(folder).fileName();
  // If the parent lacks the prefix too, the path is not recognised as a stage and nothing is
  // deleted.
  if (!name.startsWith(kStagePrefix) || !existsNoFollow(folder))
    co_return true;
  const QString nonce = name.mid(kStagePrefix.size());
  const QString parent = QFileInfo(folder).path();
  std::exception_ptr error;
  try {
    co_await deleteOwnedStagingDirectory(nonce, parent, folder, consumedByInstall);
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    m_diagnostics.record(UpdateDiagnosticLevel::warning,
                         QStringLiteral("Recovered install stage cleanup failed."),
                         UpdateDiagnosticStage::install, error);
    co_return false;
  }
  [[maybe_unused]] const UpdateCleanupReport report;
  m_diagnostics.record(UpdateDiagnosticLevel::info,
                       QStringLiteral("Recovered install stage cleanup succeeded."),
                       UpdateDiagnosticStage::cleanup);
  co_return true;
}

// A failed clear is logged and not passed on, so callers still set their final state. The marker
// may then be found again by the next recovery.
QCoro::Task<void> TessaryController::clearPendingRecoveryMarker() {
  const QString channel = m_channel;
  std::exception_ptr error;
  try {
    co_await m_recoveryStore.clearPendingInstall(channel);
  } catch (...) {
    error = std::current_exception();
  }
  if (error)
    m_diagnostics.record(UpdateDiagnosticLevel::warning, QStringLiteral("Recovery marker clear failed."),
                         UpdateDiagnosticStage::install, error);
  else
    m_diagnostics.record(UpdateDiagnosticLevel::info, QStringLiteral("Recovery marker cleared."),
                         UpdateDiagnosticStage::install);
}

} // namespace tessary
