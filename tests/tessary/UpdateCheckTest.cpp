// The update check against signed feed trees on the test feed server.
#include "FeedScenario.h"

#include "Waits.h"
#include "core/Errors.h"
#include "core/UpdateClient.h"
#include "io/FileUpdateTransport.h"
#include "io/HttpUpdateTransport.h"
#include "platform/http/HttpClient.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tessary;
using testfeed::FeedScenario;

namespace {

// Runs the whole update check against feeds and release descriptors that a scenario signs and
// serves, and compares the outcome as short text. A test serves a release, may replace one of its
// documents with a bad one, and then checks with a client that trusts the scenario's keys. The
// feed is read first, and a descriptor is requested only if the feed offers something newer. All
// clients of a test share one store of accepted releases, so what one check accepted affects the
// next. Temporary files must be gone after success and refusal alike.
const QByteArray kArtifact = QByteArray(3000, 'A');

class UpdateCheck : public ::testing::Test {
protected:
  void SetUp() override {
    m_server.start();
    m_client.addAuthorities({m_server.certificates().authority});
    // Short, so the stalled feed fails fast; long enough that a busy machine's slow answer is
    // not taken for a stall.
    m_http.setInactivityTimeout(std::chrono::milliseconds(1500));
    m_options.temporaryDirectory = m_temp.path();
    // Wide enough that every attempt at a stalled feed ends as a stall, not as the deadline,
    // however slowly a loaded machine opens the connections.
    m_options.metadataDeadline = std::chrono::seconds(30);
  }

  // The defaults stand for an installed 1.2.0 with build 30, so 1.4.0 with build 40 is an update
  // and 1.1.0 with build 20 is not. Each call makes a new client, but m_accepted is shared and
  // carries over between them.
  std::unique_ptr<UpdateClient> client(const char *running = "1.2.0", const char *build = "30") {
    return std::make_unique<UpdateClient>(
        m_scenario.feedUrl(), DesktopVersionInfo::fromParts(QString(build), QString(running)),
        FeedScenario::packageId(), m_scenario.trustedKeys(), m_transport, m_accepted, m_options);
  }

  // The check's error text, or "none", or "update <version>".
  QString check(UpdateClient &updater) {
    try {
      // A null result means that there is nothing to install, which is an ordinary outcome and not
      // an error.
      const std::shared_ptr<UpdateCheckResult> result = testsupport::waitFor(updater.checkForUpdate());
      return result ? "update " + result->item.version : QStringLiteral("none");
    } catch (const TessaryError &error) {
      return error.message();
    }
  }
  QString check() {
    auto updater = client();
    return check(*updater);
  }

  // Counts over the whole test and not since the last check, so a test must allow for earlier
  // checks.
  int descriptorRequests() const {
    int count = 0;
    for (const auto &request : m_server.requests())
      count += request.path.endsWith("/release.json");
    return count;
  }

  // Lists the client's index and stage entries, hidden ones included. An empty list after a check
  // shows that it cleaned up.
  QStringList leftovers() const {
    return QDir(m_temp.path())
        .entryList({"tessary_index_*", "tessary_stage_*"}, QDir::AllEntries | QDir::Hidden);
  }

  QTemporaryDir m_temp;
  testfeed::TestFeedServer m_server{std::chrono::seconds(60)};
  FeedScenario m_scenario{m_server, releasesign::SigningKey::generate()};
  platform::http::HttpClient m_client;
  // Pauses between attempts return at once, so the stalled feed costs only its inactivity
  // time-outs.
  HttpUpdateTransport m_http{&m_client, UpdateRetryPolicy{},
                             [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; }};
  FileUpdateTransport m_file;
  // Refers to the two transports above, so it must stay declared after them.
  CompositeUpdateTransport m_transport{m_http, m_file};
  MemoryAcceptedReleaseStore m_accepted;
  UpdateClientOptions m_options;
};

} // namespace

