/*
 * Turns what a user-started check or an update ended with into words for the user. A failure goes
 * through two steps: updateFailureKind rethrows the exception and sorts it by type, with
 * kindOfMessage and kindOfRefusal settling the types that cover several causes, and
 * updateFailureText gives the kind its sentence. manualUpdateCheckMessage chains the two for a
 * failed check. The sorting rests on message prefixes and codes written elsewhere, so a reworded
 * error text can change the kind it gets here.
 */
#include "UpdateReport.h"

#include "core/Errors.h"
#include "platform/MethodChannel.h"

#include <utility>

namespace tallowmark {

namespace {

bool startsWithAny(const QString &text, std::initializer_list<const char *> prefixes) {
  for (const char *prefix : prefixes)
    if (text.startsWith(QLatin1String(prefix)))
      return true;
  return false;
}

// The self-update's failures are typed errors with fixed texts; the texts tell the checks of
// one type apart.
UpdateFailureKind kindOfMessage(const QString &message) {
  // The tests run from narrow to wide, and the first hit wins. "release.json signature
  // verification failed" also begins with "release.json signature", so testing the wider prefix
  // first would report a bad signature as a missing or uncheckable one.
  if (startsWithAny(message, {"app-archive.json signature verification failed",
                              "release.json signature verification failed"}))
    return UpdateFailureKind::signatureInvalid;
  if (startsWithAny(message, {"app-archive.json signature", "release.json signature",
                              "Unsupported release.json signature", "No release signature verifier",
                              "Native install handoff requires a signed"}))
    return UpdateFailureKind::signature;
  if (message.startsWith(QLatin1String("app-archive.json is older than")))
    return UpdateFailureKind::replayedFeed;
  // Must stay above the bare "release.json" test further down, which would otherwise count a
  // mismatch as an unreadable document.
  if ((message.startsWith(QLatin1String("release.json")) &&
       message.contains(QLatin1String("does not match"))) ||
      startsWithAny(message, {"Checked release package identity", "Staged update install-info.json names",
                              "Staged update program bin/tallowmark"}))
    return UpdateFailureKind::descriptorMismatch;
  if (message.startsWith(QLatin1String("Artifact length mismatch")))
    return UpdateFailureKind::downloadSize;
  if (message.startsWith(QLatin1String("Artifact SHA-256 mismatch")))
    return UpdateFailureKind::digest;
  // The blank in "ZIP " keeps the prefix to a whole word.
  if (startsWithAny(message, {"ZIP ", "Decoded ZIP", "Unsupported ZIP", "Unsupported extracted ZIP",
                              "Unsafe update path", "Unable to read ZIP", "Staged update has no",
                              "Staged update is not a direct child", "Staged macOS app"}))
    return UpdateFailureKind::archive;
  // Taken out here because the bare "release.json" prefix below would call it unreadable.
  if (message.startsWith(QLatin1String("release.json requires tessary")))
    return UpdateFailureKind::other;
  // The widest prefixes come last: whatever starts with "release.json" and met no test above lands
  // here.
  if (startsWithAny(message, {"Release index", "release.json", "items[]", "Could not parse", "JSON"}))
    return UpdateFailureKind::unreadable;
  return UpdateFailureKind::other;
}

// Codes are compared whole, unlike the prefixes above. An unlisted or empty code still came from a
// refusal, so it ends as installRefused rather than other.
UpdateFailureKind kindOfRefusal(const QString &code) {
  static const std::pair<const char *, UpdateFailureKind> codes[] = {
      {"NotNewer", UpdateFailureKind::notNewer},
      {"InstallLocationUnsupported", UpdateFailureKind::installLocationUnsupported},
      {"StageVerificationFailed", UpdateFailureKind::stageRefused},
      {"StageCopyFailed", UpdateFailureKind::stageCopyFailed},
      {"HelperUnavailable", UpdateFailureKind::installerUnavailable},
  };
  for (const auto &[name, kind] : codes)
    if (code == QLatin1String(name))
      return kind;
  return UpdateFailureKind::installRefused;
}

} // namespace

UpdateFailureKind updateFailureKind(const std::exception_ptr &failure) {
  // Rethrowing a null exception_ptr is undefined behaviour, so an absent failure is answered
  // before the try.
  if (!failure)
    return UpdateFailureKind::other;
  // Rethrowing lets the handlers sort by type. They are tried from top to bottom, so the types
  // with a fixed kind stand above TessaryError, whose kind has to be read from its text.
  try {
    std::rethrow_exception(failure);
  } catch (const tessary::InstallInProgressError &) {
    return UpdateFailureKind::installInProgress;
  } catch (const tessary::SocketError &) {
    return UpdateFailureKind::network;
  } catch (const tessary::TimeoutError &) {
    return UpdateFailureKind::stalled;
  } catch (const tessary::HttpError &error) {
    // One type covers both cases; the text separates a refused redirect from an error answer.
    return error.message().startsWith(QLatin1String("Refused a redirect of"))
               ? UpdateFailureKind::redirectRefused
               : UpdateFailureKind::server;
  } catch (const tessary::UpdateDownloadSizeLimitException &) {
    return UpdateFailureKind::downloadSize;
  } catch (const tessary::TypeError &) {
    return UpdateFailureKind::unreadable;
  } catch (const tessary::TessaryError &error) {
    return kindOfMessage(error.message());
  } catch (const platform::PlatformException &error) {
    return kindOfRefusal(error.code());
  } catch (...) {
    // Takes in everything else, also what is not a std::exception, so a caller building a dialog
    // text gets a kind and not a throw.
    return UpdateFailureKind::other;
  }
}

QString updateFailureText(UpdateFailureKind kind) {
  // There is no default case, so a compiler that checks enum switches can point out a kind added
  // without a sentence.
  switch (kind) {
  case UpdateFailureKind::installInProgress:
    return QStringLiteral("An update is already being installed.");
  case UpdateFailureKind::network:
    return QStringLiteral("Check your internet connection and try again.");
  case UpdateFailureKind::stalled:
    return QStringLiteral("The update server stopped sending the update. Please try again later.");
  case UpdateFailureKind::server:
    return QStringLiteral("The update server could not provide the update. Please try again later.");
  case UpdateFailureKind::redirectRefused:
    return QStringLiteral(
        "The update server sent the update to an address that is not secure, so it was refused.");
  case UpdateFailureKind::signature:
    return QStringLiteral("The update is not signed with Tallowmark's release key, so it was refused.");
  case UpdateFailureKind::signatureInvalid:
    return QStringLiteral("The update's signature does not verify with Tallowmark's release key, so it was "
                          "refused.");
  case UpdateFailureKind::replayedFeed:
    return QStringLiteral(
        "The update server sent older update information than this app has already seen, so it "
        "was refused.");
  case UpdateFailureKind::descriptorMismatch:
    return QStringLiteral("The release does not match its signed description, so it was refused.");
  case UpdateFailureKind::downloadSize:
    return QStringLiteral(
        "The download was cut short or was larger than the release declares. Please try again "
        "later.");
  case UpdateFailureKind::digest:
    return QStringLiteral("The downloaded file does not match the signed release, so it was not installed.");
  case UpdateFailureKind::archive:
    return QStringLiteral("The downloaded archive is not a release this app can install, so it was refused.");
  case UpdateFailureKind::unreadable:
    return QStringLiteral("The update information could not be read. Please try again later.");
  case UpdateFailureKind::notNewer:
    return QStringLiteral("This version is already installed.");
  case UpdateFailureKind::installLocationUnsupported:
    return QStringLiteral(
        "Tallowmark can't update itself where it is installed. Install the new version from the download "
        "page.");
  case UpdateFailureKind::stageRefused:
    return QStringLiteral("The installer refused the downloaded update, so it was not installed.");
  case UpdateFailureKind::stageCopyFailed:
    return QStringLiteral(
        "The update could not be prepared for installing. Check the free disk space and try "
        "again.");
  case UpdateFailureKind::installerUnavailable:
    return QStringLiteral("The installer could not be started. Please try again later.");
  case UpdateFailureKind::installRefused:
    return QStringLiteral("The installer refused the update, so it was not installed.");
  case UpdateFailureKind::other:
    break;
  }
  return QStringLiteral("Please try again later.");
}

std::optional<UpdateCheckMessage> manualUpdateCheckMessage(const ManualUpdateCheckOutcome &outcome) {
  switch (outcome.kind) {
  case ManualUpdateCheckKind::upToDate:
    return UpdateCheckMessage{QStringLiteral("Tallowmark is up to date"),
                              QStringLiteral("You have the latest version.")};
  case ManualUpdateCheckKind::failed:
    // A failed outcome without an exception gives other, and so "Please try again later."
    return UpdateCheckMessage{QStringLiteral("Couldn't check for updates"),
                              updateFailureText(updateFailureKind(outcome.error))};
  default:
    return std::nullopt;
  }
}

} // namespace tallowmark
