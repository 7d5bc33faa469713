// A controller wired to the test feed server, a scripted native side and a memory marker store.
#pragma once

#include "FakeNativeSide.h"
#include "FakeProcessRunner.h"
#include "FeedScenario.h"
#include "ZipBuilder.h"

#include "Waits.h"
#include "controller/TessaryController.h"
#include "core/Errors.h"
#include "io/FileUpdateTransport.h"
#include "io/HttpUpdateTransport.h"
#include "platform/http/HttpClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// GoogleTest finds this by argument-dependent lookup, so it stands in the global namespace beside
// QString. Inside `tessary` it would not be found, and failures would not show the plain text.
inline void PrintTo(const QString &text, std::ostream *out) {
  *out << '"' << text.toStdString() << '"';
}

namespace tessary {

// The descriptor is dereferenced without a test, so the controller must already hold one when this
// is called.
struct TessaryControllerTestAccess {
  static void dropDescriptorSignature(TessaryController &controller) {
    controller.m_releaseDescriptor->signature.reset();
  }
};

namespace testing {

// Version and build go into both the program's stamp and install-info.json, so the two agree. The
// defaults give "tallowmark-build-stamp:1.4.0+40;" after 2000 filler bytes.
inline QByteArray releaseZip(const QByteArray &version = "1.4.0", int build = 40) {
  ZipBuilder zip;
  zip.folder("tallowmark/").folder("tallowmark/bin/").folder("tallowmark/lib/");
  zip.file("tallowmark/bin/tallowmark",
           QByteArray(2000, 'T') + "tallowmark-build-stamp:" + version + "+" + QByteArray::number(build) +
               ";",
           0100755);
  zip.file("tallowmark/libexec/tallowmark/tessary-install-helper", "helper", 0100755);
  zip.file("tallowmark/share/tallowmark/install-info.json",
           R"({"packageId":"org.tallowmark.desktop","version":")" + version + R"(","buildNumber":)" +
               QByteArray::number(build) + "}");
  return zip.build();
}

inline Instant at(const char *text) {
  return parseIsoInstant(QString::fromLatin1(text)).instant;
}

// The failure's message, or "" when the task succeeded.
template <typename T> QString failureOf(QCoro::Task<T> task) {
  try {
    testsupport::waitFor(std::move(task));
    return {};
  } catch (...) {
    return failureMessage(std::current_exception());
  }
}

using ::testsupport::runUntil;

template <typename S> bool holds(const TessaryController &controller) {
  return std::holds_alternative<S>(controller.state());
}

// Empty for any state but UpdateFailed, so a table row can expect "" where no failure is due.
inline QString failedMessage(const TessaryController &controller) {
  const auto *failed = std::get_if<UpdateFailed>(&controller.state());
  return failed ? failureMessage(failed->error) : QString();
}

// Tests put a release on the local server with serve(), make a controller, and drive its tasks to
// the end with waitFor(). `m_options` holds addresses of the fixture's members, so a controller
// must not outlive the fixture.
class ControllerFixture : public ::testing::Test {
protected:
  void SetUp() override {
    m_server.start();
    m_client.addAuthorities({m_server.certificates().authority});
    m_options.transport = &m_transport;
    m_options.platform = &m_platform;
    m_options.clientOptions.temporaryDirectory = m_temp.path();
    m_options.clientOptions.installDirectory = m_temp.filePath("not-an-install");
    // Reads `m_now` at each call, so a test can move the time after the controller has been made.
    m_options.clock = [this] { return m_now; };
    m_options.installLockPath = m_temp.filePath("data/tessary/install.lock");
    m_options.processRunner = &m_runner;
  }

  // By default nothing runs at construction and the test starts each step itself. Passing false
  // lets the start-up recovery and check run.
  std::unique_ptr<TessaryController> makeController(bool skipInitialCheck = true) {
    return std::make_unique<TessaryController>(m_scenario.feedUrl(), testfeed::FeedScenario::packageId(),
                                               m_store, m_scenario.trustedKeys(), skipInitialCheck,
                                               m_options);
  }

  // The feed offers one release, edited by `edit` before it is signed.
  template <typename Edit> void serve(const QString &version, std::int64_t build, Edit edit) {
    // The same bytes go into the descriptor and onto the server, so what the descriptor says about
    // the artifact holds for the download.
    const QByteArray artifact = releaseZip(version.toUtf8(), int(build));
    ReleaseIndex index = m_scenario.feed({m_scenario.item(version, build)});
    edit(index);
    m_scenario.serveFeed(index);
    m_scenario.serveDescriptor(version, m_scenario.descriptor(version, build, artifact));
    m_scenario.serveArtifact(version, artifact);
  }
  void serve(const QString &version = QStringLiteral("1.4.0"), std::int64_t build = 40) {
    serve(version, build, [](ReleaseIndex &) {});
  }
  // The release of serve(), its artifact sent one byte per interval.
  void serveTrickled(std::chrono::milliseconds every) {
    // Sets up the feed and descriptor first; the route below then replaces the one for the
    // artifact. Its body is built anew, so releaseZip() must give the same bytes on each call, or
    // the descriptor would no longer fit.
    serve();
    testfeed::Route trickle;
    trickle.body = releaseZip();
    trickle.trickleEvery = every;
    m_server.setRoute(testfeed::FeedScenario::artifactPath("1.4.0"), trickle);
  }

  // Checked, downloaded and staged.
  std::unique_ptr<TessaryController> readyController() {
    // Needs a release from serve() first. The state is checked with EXPECT because ASSERT cannot
    // be used in a function that returns a value.
    auto controller = makeController();
    testsupport::waitFor(controller->checkVersion());
    testsupport::waitFor(controller->downloadUpdate());
    EXPECT_TRUE(holds<UpdateReadyToInstall>(*controller));
    return controller;
  }

  std::optional<UpdateInstallRecoveryMarker> storedMarker() {
    return testsupport::waitFor(m_store.readPendingInstall(kUpdateChannel));
  }

  QStringList stages() const { return QDir(m_temp.path()).entryList({"tessary_stage_*"}, QDir::Dirs); }

  // The order of the members matters: `m_scenario`, `m_http` and `m_transport` refer to members
  // declared above them, which are therefore built earlier and destroyed later. The temporary
  // folder goes last.
  QTemporaryDir m_temp;
  testfeed::TestFeedServer m_server{std::chrono::seconds(60)};
  testfeed::FeedScenario m_scenario{m_server, releasesign::SigningKey::generate()};
  platform::http::HttpClient m_client;
  // The last argument is a wait that returns at once, so retries cost the tests no time.
  HttpUpdateTransport m_http{&m_client, UpdateRetryPolicy{},
                             [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; }};
  FileUpdateTransport m_file;
  CompositeUpdateTransport m_transport{m_http, m_file};
  FakeNativeSide m_native;
  MethodChannelTessary m_platform;
  FakeProcessRunner m_runner;
  MemoryUpdateRecoveryStore m_store;
  Instant m_now = at("2026-03-05T07:04:05.123456Z");
  TessaryControllerOptions m_options;
};

} // namespace testing
} // namespace tessary
