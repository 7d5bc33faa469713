// What the user is told of an update: a user-started check's title and text (or nothing when
// the update dialog shows the offer itself), and a failure in words that name what went wrong.
#pragma once

#include "AppUpdateController.h"

#include <QString>

#include <exception>
#include <optional>

namespace tallowmark {

struct UpdateCheckMessage {
  QString title;
  QString text;
  bool operator==(const UpdateCheckMessage &) const = default;
};

enum class UpdateFailureKind {
  // An install holds the lock or is still pending.
  installInProgress,
  // No connection or a reset: the only kind told as the network's fault.
  network,
  // The server went silent, trickled below the minimum rate or passed a deadline.
  stalled,
  // The server answered with an error status.
  server,
  // The server redirected to an address that is not https.
  redirectRefused,
  // The feed or the descriptor is unsigned, or signed in a way this program cannot check.
  signature,
  // The signature does not verify with any trusted key.
  signatureInvalid,
  // A feed older than one already accepted.
  replayedFeed,
  // The descriptor does not match its feed item, this package, or the tree it ships.
  descriptorMismatch,
  // More bytes than the release declared, or fewer.
  downloadSize,
  digest,
  // The archive or the tree unpacked from it is not a release this program installs.
  archive,
  // The feed or the descriptor is not a document of the update format.
  unreadable,
  // The native side refused the hand-off: the version is not newer than the installed one; the
  // install location cannot be updated; the stage did not pass its checks; the stage could not
  // be copied; the installer could not be reached; or the request itself was refused.
  notNewer,
  installLocationUnsupported,
  stageRefused,
  stageCopyFailed,
  installerUnavailable,
  installRefused,
  other,
};

UpdateFailureKind updateFailureKind(const std::exception_ptr &failure);
// One sentence or two for the kind; "Check your internet connection" only for the network.
QString updateFailureText(UpdateFailureKind kind);

std::optional<UpdateCheckMessage> manualUpdateCheckMessage(const ManualUpdateCheckOutcome &outcome);

} // namespace tallowmark
