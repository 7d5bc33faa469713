/*
 * Puts the update state and the selected release into the words and numbers of the update dialog.
 * dialogContentText picks the sentence by state; when it names a download size, that comes from
 * updateTotalBytes and is printed by formatMegabytes. The functions keep no state of their own, so
 * the dialog can call them afresh on each change.
 */
#include "UpdateDialogTexts.h"

#include "core/UpdateDiagnostics.h"

namespace tallowmark {

QString formatMegabytes(std::int64_t bytes) {
  return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 2);
}

double downloadFraction(std::int64_t received, std::int64_t total) {
  return total > 0 ? double(received) / double(total) : 0.0;
}

QString downloadProgressLabel(std::int64_t received, std::int64_t total) {
  // The cast truncates, so 1999 of 2000 bytes (99.95) shows as 99 and 100 waits until everything
  // has arrived. A zero total skips the division.
  const std::int64_t percent = total > 0 ? std::int64_t(double(received) / double(total) * 100.0) : 0;
  return QStringLiteral("%1% (%2 MB / %3 MB)").arg(percent).arg(formatMegabytes(received), formatMegabytes(total));
}

std::int64_t updateTotalBytes(const UpdateViewState &state, const std::optional<UpdateReleaseView> &release) {
  if (state.kind == UpdateStateKind::downloading)
    return state.totalBytes;
  return release ? release->length : 0;
}

QString dialogContentText(const UpdateViewState &state, const std::optional<UpdateReleaseView> &release) {
  switch (state.kind) {
  case UpdateStateKind::freshInstallRequired:
    // A missing or empty message gets the fixed sentence below, so the dialog has words either
    // way.
    if (state.freshInstallMessage && !state.freshInstallMessage->isEmpty())
      return *state.freshInstallMessage;
    return QStringLiteral("This version cannot safely install the update. Please download the latest version.");
  case UpdateStateKind::blockedBySupportPolicy:
    return QStringLiteral("This version is no longer supported. Please update to continue.");
  case UpdateStateKind::available:
    // Without a policy there is no version or deadline to name, and the general offer after the
    // switch is used.
    if (state.supportPolicy)
      return *tessary::getLocalizedString(
          QStringLiteral("Please update to version {} before {}."),
          {state.supportPolicy->minimumSupportedVersion,
           tessary::formatDesktopUpdateDateTime(state.supportPolicy->enforcedAfter)});
    break;
  default:
    break;
  }
  // A later check that found nothing clears the selection while the dialog is open: say what it
  // is without a name and version rather than print empty placeholders.
  const QString headline = release ? *tessary::getLocalizedString(QStringLiteral("{} {} is available"),
                                                                 {release->appName, release->version})
                                   : QStringLiteral("Update available");
  // Downloaded and checked: there is nothing left to download.
  if (state.kind == UpdateStateKind::readyToInstall)
    return headline + QStringLiteral(", ") +
           QStringLiteral("The new version is downloaded and checked. Click \"Restart to update\" to install "
                          "it.");
  // Reached while downloading too. 5242880 bytes read as 5.00; with no release and no running
  // download the size reads as 0.00.
  return headline + QStringLiteral(", ") +
         *tessary::getLocalizedString(QStringLiteral("New version is ready to download, click the button below to "
                                                     "start downloading. This will download {} MB of data."),
                                      {formatMegabytes(updateTotalBytes(state, release))});
}

} // namespace tallowmark
