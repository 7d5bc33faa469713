// Download, verification and staging of the selected release, and its hand-off to the native
// installer behind a marker that survives the relaunch.
#include "TessaryController.h"

#include "core/Errors.h"

#include "platform/MethodChannel.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <array>

namespace tessary {

namespace {

// Both texts travel in an InstallInProgressError. This one means an attempt is running in this
// process; the next means a marker is still in the recovery store.
const QString kInstallInProgress = QStringLiteral("An install attempt is already in progress.");
const QString kPendingInstall = QStringLiteral("A pending install must be recovered before another install.");

} // namespace

// Uses the default options, so the download is refused while an install attempt is held.
QCoro::Task<void> TessaryController::downloadUpdate() {
  const CheckOptions plain;
  co_await runDownload(plain);
}

// Only signals the running transfer. The state changes later, when runDownload catches the
// DownloadCancelledError and shows the offer again; in a state other than UpdateDownloading the
// call does nothing.
void TessaryController::cancelDownload() {
  if (m_downloadCancellation && std::holds_alternative<UpdateDownloading>(m_state))
    m_downloadCancellation->cancel();
}

// Turns the current offer into a verified stage that runRestartApp can hand off. A failure is both
// shown through fail and rethrown to the caller, while a cancellation ends the call normally.
QCoro::Task<void> TessaryController::runDownload(CheckOptions options) {
  // The approval retry already holds the attempt when it calls this, so without the exemption it
  // would refuse itself.
  if (m_installAttemptHeld && !options.duringApprovalRetry)
    throw InstallInProgressError(kInstallInProgress);
  // The check found this release already downloaded and staged.
  if (std::holds_alternative<UpdateReadyToInstall>(m_state) && m_stageResult && !options.duringApprovalRetry)
    co_return;
  // A cancelled download used up its check result: the offer stands on a fresh check.
  if (m_checkResult && m_checkResult->claimed && !options.duringApprovalRetry &&
      std::holds_alternative<UpdateAvailable>(m_state)) {
    // With the client gone, the selection test below throws unless runCheck has put a new one in
    // place.
    m_updateClient.reset();
    co_await runCheck(options);
    // The fresh check may no longer offer anything. The call then ends without an error, and the
    // caller learns the outcome from the state.
    if (!std::holds_alternative<UpdateAvailable>(m_state))
      co_return;
  }
  // All three belong to one selection: the descriptor says what to fetch, and the client and check
  // result are what downloadVerifyAndStage works on.
  if (!m_releaseDescriptor || !m_updateClient || !m_checkResult)
    throw StateError(QStringLiteral("No zip-first update is available."));
  if (std::holds_alternative<UpdateFreshInstallRequired>(m_state))
    throw StateError(QStringLiteral("This update must be installed from a fresh download."));
  // Read now because UpdateDownloading carries byte counts only, and UpdateReadyToInstall needs
  // the flag at the end. A release that support policy forces counts as mandatory; in other states
  // it stays false.
  bool mandatory = false;
  if (const auto *available = std::get_if<UpdateAvailable>(&m_state))
    mandatory = available->mandatory;
  else if (std::holds_alternative<UpdateBlockedBySupportPolicy>(m_state))
    mandatory = true;

  // An earlier stage is forgotten before the transfer starts. If this download fails,
  // runRestartApp then finds nothing to install instead of handing off the old stage.
  m_stagingPath.reset();
  m_stageResult.reset();
  m_stageProvenance.reset();
  m_stageProvenanceSha256.reset();
  // Kept so that a cancellation can put back exactly the state the user saw before, including its
  // mandatory flag.
  const UpdateState offer = m_state;
  const auto cancellation = std::make_shared<DownloadCancellation>();
  m_downloadCancellation = cancellation;
  // A copy, since the member can change while the download is suspended and the failure report
  // must still name the version that was being fetched.
  const ReleaseDescriptor descriptor = *m_releaseDescriptor;
  const std::int64_t declared = descriptor.artifact.length;
  m_diagnostics.record(UpdateDiagnosticLevel::info,
                       QStringLiteral("Downloading update artifact from ") +
                           addressForDiagnostics(descriptor.artifact.url.toString()),
                       UpdateDiagnosticStage::download);
  m_state = UpdateDownloading{0, declared};
  emitUpdateTelemetry();
  emit changed();

  std::exception_ptr error;
  try {
    // These local owners keep the client and the check result alive across the suspension, even if
    // the members are reset or replaced meanwhile.
    const std::shared_ptr<UpdateClient> client = m_updateClient;
    const std::shared_ptr<UpdateCheckResult> result = m_checkResult;
    // When the transfer reports no total, the length from the descriptor stands in: 4096 bytes
    // received of a declared 10000 show as 4096 of 10000. The callback captures this, so it must
    // not run after the controller is gone.
    ProgressCallback progress = [this, declared](std::int64_t received, std::optional<std::int64_t> total) {
      setState(UpdateDownloading{received, total.value_or(declared)});
    };
    const std::shared_ptr<UpdateStageResult> stage =
        co_await downloadVerifyAndStage(*client, result, progress, cancellation);
    // The stage fields are filled before the state becomes UpdateReadyToInstall, because changed()
    // is emitted synchronously and a handler may call restartApp at once, which needs all of them.
    m_stagingPath = stage->stagedPath;
    m_stageResult = stage;
    m_stageProvenance = stage->provenance;
    m_stageProvenanceSha256 = stage->stageProvenanceSha256;
    m_diagnostics.record(UpdateDiagnosticLevel::info, QStringLiteral("Update artifact verified."),
                         UpdateDiagnosticStage::verify);
    m_diagnostics.record(UpdateDiagnosticLevel::info, QStringLiteral("Update staged at ") + stage->stagedPath,
                         UpdateDiagnosticStage::stage);
    setState(UpdateReadyToInstall{mandatory});
  } catch (const DownloadCancelledError &) {
    // Cancelling is not a failure, so there is no problem report. The check result may be claimed
    // by now, in which case the next download starts with a fresh check.
    m_downloadCancellation.reset();
    m_diagnostics.record(UpdateDiagnosticLevel::info, QStringLiteral("Download cancelled."),
                         UpdateDiagnosticStage::download);
    setState(offer);
    co_return;
  } catch (...) {
    error = std::current_exception();
  }
  m_downloadCancellation.reset();
  if (error) {
    fail(error, UpdateDiagnosticStage::download, QStringLiteral("Download failed."), std::nullopt,
         descriptor.version);
    std::rethrow_exception(error);
  }
}

// Excludes on two levels: the flag covers this controller, and the table, keyed by recovery store
// and channel, covers other controllers in the process that share them. The flag is set only after
// the table entry is taken, so a refused call leaves nothing to give back.
void TessaryController::beginInstallAttempt() {
  if (m_installAttemptHeld || !InstallLockTable::tryTake(&m_recoveryStore, m_channel))
    throw InstallInProgressError(kInstallInProgress);
  m_installAttemptHeld = true;
}

// Does nothing when no attempt is held, so this controller gives back only an entry it took
// itself.
void TessaryController::endInstallAttempt() {
  if (!m_installAttemptHeld)
    return;
  m_installAttemptHeld = false;
  InstallLockTable::give(&m_recoveryStore, m_channel);
}

QCoro::Task<void> TessaryController::restartApp() {
  // Stays outside the try block: if the attempt is refused, control must not reach
  // endInstallAttempt, which would release the attempt of the call that is still running.
  beginInstallAttempt();
  std::exception_ptr error;
  try {
    co_await runRestartApp();
  } catch (...) {
    error = std::current_exception();
  }
  // Runs on success and on failure alike; skipping it would block later installs on this store and
  // channel.
  endInstallAttempt();
  if (error)
    std::rethrow_exception(error);
}

// Tests that a signature is present and has the expected form; it does no cryptography itself. The
// descriptor is dereferenced without a test, so the caller must have made sure that one is
// selected, as runRestartApp does.
void TessaryController::validateNativeInstallTrust() const {
  const std::optional<ReleaseSignature> &signature = m_releaseDescriptor->signature;
  if (!signature || signature->algorithm != QLatin1String("ed25519") ||
      signature->publicKeyId.trimmed().isEmpty() || signature->value.trimmed().isEmpty())
    throw StateError(
        QStringLiteral("Native install handoff requires a signed release.json descriptor using Ed25519."));
}

// Builds a random version 4 UUID in lowercase. The id ties together the marker, the native request
// and a later status query.
QString TessaryController::createInstallTransactionId() {
  std::array<quint32, 4> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  std::array<unsigned char, 16> bytes{};
  // Takes the words apart from the lowest byte up: byte 5 comes from word 1, shifted right by 8.
  for (int i = 0; i < 16; ++i)
    bytes[i] = static_cast<unsigned char>(words[i / 4] >> (8 * (i % 4)));
  // Sets the version and variant bits that a version 4 UUID requires. For example, 0xAB in byte 6
  // becomes 0x4B, and 0x12 in byte 8 becomes 0x92.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  const QString hex =
      QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), 16).toHex());
  // Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12.
  return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
         hex.mid(20);
}

