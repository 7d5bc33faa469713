// What the user reads when a release is refused: each refused feed, descriptor, download and
// archive through the real controller and transports, with the text of its failure.
#include "ControllerFixture.h"

#include "update/TessaryAppUpdateController.h"
#include "update/UpdateReport.h"

using namespace tessary;
using namespace tessary::testing;

namespace {

// Drives refused updates through a real controller and compares the whole sentence the user would
// read, not just an error code. Feed and descriptor problems end the check itself, so those rows
// read the message of a user-started check; artifact problems appear only after a check has
// passed, so those rows go on to the download and read the failed state. The second test gets past
// the download and has the native installer refuse instead. Rows of one test share the fixture's
// server, store and HTTP client, so each row publishes what it needs first and undoes any setting
// that would affect the next.
class FailureTexts : public ControllerFixture {
protected:
  // A user-started check's dialog text.
  QString checkText(TessaryController &controller) {
    const ManualUpdateCheckResult result = testsupport::waitFor(controller.checkForUpdates());
    const auto message =
        tallowmark::manualUpdateCheckMessage(tallowmark::TessaryAppUpdateController::outcomeOf(result));
    // The title and text are joined with ": ", which the expected prefix below repeats. The
    // placeholder turns an outcome without a message into a readable mismatch.
    return message ? message->title + QStringLiteral(": ") + message->text : QStringLiteral("(no message)");
  }
  // The update dialog's text once "Download" failed.
  QString downloadText() {
    auto controller = makeController();
    // The check must finish before the download starts, since the download acts on the release the
    // check found.
    testsupport::waitFor(controller->checkVersion());
    failureOf(controller->downloadUpdate());
    // The text comes from the state the controller ends in, not from the message failureOf
    // returns. A download that did not fail yields the placeholder, which matches no row.
    const auto *failed = std::get_if<UpdateFailed>(&controller->state());
    if (!failed)
      return QStringLiteral("(not failed)");
    EXPECT_TRUE(stages().isEmpty()) << "a refused download leaves no stage";
    return tallowmark::updateFailureText(tallowmark::updateFailureKind(failed->error));
  }
  // Keeps the fixture's store, trusted keys and options but takes its own feed address, so a row
  // can point at a missing, unreachable or redirecting feed.
  std::unique_ptr<TessaryController> controllerOf(const QString &feedUrl) {
    return std::make_unique<TessaryController>(feedUrl, testfeed::FeedScenario::packageId(), m_store,
                                               m_scenario.trustedKeys(), true, m_options);
  }
};

const QString kCouldNot = QStringLiteral("Couldn't check for updates: ");

TEST_F(FailureTexts, EveryRefusalIsToldByNameAndOnlyTheNetworkAsTheNetwork) {
  // The setup sits in a function that runs only when the loop reaches its row. Done while the
  // table is built, the routes of later rows would replace those of earlier ones.
  struct Row {
    const char *name;
    std::function<QString()> run;
    QString text;
  };
  const QByteArray good = releaseZip();
  const Row rows[] = {
      {"feed signed by another key",
       [this] {
         // The feed does carry a signature, but from a freshly generated key, so the text must
         // differ from the one for a missing signature in the unsigned descriptor row.
         testfeed::FeedScenario other{m_server, releasesign::SigningKey::generate()};
         other.serveFeed(other.feed({other.item("1.4.0", 40)}));
         return checkText(*makeController());
       },
       kCouldNot +
           "The update's signature does not verify with Tallowmark's release key, so it was refused."},
      {"feed older than one accepted",
       [this] {
         serve("1.5.0", 50);
         auto controller = makeController();
         // The same controller has to accept build 50 before build 40 is published; without this
         // wait there would be nothing newer to compare the second feed with.
         testsupport::waitFor(controller->checkVersion());
         serve("1.4.0", 40);
         return checkText(*controller);
       },
       kCouldNot +
           "The update server sent older update information than this app has already seen, so it was "
           "refused."},
      {"unsigned descriptor",
       [this, good] {
         serve();
         m_scenario.serveDescriptor("1.4.0", m_scenario.descriptor("1.4.0", 40, good), false);
         return checkText(*makeController());
       },
       kCouldNot + "The update is not signed with Tallowmark's release key, so it was refused."},
      {"descriptor of another version",
       [this, good] {
         serve();
         // The descriptor is published for 1.4.0 but describes 1.4.1, build 41. The expected text
         // is about a mismatch, so the signature has to pass first.
         m_scenario.serveDescriptor("1.4.0", m_scenario.descriptor("1.4.1", 41, good));
         return checkText(*makeController());
       },
       kCouldNot + "The release does not match its signed description, so it was refused."},
      {"descriptor of another package",
       [this, good] {
         serve();
         ReleaseDescriptor descriptor = m_scenario.descriptor("1.4.0", 40, good);
         // Changed before the descriptor is handed over for signing, so the signature covers the
         // foreign package id and only the identity is wrong.
         descriptor.packageId = "org.example.other";
         m_scenario.serveDescriptor("1.4.0", descriptor);
         return checkText(*makeController());
       },
       kCouldNot + "The release does not match its signed description, so it was refused."},
      {"no feed at the address",
       [this] { return checkText(*controllerOf(m_server.url("/nowhere/app-archive.json"))); },
       kCouldNot + "The update server could not provide the update. Please try again later."},
      {"no network", [this] { return checkText(*controllerOf("https://127.0.0.1:1/app-archive.json")); },
       kCouldNot + "Check your internet connection and try again."},
      {"feed redirected to http",
       [this] {
         testfeed::Route redirect;
         // Nothing is expected to answer at this target. Following the redirect would therefore
         // give the network text; the expected one shows that the plain http address is refused
         // before any connection.
         redirect.redirectTo = "http://127.0.0.1:1/app-archive.json";
         m_server.setRoute("/to-http/app-archive.json", redirect);
         return checkText(*controllerOf(m_server.url("/to-http/app-archive.json")));
       },
       kCouldNot + "The update server sent the update to an address that is not secure, so it was refused."},
      {"descriptor whose signature does not verify",
       [this, good] {
         serve();
         ReleaseDescriptor signedOne =
             releasesign::signDescriptor(m_scenario.descriptor("1.4.0", 40, good), m_scenario.key());
         QString &digest = signedOne.artifact.sha256;
         // Swaps the first hex digit for one that surely differs: "3f..." becomes "0f...", and
         // "0f..." becomes "1f...". The digest stays well formed, so only the signature can give
         // the change away.
         digest[0] = digest[0] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0'); // after signing
         // False here keeps the existing signature. Signing again would cover the altered digest
         // and make the descriptor valid.
         m_scenario.serveDescriptor("1.4.0", signedOne, false);
         return checkText(*makeController());
       },
       kCouldNot +
           "The update's signature does not verify with Tallowmark's release key, so it was refused."},
      {"artifact that trickles",
       [this, good] {
         serve();
         testfeed::Route trickle;
         trickle.body = good;
         trickle.trickleEvery = std::chrono::milliseconds(20);
         m_server.setRoute(testfeed::FeedScenario::artifactPath("1.4.0"), trickle);
         // A floor the 20 ms trickle cannot meet, so the download gives up early instead of
         // waiting for the whole body.
         m_http.setMinimumRate({std::int64_t(1) << 20, std::chrono::milliseconds(300)});
         const QString text = downloadText();
         // The client is shared with the rows below, whose downloads would otherwise run under the
         // same floor. The text is held in a variable so that this reset comes before the return.
         m_http.setMinimumRate({});
         return text;
       },
       "The update server stopped sending the update. Please try again later."},
      {"download larger than declared",
       [this, good] {
         serve();
         // A single surplus byte must be enough. This row and the next expect the same text,
         // because the size is wrong in either direction.
         m_scenario.serveArtifact("1.4.0", good + "x");
         return downloadText();
       },
       "The download was cut short or was larger than the release declares. Please try again later."},
      {"download cut short",
       [this, good] {
         serve();
         m_scenario.serveArtifact("1.4.0", good.left(good.size() / 2));
         return downloadText();
       },
       "The download was cut short or was larger than the release declares. Please try again later."},
      {"download of other bytes",
       [this, good] {
         serve();
         QByteArray flipped = good;
         // Flips the lowest bit of one byte and leaves the length alone, so the size check passes
         // and the digest has to catch it. The archive must be longer than 100 bytes.
         flipped[100] = char(flipped[100] ^ 1);
         m_scenario.serveArtifact("1.4.0", flipped);
         return downloadText();
       },
       "The downloaded file does not match the signed release, so it was not installed."},
      {"archive that writes outside its folder",
       [this] {
         // The archive is served as the release itself, so size and digest agree and the refusal
         // comes from the entry name, which climbs out of the target folder.
         m_scenario.serveRelease("1.4.0", 40, ZipBuilder().file("../evil", "x").build());
         return downloadText();
       },
       "The downloaded archive is not a release this app can install, so it was refused."},
      {"archive of another version than signed",
       [this] {
         // The release is announced as 1.4.0, build 40, while the archive inside says 0.0.9, build
         // 9. The bytes are the announced ones, so only a look at the contents can find the
         // difference.
         m_scenario.serveRelease("1.4.0", 40, releaseZip("0.0.9", 9));
         return downloadText();
       },
       "The release does not match its signed description, so it was refused."},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.run(), row.text);
  }
}

