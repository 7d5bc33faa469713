/*
 * Adapts the self-update controller to the interface that the application's glue and dialogs use.
 * The constructor joins it to this program's stores, transports and lock file, and its change
 * signal is passed on. Readers then ask for the state, which is translated afresh into plain
 * values on each call. Actions are forwarded, and their exceptions reach whoever awaits them.
 */
#include "TessaryAppUpdateController.h"

#include "core/Errors.h"

#include <QFile>
#include <QSslCertificate>

#include <type_traits>

namespace tallowmark {

// Members are built in declaration order, which this list relies on: the HTTP transport takes the
// address of the network client, and the combined transport takes both transports. The marker's
// file name has to stay the same as in JsonFileUpdateRecoveryStore::defaultMarkerFile, or the two
// would name different files.
TessaryAppUpdateController::TessaryAppUpdateController(const TessaryAppUpdateSettings &settings)
    : m_store(settings.filesDirectory + QStringLiteral("/pending-install-stable.json")),
      m_accepted(settings.filesDirectory), m_http(&m_network), m_transport(m_http, m_file) {
  // Adds trust for the test feed; verification stays on.
  if (!settings.extraCaFile.isEmpty())
    m_network.addAuthorities(QSslCertificate::fromPath(settings.extraCaFile));
  // The options carry plain pointers to members of this object. They stay valid because the
  // controller is declared last and is therefore destroyed first.
  tessary::TessaryControllerOptions options;
  options.transport = &m_transport;
  options.acceptedReleases = &m_accepted;
  options.installLockPath = settings.filesDirectory + QStringLiteral("/install.lock");
  // No launcher of its own: the controller runs xdg-open and waits for its answer, so a desktop
  // without a browser is told rather than taken as opened.
  m_controller = std::make_unique<tessary::TessaryController>(settings.feedAddress, settings.expectedPackageId, m_store,
                                                              settings.keys, settings.skipInitialCheck, options);
  // Connected only after construction, so a change signalled inside the controller's constructor
  // is not passed on; state() still shows its result.
  connect(m_controller.get(), &tessary::TessaryController::changed, this, &AppUpdateController::changed);
}

TessaryAppUpdateController::~TessaryAppUpdateController() = default;

// Sets the kind and just the fields that belong to it; the others keep their defaults, so readers
// must look at the kind first.
UpdateViewState TessaryAppUpdateController::viewOf(const tessary::UpdateState &state) {
  UpdateViewState v;
  std::visit(
      [&v](const auto &s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, tessary::UpdateIdle>) {
          v.kind = UpdateStateKind::idle;
        } else if constexpr (std::is_same_v<S, tessary::UpdateChecking>) {
          v.kind = UpdateStateKind::checking;
        } else if constexpr (std::is_same_v<S, tessary::UpdateAvailable>) {
          v.kind = UpdateStateKind::available;
          v.mandatory = s.mandatory;
          // The policy is optional: an available update without one leaves the view's policy
          // unset.
          if (s.supportPolicy)
            v.supportPolicy = UpdateSupportPolicyView{s.supportPolicy->minimumSupportedVersion,
                                                      s.supportPolicy->enforcedAfter};
        } else if constexpr (std::is_same_v<S, tessary::UpdateBlockedBySupportPolicy>) {
          v.kind = UpdateStateKind::blockedBySupportPolicy;
        } else if constexpr (std::is_same_v<S, tessary::UpdateFreshInstallRequired>) {
          v.kind = UpdateStateKind::freshInstallRequired;
          v.mandatory = s.mandatory;
          v.freshInstallMessage = s.freshInstall.message;
          v.freshInstallUrl = s.freshInstall.downloadUrl.toString();
        } else if constexpr (std::is_same_v<S, tessary::UpdateDownloading>) {
          v.kind = UpdateStateKind::downloading;
          v.receivedBytes = s.receivedBytes;
          v.totalBytes = s.totalBytes;
        } else if constexpr (std::is_same_v<S, tessary::UpdateReadyToInstall>) {
          v.kind = UpdateStateKind::readyToInstall;
          v.mandatory = s.mandatory;
        } else if constexpr (std::is_same_v<S, tessary::UpdateInstalling>) {
          v.kind = UpdateStateKind::installing;
        } else {
          // Takes the remaining alternative, the failed state, and relies on its error and report
          // members. A new state without them will not compile until it gets a branch of its own
          // above.
          v.kind = UpdateStateKind::failed;
          v.error = s.error;
          v.approvalRequired = tessary::TessaryController::isMacOSPrivilegedHelperApprovalRequiredError(s.error);
          // The report is copied into a shared constant object, so it stays valid after the
          // controller moves to another state, and copies of the view share it.
          v.report = std::make_shared<const tessary::UpdateProblemReport>(s.report);
        }
      },
      state);
  return v;
}