// The caller must already hold the install attempt, as restartApp and the approval retry do; this
// method neither takes nor releases it.
QCoro::Task<void> TessaryController::runRestartApp() {
  if (!m_stagingPath || m_stagingPath->isEmpty() || !m_stageResult || !m_stageProvenance ||
      !m_stageProvenanceSha256 || !m_updateClient || !m_releaseDescriptor)
    throw StateError(QStringLiteral("No downloaded update is ready to install."));
  // Another process shares the marker; the lock spans the marker's read, write and dispatch.
  InstallFileLock fileLock(m_options.installLockPath);
  const QString channel = m_channel;
  // A stored marker belongs to an earlier hand-off, and writing over it would lose what its
  // recovery needs.
  if (co_await m_recoveryStore.readPendingInstall(channel))
    throw InstallInProgressError(kPendingInstall);

  // The selection is copied into locals because the members can change while the steps below are
  // suspended.
  const QString stagingPath = *m_stagingPath;
  const ReleaseDescriptor descriptor = *m_releaseDescriptor;
  const std::shared_ptr<UpdateClient> client = m_updateClient;
  const std::shared_ptr<UpdateStageResult> stage = m_stageResult;
  // The refusals above leave the state untouched. From here on the user sees an install running,
  // so a failure in the steps below has to end in fail.
  m_state = UpdateInstalling{};
  m_diagnostics.record(UpdateDiagnosticLevel::info,
                       QStringLiteral("Install handoff started for ") + stagingPath,
                       UpdateDiagnosticStage::install);
  m_diagnostics.record(UpdateDiagnosticLevel::info, QStringLiteral("Relaunch attempt scheduled."),
                       UpdateDiagnosticStage::install);
  emitUpdateTelemetry();
  emit changed();

  QString transactionId;
  std::optional<UpdateInstallRecoveryMarker> written;
  // Tells the error handling how far the hand-off came. While it is false, no marker of this
  // attempt needs clearing here, since writePendingRecoveryMarker tidies up after itself.
  bool dispatching = false;
  std::exception_ptr error;
  try {
    // Comes before the marker is written, so a descriptor without a usable signature leaves
    // nothing in the store.
    validateNativeInstallTrust();
    transactionId = createInstallTransactionId();
    const PersistedInstallTransaction persisted =
        co_await writePendingRecoveryMarker(stagingPath, transactionId, descriptor);
    written = persisted.marker;
    dispatching = true;
    co_await dispatchVerifiedInstall(persisted, client, stage);
  } catch (...) {
    // The error is carried out of the handler because the cleanup below awaits, and C++ does not
    // allow co_await inside a catch block.
    error = std::current_exception();
  }
  if (!error) {
    // The marker stays in the store on success: the recovery after the relaunch reads it to learn
    // how the install ended.
    m_approvalRetryTransactionId.reset();
    setState(UpdateInstalling{UpdateCleanupReport{}});
    co_return;
  }
  // Marker and stage are both kept here. The remembered id lets
  // retryInstallAfterMacOSHelperApproval check that the stored marker is still this one.
  if (dispatching && isMacOSPrivilegedHelperApprovalRequiredError(error)) {
    m_approvalRetryTransactionId = transactionId;
  } else if (dispatching) {
    // The native side answers an error only before it started anything, so the marker would
    // only block every later install.
    const UpdateInstallRecoveryMarker marker = *written;
    // Does not throw when clearing fails, so the install error remains the one that is reported.
    co_await clearMarkerOfFailedDispatch(marker);
    // A refusal of the native side comes again for the same stage; keeping it would only leave
    // another one behind at every try.
    if (isNativeRefusal(error)) {
      // Once the stage is removed its path and result are dropped too. Another restartApp is then
      // refused until a new download has filled them; if the removal fails, they stay.
      if (co_await cleanupRecoveredOwnedStage(marker)) {
        m_stagingPath.reset();
        m_stageResult.reset();
      }
    }
  }
  fail(error, UpdateDiagnosticStage::install, QStringLiteral("Install failed."), stagingPath,
       descriptor.version);
  std::rethrow_exception(error);
}

