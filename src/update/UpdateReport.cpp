#include "UpdateReport.h"

#include "core/Errors.h"

namespace tallowmark {

namespace {

bool isInstallInProgress(const std::exception_ptr &error) {
  if (!error)
    return false;
  try {
    std::rethrow_exception(error);
  } catch (const tessary::InstallInProgressError &) {
    return true;
  } catch (...) {
    return false;
  }
}

} // namespace

std::optional<UpdateCheckMessage> manualUpdateCheckMessage(const ManualUpdateCheckOutcome &outcome) {
  switch (outcome.kind) {
  case ManualUpdateCheckKind::upToDate:
    return UpdateCheckMessage{QStringLiteral("Tallowmark is up to date"), QStringLiteral("You have the latest version.")};
  case ManualUpdateCheckKind::failed:
    // Only a held lock or a pending install is "already being installed"; every other failure,
    // a refused signature included, is told as a failed check, its details in the report.
    return UpdateCheckMessage{QStringLiteral("Couldn't check for updates"),
                              isInstallInProgress(outcome.error)
                                  ? QStringLiteral("An update is already being installed.")
                                  : QStringLiteral("Check your internet connection and try again.")};
  default:
    return std::nullopt;
  }
}

} // namespace tallowmark