// Only a failure carries an exception; the other outcomes have a null one.
ManualUpdateCheckOutcome TessaryAppUpdateController::outcomeOf(const tessary::ManualUpdateCheckResult &result) {
  if (const auto *failed = std::get_if<tessary::ManualUpdateCheckFailed>(&result))
    return {ManualUpdateCheckKind::failed, failed->error};
  if (std::holds_alternative<tessary::ManualUpdateCheckAvailable>(result))
    return {ManualUpdateCheckKind::available, nullptr};
  if (std::holds_alternative<tessary::ManualUpdateCheckBlockedBySupportPolicy>(result))
    return {ManualUpdateCheckKind::blockedBySupportPolicy, nullptr};
  if (std::holds_alternative<tessary::ManualUpdateCheckFreshInstallRequired>(result))
    return {ManualUpdateCheckKind::freshInstallRequired, nullptr};
  if (std::holds_alternative<tessary::ManualUpdateCheckCancelled>(result))
    return {ManualUpdateCheckKind::cancelled, nullptr};
  // Whatever was not matched above counts as up to date. Unlike in viewOf, a new result type would
  // land here without a compile error, so it needs its own test above.
  return {ManualUpdateCheckKind::upToDate, nullptr};
}

UpdateViewState TessaryAppUpdateController::state() const {
  return viewOf(m_controller->state());
}

bool TessaryAppUpdateController::skipUpdate() const {
  return m_controller->skipUpdate();
}

std::optional<UpdateReleaseView> TessaryAppUpdateController::releaseDescriptor() const {
  // Bound by reference to avoid copying the whole descriptor; only the name, version and artifact
  // length go into the view.
  const auto &d = m_controller->releaseDescriptor();
  if (!d)
    return std::nullopt;
  return UpdateReleaseView{d->appName, d->version, d->artifact.length};
}

QCoro::Task<void> TessaryAppUpdateController::checkVersion() {
  co_await m_controller->checkVersion();
}

QCoro::Task<ManualUpdateCheckOutcome> TessaryAppUpdateController::checkForUpdates() {
  // An exception from the controller is not mapped here but passes on; AppUpdater::checkForUpdates
  // turns it into a failed outcome.
  const tessary::ManualUpdateCheckResult result = co_await m_controller->checkForUpdates();
  co_return outcomeOf(result);
}

QCoro::Task<void> TessaryAppUpdateController::recoverCompletedInstall() {
  co_await m_controller->recoverCompletedInstall();
}

void TessaryAppUpdateController::cancelCheck() {
  m_controller->cancelCheck();
}

QCoro::Task<void> TessaryAppUpdateController::downloadUpdate() {
  co_await m_controller->downloadUpdate();
}

// The work is synchronous and done when the call returns; the task only satisfies the interface.
QCoro::Task<void> TessaryAppUpdateController::makeSkipUpdate() {
  m_controller->makeSkipUpdate();
  co_return;
}

QCoro::Task<void> TessaryAppUpdateController::openFreshInstallDownload() {
  co_await m_controller->openFreshInstallDownload();
}

QCoro::Task<void> TessaryAppUpdateController::restartApp() {
  co_await m_controller->restartApp();
}

QCoro::Task<void> TessaryAppUpdateController::retryInstallAfterMacOSHelperApproval() {
  co_await m_controller->retryInstallAfterMacOSHelperApproval();
}

QCoro::Task<void> TessaryAppUpdateController::openMacOSBackgroundItemsSettings() {
  co_await m_controller->openMacOSBackgroundItemsSettings();
}

// Built from the controller's separate recovery failure, not from state(), so a notice does not
// depend on the current state being "failed".
std::optional<UpdateRecoveryNotice> TessaryAppUpdateController::recoveryNotice() const {
  const std::optional<tessary::UpdateFailed> &failed = m_controller->recoveryFailure();
  if (!failed)
    return std::nullopt;
  // The report is copied, so the notice does not refer back to the controller's own failure
  // object.
  return UpdateRecoveryNotice{failed->report.updateVersion,
                              std::make_shared<const tessary::UpdateProblemReport>(failed->report),
                              failed->reason};
}

void TessaryAppUpdateController::acknowledgeRecoveryNotice() {
  m_controller->acknowledgeRecoveryFailure();
}

} // namespace tallowmark