// Turns a failed clear into a warning in the diagnostics, because the caller still has the more
// important dispatch error to report.
QCoro::Task<void> TessaryController::clearMarkerOfFailedDispatch(UpdateInstallRecoveryMarker written) {
  std::exception_ptr error;
  try {
    co_await clearUnclaimedCandidate(written);
    m_diagnostics.record(UpdateDiagnosticLevel::info, QStringLiteral("Recovery marker cleared."),
                         UpdateDiagnosticStage::install);
  } catch (...) {
    error = std::current_exception();
  }
  if (error)
    m_diagnostics.record(UpdateDiagnosticLevel::warning, QStringLiteral("Recovery marker clear failed."),
                         UpdateDiagnosticStage::install, error);
}

// Returns only after the marker has been written, read back and found equal. Dispatch takes the
// returned transaction, so the native installer is not started on a marker that might be lost.
QCoro::Task<PersistedInstallTransaction>
TessaryController::writePendingRecoveryMarker(QString stagingPath, QString transactionId,
                                              ReleaseDescriptor descriptor) {
  const QString channel = m_channel;
  // Looked up again right before the write, since changed() handlers have run after the first look
  // in runRestartApp.
  if (co_await m_recoveryStore.readPendingInstall(channel))
    throw InstallInProgressError(kPendingInstall);
  // This error is never thrown. A problem report needs a failure to describe, and its text is
  // stored in the marker as diagnosticsText.
  const std::exception_ptr pending =
      std::make_exception_ptr(StateError(QStringLiteral("Install handoff pending.")));
  const QString diagnosticsText = buildProblemReport(pending, stagingPath, descriptor.version).toPlainText();

  UpdateInstallRecoveryMarker::PendingFields fields;
  fields.appVersion = m_currentVersionText;
  fields.createdAt = now();
  fields.diagnosticsText = diagnosticsText;
  fields.expectedPackageId = m_expectedPackageId;
  fields.stageProvenanceSha256 = m_stageProvenanceSha256.value_or(QString());
  fields.stagingPath = stagingPath;
  fields.transactionId = transactionId;
  fields.updateBuildNumber = descriptor.buildNumber;
  fields.updateVersion = descriptor.version;
  fields.platform = m_options.clientOptions.profile.platform;
  const UpdateInstallRecoveryMarker marker = UpdateInstallRecoveryMarker::pendingV3(fields);

  std::optional<PersistedInstallTransaction> persisted;
  std::exception_ptr error;
  try {
    co_await m_recoveryStore.writePendingInstall(marker);
    const std::optional<UpdateInstallRecoveryMarker> readBack =
        co_await m_recoveryStore.readPendingInstall(channel);
    persisted = persistedInstallTransactionFromExactReadback(readBack, marker);
  } catch (...) {
    error = std::current_exception();
  }
  // Past this point error is always set, because persisted stays empty only when something in the
  // block threw.
  if (persisted)
    co_return *persisted;

  // The write may have succeeded even though the readback failed, so the candidate is taken out
  // again. If nothing was stored, the cleanup throws as well, which adds only a warning; the first
  // error is the one rethrown.
  std::exception_ptr cleanupError;
  try {
    co_await clearUnclaimedCandidate(marker);
  } catch (...) {
    cleanupError = std::current_exception();
  }
  if (cleanupError)
    m_diagnostics.record(UpdateDiagnosticLevel::warning,
                         QStringLiteral("Unclaimed recovery marker cleanup failed."),
                         UpdateDiagnosticStage::install, cleanupError);
  m_diagnostics.record(UpdateDiagnosticLevel::error, QStringLiteral("Recovery marker write/readback failed."),
                       UpdateDiagnosticStage::install, error);
  std::rethrow_exception(error);
}

