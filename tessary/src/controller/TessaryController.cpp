/*
 * Runs the update check and turns its outcome into one state value that observers follow through
 * changed(). Startup first recovers a pending install and then may check; other checks go straight
 * to runCheck(), which asks the platform for the running version, lets a client look for a
 * release, and keeps client, result and any earlier stage together. The entry points differ in
 * what they do with a failure: swallow it, pass it on or return it as a result. Diagnostics
 * recorded on the way feed the report of a failed state.
 */
#include "TessaryController.h"

#include "core/Errors.h"

#include "platform/MethodChannel.h"

#include <QUrl>

#include <chrono>

namespace tessary {

namespace {

QString normalizeControllerExpectedPackageId(const QString &packageId) {
  const QString trimmed = packageId.trimmed();
  if (trimmed.isEmpty())
    throw ArgumentError(QStringLiteral("expectedPackageId"), QStringLiteral("must not be blank"), packageId);
  return trimmed;
}

// A check while a release is being downloaded or installed must not swap the client and result
// that the running download and the coming hand-off belong to.
bool releaseInHand(const UpdateState &state) {
  return std::holds_alternative<UpdateDownloading>(state) ||
         std::holds_alternative<UpdateReadyToInstall>(state) ||
         std::holds_alternative<UpdateInstalling>(state);
}

} // namespace

// Rethrowing is how the type inside an exception_ptr is found. A null pointer gives an empty
// string, and a type that none of the other handlers takes gives "unknown failure".
QString failureMessage(const std::exception_ptr &failure) {
  if (!failure)
    return {};
  try {
    std::rethrow_exception(failure);
  } catch (const TessaryError &error) {
    return error.message();
  } catch (const platform::PlatformException &error) {
    return error.message();
  } catch (const std::exception &error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown failure");
  }
}

// Drops the name and password from an address before it is recorded, since the records feed
// reports that users can copy. An address without them comes back exactly as given, not
// reformatted by QUrl.
QString addressForDiagnostics(const QString &url) {
  const QUrl parsed(url);
  if (parsed.userInfo().isEmpty())
    return url;
  return parsed.adjusted(QUrl::RemoveUserInfo).toString();
}

// Members are initialised in the order they are declared, so m_diagnostics, which reads options,
// has to come before m_options, which moves from it.
TessaryController::TessaryController(std::optional<QString> appArchiveUrl, QString expectedPackageId,
                                     UpdateRecoveryStore &recoveryStore,
                                     const ReleasePublicKeyTable &trustedReleaseKeys, bool skipInitialCheck,
                                     TessaryControllerOptions options, QObject *parent)
    : QObject(parent), m_expectedPackageId(normalizeControllerExpectedPackageId(expectedPackageId)),
      m_recoveryStore(recoveryStore),
      m_diagnostics(options.clientOptions.profile.platform,
                    options.clock ? options.clock : UpdateDiagnosticsRecorder::Clock()),
      m_trustedReleaseKeys(trustedReleaseKeys), m_skipInitialCheck(skipInitialCheck),
      m_options(std::move(options)) {
  // Normalised once here so a bad table fails at construction, not at the first check.
  normalizeReleasePublicKeys(m_trustedReleaseKeys);
  if (!m_options.transport)
    throw ArgumentError(QStringLiteral("transport"), QStringLiteral("must be given"));
  if (!m_options.acceptedReleases) {
    m_ownAcceptedReleases = std::make_unique<MemoryAcceptedReleaseStore>();
    m_options.acceptedReleases = m_ownAcceptedReleases.get();
  }
  if (!m_options.processRunner) {
    m_ownProcessRunner = std::make_unique<DefaultProcessRunner>(std::chrono::minutes(1));
    m_options.processRunner = m_ownProcessRunner.get();
  }
  // Last, since init() may start a check at once and that needs the options filled in above.
  init(std::move(appArchiveUrl));
}

TessaryController::~TessaryController() {
  endInstallAttempt();
}

void TessaryController::init(std::optional<QString> appArchiveUrl) {
  m_appArchiveUrl = std::move(appArchiveUrl);
  if (!m_skipInitialCheck) {
    // Set before the coroutine is called: a QCoro task runs at once up to its first suspension,
    // and one that finished there would have its cleared flag set again.
    m_startupRunning = true;
    m_startup.emplace(recoverThenCheckVersionQuietly());
  }
  emit changed();
}

// An install still under way after recovery rules out a check, and a failed recovery allows one
// only when the store can be read and holds no marker.
QCoro::Task<void> TessaryController::recoverThenCheckVersionQuietly() {
  co_await recoverPendingInstall();
  bool check = !std::holds_alternative<UpdateInstalling>(m_state);
  if (const auto *failed = std::get_if<UpdateFailed>(&m_state)) {
    // Copied because the check that may follow replaces m_state, while the failed install has to
    // stay known until it is acknowledged.
    m_recoveryFailure = *failed;
    emit changed();
    // A recovery that settled the install (its marker is gone) leaves nothing in the way of the
    // next one, so the release is looked for again; a kept marker would refuse any install.
    std::optional<UpdateInstallRecoveryMarker> left;
    try {
      const QString channel = m_channel;
      left = co_await m_recoveryStore.readPendingInstall(channel);
    } catch (...) {
      check = false;
    }
    check = check && !left;
  }
  if (check)
    co_await checkVersionQuietly();
  m_startupRunning = false;
  emit startupFinished();
}

void TessaryController::acknowledgeRecoveryFailure() {
  if (!m_recoveryFailure)
    return;
  m_recoveryFailure.reset();
  emit changed();
}

// A failure during the check stays visible as UpdateFailed. A check refused before it began, for
// want of an address or because an install attempt is held, leaves the state as it was.
QCoro::Task<void> TessaryController::checkVersionQuietly() {
  try {
    const CheckOptions plain;
    co_await runCheck(plain);
  } catch (...) {
  }
}

QCoro::Task<void> TessaryController::checkVersion() {
  const CheckOptions plain;
  co_await runCheck(plain);
}

Instant TessaryController::now() const {
  if (m_options.clock)
    return m_options.clock();
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

TessaryPlatform &TessaryController::platform() const {
  return m_options.platform ? *m_options.platform : TessaryPlatform::instance();
}

void TessaryController::setState(UpdateState state) {
  m_state = std::move(state);
  emit changed();
}

// Release, client, result and stage belong to one check and go together. The skip fields stay, and
// no signal is sent, so runCheck() sets the state afterwards.
void TessaryController::clearSelection() {
  m_releaseDescriptor.reset();
  m_freshInstall.reset();
  m_updateClient.reset();
  m_checkResult.reset();
  m_stageResult.reset();
  m_stagingPath.reset();
  m_stageProvenance.reset();
  m_stageProvenanceSha256.reset();
}

// Name and build number together win over the raw text: 1.4.0 and 12 give 1.4.0+12. Without the
// pair the raw text is next, then the name alone, then the build number alone.
std::optional<QString> TessaryController::formatVersionInfo(const DesktopVersionInfo &info) {
  if (info.versionName && info.buildNumber)
    return *info.versionName + QLatin1Char('+') + QString::number(*info.buildNumber);
  if (info.rawVersion && !info.rawVersion->isEmpty())
    return info.rawVersion;
  if (info.versionName && !info.versionName->isEmpty())
    return info.versionName;
  if (info.buildNumber)
    return QString::number(*info.buildNumber);
  return std::nullopt;
}

UpdateProblemReport TessaryController::buildProblemReport(std::exception_ptr failure,
                                                          const std::optional<QString> &stagingPath,
                                                          const std::optional<QString> &updateVersion) const {
  std::optional<QString> version = updateVersion;
  if (!version && m_releaseDescriptor)
    version = m_releaseDescriptor->version;
  return m_diagnostics.buildReport(m_currentVersionText, std::move(failure),
                                   stagingPath ? stagingPath : m_stagingPath, version);
}

// A check that failed on the way has already put its report in the state; one refused before it
// began may not have.
UpdateProblemReport TessaryController::reportFromStateOrBuild(std::exception_ptr failure) const {
  if (const auto *failed = std::get_if<UpdateFailed>(&m_state))
    return failed->report;
  return buildProblemReport(std::move(failure));
}

void TessaryController::fail(std::exception_ptr failure, UpdateDiagnosticStage stage, const QString &message,
                             const std::optional<QString> &stagingPath,
                             const std::optional<QString> &updateVersion) {
  // Recorded before the report is built, so that the recorder already holds this failure.
  m_diagnostics.record(UpdateDiagnosticLevel::error, message, stage, failure);
  UpdateProblemReport report = buildProblemReport(failure, stagingPath, updateVersion);
  m_state = UpdateFailed{failure, std::move(report)};
  emitUpdateTelemetry();
  emit changed();
}

// A remembered version decides alone: with 1.4.0 skipped, 1.5.0 is offered even though
// m_skipUpdate is still true. The flag counts only while no version is remembered.
bool TessaryController::isSkipped(const ReleaseDescriptor &descriptor) const {
  if (m_skippedVersion)
    return *m_skippedVersion == descriptor.version;
  return m_skipUpdate;
}

void TessaryController::makeSkipUpdate() {
  m_skipUpdate = true;
  if (m_releaseDescriptor)
    m_skippedVersion = m_releaseDescriptor->version;
  emit changed();
}

// Three exits come before anything changes: two throw and one returns quietly, so the state on
// display survives them. An approval retry passes both the held attempt and the release in hand.
QCoro::Task<void> TessaryController::runCheck(CheckOptions options) {
  if (m_installAttemptHeld && !options.duringApprovalRetry)
    throw InstallInProgressError(QStringLiteral("An install attempt is already in progress."));
  if (!m_appArchiveUrl)
    throw StateError(QStringLiteral("App archive URL is not set."));
  if (releaseInHand(m_state) && m_updateClient && !options.duringApprovalRetry)
    co_return;

  // Each check that gets this far starts its records afresh, so a report doesn't mix in an earlier
  // one.
  m_diagnostics.clear();
  m_diagnostics.record(UpdateDiagnosticLevel::info,
                       QStringLiteral("Checking for updates from ") + addressForDiagnostics(*m_appArchiveUrl),
                       UpdateDiagnosticStage::check);
  const UpdateState before = m_state;
  m_state = UpdateChecking{};
  const auto cancellation = std::make_shared<DownloadCancellation>();
  m_checkCancellation = cancellation;
  emitUpdateTelemetry();
  emit changed();

  std::exception_ptr error;
  bool cancelled = false;
  try {
    const std::optional<DesktopVersionInfo> running = co_await platform().currentVersionInfo();
    if (!running)
      throw StateError(QStringLiteral("Current app version is unavailable."));
    m_currentVersionText = formatVersionInfo(*running);

    auto client = std::make_shared<UpdateClient>(*m_appArchiveUrl, *running, m_expectedPackageId,
                                                 m_trustedReleaseKeys, *m_options.transport,
                                                 *m_options.acceptedReleases, m_options.clientOptions);
    client->setCancellation(cancellation);
    // The cancel may have come while the version was being fetched, before the client had the
    // object to watch.
    if (cancellation->cancelled())
      throw DownloadCancelledError(QStringLiteral("The update check was cancelled."));
    const std::shared_ptr<UpdateCheckResult> result = co_await client->checkForUpdate();
    if (!result) {
      clearSelection();
      m_skipUpdate = false;
      m_diagnostics.record(UpdateDiagnosticLevel::info, QStringLiteral("No update is available."),
                           UpdateDiagnosticStage::check);
      setState(UpdateIdle{});
      co_return;
    }

    const std::optional<ReleaseSupportPolicy> &policy = result->index.supportPolicy;
    const bool applies = policy && policy->appliesTo(*running);
    // The limit itself counts as enforced: with enforcedAfter at 12:00:00, a check at 11:59:59
    // isn't under it yet, one at 12:00:00 is.
    const bool enforced = applies && !(now() < policy->enforcedAfter);
    const bool mandatory = result->item.mandatory;
    const ReleaseDescriptor &descriptor = result->descriptor;
    // A skip holds only for an optional release; a mandatory one or an enforced policy overrides
    // it.
    if (!mandatory && !enforced && isSkipped(descriptor)) {
      clearSelection();
      m_skipUpdate = true;
      m_diagnostics.record(UpdateDiagnosticLevel::info,
                           QStringLiteral("Update %1 is skipped.").arg(descriptor.version),
                           UpdateDiagnosticStage::policy);
      setState(UpdateIdle{});
      co_return;
    }

    m_skipUpdate = false;
    m_updateClient = client;
    m_checkResult = result;
    m_releaseDescriptor = descriptor;
    m_freshInstall = result->item.freshInstall;
    m_stageResult.reset();
    m_stagingPath.reset();
    m_stageProvenance.reset();
    m_stageProvenanceSha256.reset();
    m_diagnostics.record(UpdateDiagnosticLevel::info,
                         QStringLiteral("Update selected: %1 (%2/%3).")
                             .arg(descriptor.version, descriptor.platform, descriptor.channel),
                         UpdateDiagnosticStage::descriptor);

    // A fresh install outranks the policy block, which outranks a plain offer. A policy that
    // applies but isn't enforced yet travels along with the offer.
    if (m_freshInstall)
      m_state = UpdateFreshInstallRequired{descriptor, *m_freshInstall, mandatory || enforced};
    else if (enforced)
      m_state = UpdateBlockedBySupportPolicy{descriptor, *policy};
    else
      m_state =
          UpdateAvailable{descriptor, mandatory, applies ? policy : std::optional<ReleaseSupportPolicy>()};
    // A release downloaded and sealed by an earlier run is offered to install as it is; an
    // approval retry removes its previous stage and downloads afresh.
    const auto *available = std::get_if<UpdateAvailable>(&m_state);
    if (available && !options.duringApprovalRetry) {
      // Copied now because available points into m_state, which may be replaced during the wait
      // and is overwritten below.
      const bool mandatoryOffer = available->mandatory;
      if (const std::shared_ptr<UpdateStageResult> kept = co_await findKeptVerifiedStage(*client, result)) {
        m_stagingPath = kept->stagedPath;
        m_stageResult = kept;
        m_stageProvenance = kept->provenance;
        m_stageProvenanceSha256 = kept->stageProvenanceSha256;
        m_diagnostics.record(UpdateDiagnosticLevel::info,
                             QStringLiteral("Update already downloaded and staged at ") + kept->stagedPath,
                             UpdateDiagnosticStage::stage);
        m_state = UpdateReadyToInstall{mandatoryOffer};
      }
    }
    emitUpdateTelemetry();
    emit changed();
  } catch (const DownloadCancelledError &) {
    error = std::current_exception();
    cancelled = true;
  } catch (...) {
    error = std::current_exception();
  }
  // A second check may have started meanwhile and put its own object here; clearing that would
  // leave it impossible to cancel.
  if (m_checkCancellation == cancellation)
    m_checkCancellation.reset();
  if (cancelled) {
    // The user stopped it: what was shown before stands.
    m_diagnostics.record(UpdateDiagnosticLevel::info, QStringLiteral("Update check cancelled."),
                         UpdateDiagnosticStage::check);
    setState(before);
    std::rethrow_exception(error);
  }
  if (error) {
    fail(error, UpdateDiagnosticStage::check, QStringLiteral("Update check failed."), std::nullopt,
         std::nullopt);
    std::rethrow_exception(error);
  }
}

// Only asks: the state changes when the check notices and throws. The state is tested as well,
// since a finished check can leave m_checkCancellation set.
void TessaryController::cancelCheck() {
  if (m_checkCancellation && std::holds_alternative<UpdateChecking>(m_state))
    m_checkCancellation->cancel();
}

QCoro::Task<ManualUpdateCheckResult> TessaryController::checkForUpdates() {
  std::exception_ptr error;
  try {
    const CheckOptions plain;
    co_await runCheck(plain);
  } catch (const DownloadCancelledError &) {
    co_return ManualUpdateCheckCancelled{};
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    UpdateProblemReport report = reportFromStateOrBuild(error);
    // Makes sure of a failed state even when runCheck() threw before it began checking.
    setState(UpdateFailed{error, std::move(report)});
    co_return ManualUpdateCheckFailed{error};
  }
  if (const auto *failed = std::get_if<UpdateFailed>(&m_state))
    co_return ManualUpdateCheckFailed{failed->error};
  if (std::holds_alternative<UpdateBlockedBySupportPolicy>(m_state))
    co_return ManualUpdateCheckBlockedBySupportPolicy{};
  if (std::holds_alternative<UpdateFreshInstallRequired>(m_state))
    co_return ManualUpdateCheckFreshInstallRequired{};
  // A release in hand makes runCheck() return early, and a kept stage makes it end ready to
  // install; both count as available.
  if (std::holds_alternative<UpdateAvailable>(m_state) || releaseInHand(m_state))
    co_return ManualUpdateCheckAvailable{};
  // A skipped release ends up here too, as it leaves the state idle just like finding none.
  co_return ManualUpdateCheckUpToDate{};
}

} // namespace tessary