// Each pass prepares an update up to the restart, then lets the native side answer with one error
// code. The code must reach the failed state as a kind, since the kind picks the text.
TEST_F(FailureTexts, EveryNativeRefusalIsToldByItsKindAndLeavesNoStage) {
  const struct {
    const char *code;
    const char *text;
  } rows[] = {
      {"NotNewer", "This version is already installed."},
      {"InstallLocationUnsupported", "Tallowmark can't update itself where it is installed. Install the new "
                                     "version from the download page."},
      {"StageVerificationFailed", "The installer refused the downloaded update, so it was not installed."},
      {"StageCopyFailed",
       "The update could not be prepared for installing. Check the free disk space and try again."},
      {"HelperUnavailable", "The installer could not be started. Please try again later."},
      {"InvalidArguments", "The installer refused the update, so it was not installed."},
  };
  serve();
  for (const auto &row : rows) {
    SCOPED_TRACE(row.code);
    // A new controller for each code, because the previous one ended in the failed state.
    auto controller = readyController();
    // Shows that there is a stage to remove, so the later check for none means something. It also
    // fails if the previous code left its stage behind.
    ASSERT_EQ(stages().size(), 1);
    m_native.installErrorCode = QString::fromLatin1(row.code);
    // The message is the same for every code, so the differing texts below cannot come from it.
    EXPECT_EQ(failureOf(controller->restartApp()), "refused");
    const auto *failed = std::get_if<UpdateFailed>(&controller->state());
    ASSERT_TRUE(failed);
    EXPECT_EQ(tallowmark::updateFailureText(tallowmark::updateFailureKind(failed->error)), row.text);
    EXPECT_TRUE(stages().isEmpty()) << "a refused stage is removed";
    EXPECT_FALSE(m_store.text()) << "and no marker stays";
  }
}

} // namespace