// Compares the whole marker, not just its id, so a field that was lost or altered in storage also
// stops the install. An empty store counts as a mismatch.
PersistedInstallTransaction TessaryController::persistedInstallTransactionFromExactReadback(
    const std::optional<UpdateInstallRecoveryMarker> &readBack, const UpdateInstallRecoveryMarker &written) {
  if (!readBack || !(*readBack == written))
    throw StateError(QStringLiteral("Recovery marker readback did not match the write."));
  return PersistedInstallTransaction{*readBack};
}

// Compares only the transaction id, because a marker that came back with another field altered
// must still be removable. It throws if the store is empty or holds another transaction, and then
// clears nothing.
QCoro::Task<void> TessaryController::clearUnclaimedCandidate(UpdateInstallRecoveryMarker written) {
  const QString channel = m_channel;
  const std::optional<UpdateInstallRecoveryMarker> stored =
      co_await m_recoveryStore.readPendingInstall(channel);
  if (!stored || stored->transactionId != written.transactionId)
    throw StateError(QStringLiteral("The unclaimed recovery marker changed."));
  co_await m_recoveryStore.clearPendingInstall(channel);
  // Reads once more, since a marker that survived the clear would block the next install.
  if (co_await m_recoveryStore.readPendingInstall(channel))
    throw StateError(QStringLiteral("The unclaimed recovery marker could not be cleared."));
}