TEST_F(UpdateCheck, FindsAVerifiedUpdate) {
  m_scenario.serveRelease("1.4.0", 40, kArtifact);
  auto updater = client();
  const auto result = testsupport::waitFor(updater->checkForUpdate());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->item.version, "1.4.0");
  EXPECT_EQ(result->descriptor.artifact.length, 3000);
  // This is the client's first check, so the generation is 1 on both the result and the client.
  // Together with the identity it ties a result to the client and the check that produced it.
  EXPECT_EQ(result->checkGeneration, 1);
  EXPECT_EQ(result->clientIdentity, updater.get());
  EXPECT_FALSE(result->claimed);
  EXPECT_EQ(updater->checkGeneration(), 1);
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(UpdateCheck, NoNewerItemFetchesNoDescriptor) {
  m_scenario.serveRelease("1.1.0", 20, kArtifact);
  EXPECT_EQ(check(), "none");
  EXPECT_EQ(descriptorRequests(), 0);
  // A feed with no items at all must end the same way as one with only an older item.
  m_scenario.serveFeed(m_scenario.feed({}));
  EXPECT_EQ(check(), "none");
  EXPECT_EQ(descriptorRequests(), 0);
  EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(UpdateCheck, RefusedScenarios) {
  const QString v = "1.4.0";
  // Cases copy this valid descriptor and change what they need, so the change is what causes the
  // refusal.
  const ReleaseDescriptor good = m_scenario.descriptor(v, 40, kArtifact);
  const struct {
    const char *name;
    std::function<void()> stage;
    QString message;
  } cases[] = {
      {"tampered feed",
       [&] {
         testfeed::Route route;
         route.body = releasesign::documentBytes(
             releasesign::signIndex(m_scenario.feed({m_scenario.item(v, 40)}), m_scenario.key()));
         // Changed after signing. The text stays valid JSON of the same length, so nothing but the
         // signature gives the change away.
         route.body.replace("\"buildNumber\":40", "\"buildNumber\":41");
         m_server.setRoute("/app-archive.json", route);
       },
       "app-archive.json signature verification failed."},
      {"feed signed by an unknown key",
       [&] {
         // The second scenario uses the same server and replaces the feed route there, but signs
         // with a key that the client was not given.
         FeedScenario other(m_server, releasesign::SigningKey::generate());
         other.serveFeed(other.feed({other.item(v, 40)}));
       },
       "app-archive.json signature verification failed."},
      {"tampered descriptor",
       [&] {
         testfeed::Route route;
         route.body = releasesign::documentBytes(releasesign::signDescriptor(good, m_scenario.key()));
         route.body.replace("\"length\":3000", "\"length\":3001");
         m_server.setRoute(FeedScenario::descriptorPath(v), route);
       },
       "release.json signature verification failed."},
      {"descriptor with an unknown key",
       [&] {
         testfeed::Route route;
         route.body = releasesign::documentBytes(
             releasesign::signDescriptor(good, releasesign::SigningKey::generate()));
         m_server.setRoute(FeedScenario::descriptorPath(v), route);
       },
       "release.json signature verification failed."},
      {"unsigned descriptor", [&] { m_scenario.serveDescriptor(v, good, false); },
       "release.json signature is required in production mode."},
      {"swapped descriptor",
       [&] { m_scenario.serveDescriptor(v, m_scenario.descriptor("1.3.0", 40, kArtifact)); },
       "release.json version does not match app-archive.json: expected 1.4.0, got 1.3.0."},
      {"descriptor of another platform",
       [&] {
         ReleaseDescriptor other = good;
         other.platform = "windows";
         other.install.strategy = "wholeBundleReplace";
         m_scenario.serveDescriptor(v, other);
       },
       "release.json does not match app-archive.json."},
      {"build number missing",
       [&] {
         ReleaseDescriptor other = good;
         // An absent build number does not count as a match: it is reported as "null" against the
         // 40 in the feed.
         other.buildNumber.reset();
         m_scenario.serveDescriptor(v, other);
       },
       "release.json buildNumber does not match app-archive.json: expected 40, got null."},
      {"another package",
       [&] {
         ReleaseDescriptor other = good;
         other.packageId = "org.example.other";
         m_scenario.serveDescriptor(v, other);
       },
       "release.json packageId does not match expected package identity: expected "
       "org.tallowmark.desktop, got org.example.other."},
      {"ftp artifact",
       [&] {
         ReleaseDescriptor other = good;
         // This descriptor is properly signed, which shows that a valid signature does not exempt
         // the artifact's address from its own checks.
         other.artifact.url = Url::parse("ftp://h/x.zip");
         m_scenario.serveDescriptor(v, other);
       },
       "Unsupported update URL scheme: ftp"},
      {"hostless artifact",
       [&] {
         ReleaseDescriptor other = good;
         // The text parses as a URL but has no host between the slashes.
         other.artifact.url = Url::parse("https:///x.zip");
         m_scenario.serveDescriptor(v, other);
       },
       "Artifact URL must be exact and absolute: https:///x.zip"},
      {"oversize feed",
       [&] {
         testfeed::Route route;
         // One byte more than the 4194304 allowed for a feed.
         route.body = QByteArray(4194305, ' ');
         m_server.setRoute("/app-archive.json", route);
       },
       "Update download from " + m_scenario.feedUrl() + " exceeds the 4194304-byte limit (4194305 bytes)."},
      {"not UTF-8",
       [&] {
         testfeed::Route route;
         // The byte 0xFF cannot occur in UTF-8, so the text is refused before its JSON matters.
         route.body = "{\"schemaVersion\":3,\"appName\":\"\xff\"}";
         m_server.setRoute("/app-archive.json", route);
       },
       "app-archive.json is not UTF-8 text."},
      {"stalled feed",
       [&] {
         testfeed::Route route;
         route.body = "{}";
         route.stallAfterHeaders = true;
         m_server.setRoute("/app-archive.json", route);
       },
       "No data from " + m_scenario.feedUrl() + " for 1.5 s."},
  };
  for (const auto &c : cases) {
    // Serves a valid feed and descriptor again before each case, which undoes what the previous
    // case replaced. Without this, a broken feed would hide the errors of the descriptor cases
    // after it.
    m_scenario.serveRelease(v, 40, kArtifact);
    c.stage();
    EXPECT_EQ(check(), c.message) << c.name;
    EXPECT_TRUE(leftovers().isEmpty()) << c.name;
  }
}

TEST_F(UpdateCheck, MinimumUpdaterVersion) {
  const struct {
    const char *minimum;
    // The rows fix the updater's own version between 3.2.3, which is accepted, and 3.2.4, which is
    // too new. A change of that version needs new rows. An empty minimum sets no bound, while an
    // unreadable one is an error and is not ignored.
    QString expected;
  } cases[] = {{"3.2.4", "none"},
               {"3.2.3", "update 1.4.0"},
               {"", "update 1.4.0"},
               {"abc", "Could not parse \"abc\"."}};
  for (const auto &c : cases) {
    m_scenario.serveRelease("1.4.0", 40, kArtifact);
    ReleaseDescriptor d = m_scenario.descriptor("1.4.0", 40, kArtifact);
    d.minimumUpdaterVersion = c.minimum;
    m_scenario.serveDescriptor("1.4.0", d);
    EXPECT_EQ(check(), c.expected) << c.minimum;
  }
}

TEST_F(UpdateCheck, AnOldSignedFeedCannotHideANewerRelease) {
  m_scenario.serveRelease("1.4.0", 40, kArtifact);
  EXPECT_EQ(check(), "update 1.4.0");
  // The same publisher's older feed, validly signed, played back.
  m_scenario.serveRelease("1.3.0", 35, kArtifact);
  EXPECT_EQ(check(), "app-archive.json is older than a feed already accepted.");
  // The one request belongs to the first check. The older feed is refused before its descriptor is
  // fetched.
  EXPECT_EQ(descriptorRequests(), 1);
  // Newer or equal feeds are accepted again.
  m_scenario.serveRelease("1.4.0", 40, kArtifact);
  EXPECT_EQ(check(), "update 1.4.0");
}

TEST_F(UpdateCheck, ConstructionRefusesBadArguments) {
  try {
    // The identifier consists of spaces only, which counts as blank just as an empty one would.
    UpdateClient bad(m_scenario.feedUrl(), {}, "  ", m_scenario.trustedKeys(), m_transport, m_accepted);
    ADD_FAILURE();
  } catch (const ArgumentError &error) {
    EXPECT_EQ(error.name(), "expectedPackageId");
    EXPECT_EQ(error.text(), "must not be blank");
  }
  // Here the identifier is acceptable and the set of trusted keys is empty, so construction itself
  // fails and no check can run without keys.
  EXPECT_THROW(UpdateClient(m_scenario.feedUrl(), {}, "p", {}, m_transport, m_accepted), FormatError);
}