// The native side is called only after the request has passed every comparison. Errors from either
// step reach runRestartApp, which decides what happens to marker and stage.
QCoro::Task<void> TessaryController::dispatchVerifiedInstall(PersistedInstallTransaction transaction,
                                                             std::shared_ptr<UpdateClient> client,
                                                             std::shared_ptr<UpdateStageResult> stage) {
  const VerifiedNativeInstallRequest request =
      co_await verifiedNativeInstallRequestFromStage(transaction, client, stage);
  co_await platform().installVerifiedUpdate(request);
}

QCoro::Task<VerifiedNativeInstallRequest>
TessaryController::verifiedNativeInstallRequestFromStage(PersistedInstallTransaction transaction,
                                                         std::shared_ptr<UpdateClient> client,
                                                         std::shared_ptr<UpdateStageResult> stage) {
  // The reference stays valid across the suspension below because the parameter was taken by value
  // and lives in the coroutine frame.
  const UpdateInstallRecoveryMarker &marker = transaction.marker;
  if (!marker.expectedPackageId)
    throw StateError(
        QStringLiteral("Persisted install transaction does not match the signed release descriptor."));
  const QString packageId = *marker.expectedPackageId;
  const std::int64_t generation = stage->checkGeneration;
  // Only the address is passed on as the identity; the shared pointer parameter keeps the client
  // alive, so the address cannot be reused meanwhile.
  const void *identity = client.get();
  const RetainedVerifiedStage retained =
      co_await claimRetainedVerifiedStageForDispatch(packageId, generation, identity, stage);

  const ReleaseDescriptor &descriptor = stage->descriptor;
  // Compares with the descriptor the stage was made from, not with the current selection, which
  // may have moved on. A marker for build 12 is refused when the stage holds build 13, even if the
  // version text is the same.
  if (descriptor.packageId != marker.expectedPackageId || descriptor.version != marker.updateVersion ||
      descriptor.buildNumber != marker.updateBuildNumber || descriptor.platform != marker.platform ||
      descriptor.channel != marker.channel)
    throw StateError(
        QStringLiteral("Persisted install transaction does not match the signed release descriptor."));
  // Ties the claimed directory to the marker and the release: the path must be equal, the
  // provenance hash must agree in claim, stage and marker, and the provenance must name the same
  // package and artifact hash. One difference is enough to refuse.
  if (retained.realStagedPath != marker.stagingPath ||
      retained.provenanceState.sha256 != marker.stageProvenanceSha256 ||
      stage->stageProvenanceSha256 != marker.stageProvenanceSha256 ||
      retained.provenanceState.provenance.packageId != descriptor.packageId ||
      retained.provenanceState.provenance.artifactSha256 != descriptor.artifact.sha256)
    throw StateError(QStringLiteral("Persisted install transaction does not match the verified stage."));

  // Filled from the marker, so the native side receives the same values the recovery will read
  // later. The artifact hash is the exception and comes from the descriptor.
  VerifiedNativeInstallRequest request;
  request.stagingPath = *marker.stagingPath;
  request.expectedPackageId = *marker.expectedPackageId;
  request.updateVersion = marker.updateVersion.value_or(QString());
  request.updateBuildNumber = marker.updateBuildNumber;
  request.platform = marker.platform;
  request.channel = marker.channel;
  request.stageProvenanceSha256 = marker.stageProvenanceSha256.value_or(QString());
  request.transactionId = marker.transactionId.value_or(QString());
  request.expectedArtifactSha256 = descriptor.artifact.sha256;
  co_return request;
}

// An exception_ptr shows its type only when rethrown, and rethrowing a null one is undefined,
// hence the test first. A PlatformException counts as an answer from the native side; a StateError
// from the comparisons before dispatch does not.
bool TessaryController::isNativeRefusal(const std::exception_ptr &failure) {
  if (!failure)
    return false;
  try {
    std::rethrow_exception(failure);
  } catch (const platform::PlatformException &) {
    return true;
  } catch (...) {
    return false;
  }
}

// This error is a PlatformException too, so isNativeRefusal is also true for it. runRestartApp
// must ask this question first, or it would discard the marker and stage that the approval retry
// depends on.
bool TessaryController::isMacOSPrivilegedHelperApprovalRequiredError(const std::exception_ptr &failure) {
  if (!failure)
    return false;
  try {
    std::rethrow_exception(failure);
  } catch (const platform::PlatformException &error) {
    return error.code() == QLatin1String("PrivilegedHelperApprovalRequired");
  } catch (...) {
    return false;
  }
}

namespace {

bool isAuthenticatedSafeRetryStatus(const NativeInstallTransactionStatus &status,
                                    const QString &transactionId) {
  // Both digests must consist of 64 lowercase hex digits, and the answer must be about the
  // transaction asked for; otherwise its state is not even looked at.
  static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));
  if (status.transactionId != transactionId || !hex64.match(status.responseDigestSha256).hasMatch() ||
      !hex64.match(status.helperEndpointIdentitySha256).hasMatch())
    return false;
  using State = NativeInstallTransactionState;
  using Code = NativeInstallTransactionResultCode;
  // These states mean the transaction has ended without leaving the update in place. The result
  // code must agree: a cancelled transaction with any code but succeeded is refused.
  if (status.resultCode == Code::succeeded &&
      (status.state == State::rolledBack || status.state == State::cancelled ||
       status.state == State::expired))
    return true;
  return status.state == State::completed && status.resultCode == Code::succeeded &&
         status.responseDigestSha256 == QString(64, QLatin1Char('0'));
}

} // namespace

// Demands that the whole marker is unchanged, unlike clearUnclaimedCandidate, because the status
// query and the stage cleanup were suspended since it was read.
QCoro::Task<void> TessaryController::clearRetryReceipt(UpdateInstallRecoveryMarker expected) {
  const QString channel = m_channel;
  const std::optional<UpdateInstallRecoveryMarker> stored =
      co_await m_recoveryStore.readPendingInstall(channel);
  // Called only for the exception it throws on a mismatch; the result is not needed.
  persistedInstallTransactionFromExactReadback(stored, expected);
  co_await m_recoveryStore.clearPendingInstall(channel);
  if (co_await m_recoveryStore.readPendingInstall(channel))
    throw StateError(QStringLiteral("The pending install receipt could not be cleared."));
}

// Starts over after the user's approval: it confirms that the old transaction is inactive, removes
// its stage and then its marker, and runs check, download and hand-off again under one install
// attempt.
QCoro::Task<void> TessaryController::retryInstallAfterMacOSHelperApproval() {
  beginInstallAttempt();
  std::exception_ptr error;
  try {
    if (!m_approvalRetryTransactionId)
      throw StateError(QStringLiteral("No macOS approval retry is pending."));
    const QString transactionId = *m_approvalRetryTransactionId;
    const QString channel = m_channel;
    const std::optional<UpdateInstallRecoveryMarker> marker =
        co_await m_recoveryStore.readPendingInstall(channel);
    // The remembered id guards against settling a marker that another install has written in the
    // meantime.
    if (!marker || marker->transactionId != transactionId)
      throw StateError(QStringLiteral("The pending install receipt changed."));
    const std::optional<QueryAndRecoverNativeInstallRecovery> recovery = platform().nativeInstallRecovery();
    if (!recovery)
      throw StateError(QStringLiteral("Authenticated native install status is unavailable."));
    const QueryAndRecoverNativeInstallRecovery::Call query = recovery->queryInstallTransaction;
    const NativeInstallTransactionStatus status = co_await query(transactionId);
    if (!isAuthenticatedSafeRetryStatus(status, transactionId))
      throw StateError(QStringLiteral("The previous install transaction is not verified as inactive."));
    const UpdateInstallRecoveryMarker previous = *marker;
    // The stage goes before the marker. If removing it fails, the marker still records where it
    // lies and the retry can be repeated.
    if (!co_await cleanupRecoveredOwnedStage(previous))
      throw StateError(QStringLiteral("The previous install stage could not be cleaned."));
    co_await clearRetryReceipt(previous);
    // Forgotten only once the marker is gone. Up to here a failure leaves the retry open; after
    // it, the old transaction can no longer be resumed.
    m_approvalRetryTransactionId.reset();

    // The flag lets runDownload pass the held attempt and also skips its early return for an
    // existing stage, so a new download takes place.
    const CheckOptions retry{true};
    co_await runCheck(retry);
    if (!m_releaseDescriptor || !m_checkResult)
      throw StateError(QStringLiteral("No update is available to retry."));
    co_await runDownload(retry);
    // Calls the inner method because the attempt is already held; restartApp would refuse it.
    co_await runRestartApp();
  } catch (...) {
    error = std::current_exception();
  }
  // Released before the failed state is shown, so a changed() handler can start a new attempt.
  endInstallAttempt();
  if (!error)
    co_return;
  // An id that is still set means either that the old transaction was not settled, so the state is
  // left as it was, or that the new hand-off needs approval again and has already shown its own
  // failure.
  if (!m_approvalRetryTransactionId) {
    const std::optional<QString> version =
        m_releaseDescriptor ? std::optional<QString>(m_releaseDescriptor->version) : std::nullopt;
    UpdateProblemReport report = buildProblemReport(error, std::nullopt, version);
    setState(UpdateFailed{error, std::move(report)});
  }
  std::rethrow_exception(error);
}

// Opens the address in a browser and does nothing more; the state does not change, and an error
// from the launcher reaches the caller.
QCoro::Task<void> TessaryController::openFreshInstallDownload() {
  if (!m_freshInstall)
    throw StateError(QStringLiteral("No fresh-install download URL is available."));
  const QString url = m_freshInstall->downloadUrl.toString();
  co_await launchExternalUrl(url);
}

namespace {

// An address without a scheme is refused as well, because its scheme is empty. Upper case is
// accepted: "HTTPS" passes, "file" does not.
void requireWebAddress(const QString &url) {
  const QString scheme = QUrl(url).scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
    throw ArgumentError(QStringLiteral("url"), QStringLiteral("Only http(s) URLs can be opened."), url);
}

} // namespace

QCoro::Task<void> TessaryController::launchExternalUrl(QString url) {
  // Whichever launcher opens it, nothing but a web page leaves the program this way.
  requireWebAddress(url);
  if (m_options.externalUrlLauncher) {
    // The copy keeps the function object alive during the await; if it is a coroutine lambda, its
    // captures live in that object.
    const auto launcher = m_options.externalUrlLauncher;
    co_await launcher(url);
    co_return;
  }
  co_await defaultExternalUrlLauncher(url, *m_options.processRunner);
}

QCoro::Task<void> TessaryController::openMacOSBackgroundItemsSettings() {
  co_await platform().openMacOSBackgroundItemsSettings();
}

QCoro::Task<void> defaultExternalUrlLauncher(QString url, ProcessRunner &runner) {
  // Tested here too, because this function is public and can be called without launchExternalUrl.
  requireWebAddress(url);
  // Never a bare "open": on Debian that name can be a console tool.
  const QString executable = QStringLiteral("/usr/bin/xdg-open");
  const QStringList arguments{url};
  const ProcessResult result = co_await runner.run(executable, arguments);
  // Success means only that the command exited with zero. Otherwise both output streams go into
  // the error, since either may hold the explanation.
  if (result.exitStatus != 0)
    throw ProcessError(executable, arguments,
                       result.standardOutput + QLatin1Char('\n') + result.standardError);
}

} // namespace tessary
