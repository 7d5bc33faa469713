// Download, verify and stage a release from the test feed server, and the one claim of a stage.
#include "FakeProcessRunner.h"
#include "FeedScenario.h"
#include "ZipBuilder.h"

#include "Waits.h"
#include "core/Errors.h"
#include "core/StageProvenance.h"
#include "core/UpdateStaging.h"
#include "io/FileUpdateTransport.h"
#include "io/HttpUpdateTransport.h"
#include "platform/http/HttpClient.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

using namespace tessary;
using tessary::testing::ZipBuilder;
using testfeed::FeedScenario;

namespace {

// The program carries the build stamp of `programBuild` ("<version>+<build>"), by default the
// one its install-info.json names; an empty one leaves the stamp out.
ZipBuilder releaseZip(const QByteArray &packageId = "org.tallowmark.desktop", bool helper = true,
                      const QByteArray &version = "1.4.0", const QByteArray &build = "40",
                      std::optional<QByteArray> programBuild = std::nullopt) {
  const QByteArray built = programBuild.value_or(version + "+" + build);
  ZipBuilder zip;
  zip.folder("tallowmark/").folder("tallowmark/bin/").folder("tallowmark/lib/");
  // The reader's own prefix, standing alone as in any program that holds the reader, comes first.
  zip.file("tallowmark/bin/tallowmark",
           QByteArray(20000, 'T') + QByteArray("tallowmark-build-stamp:\0", 24) + QByteArray(100, 'T') +
               (built.isEmpty() ? QByteArray() : "tallowmark-build-stamp:" + built + ";") +
               QByteArray(100, 'T'),
           0100755);
  if (helper)
    zip.file("tallowmark/libexec/tallowmark/tessary-install-helper", "helper", 0100755);
  zip.file("tallowmark/share/tallowmark/install-info.json", R"({"packageId":")" + packageId +
                                                                R"(","version":")" + version +
                                                                R"(","buildNumber":)" + build + "}");
  return zip;
}

class StageFlow : public ::testing::Test {
protected:
  void SetUp() override {
    m_server.start();
    m_client.addAuthorities({m_server.certificates().authority});
    m_options.temporaryDirectory = m_temp.path();
    m_options.installDirectory = m_temp.filePath("not-an-install");
    QDir().mkpath(m_sentinel.filePath("keep"));
    m_updater = std::make_unique<UpdateClient>(
        m_scenario.feedUrl(), DesktopVersionInfo::fromParts(QString("30"), QString("1.2.0")),
        FeedScenario::packageId(), m_scenario.trustedKeys(), m_transport, m_accepted, m_options);
  }

  std::shared_ptr<UpdateCheckResult> checked() { return testsupport::waitFor(m_updater->checkForUpdate()); }

  QString stageFailure(const std::shared_ptr<UpdateCheckResult> &result) {
    try {
      testsupport::waitFor(downloadVerifyAndStage(*m_updater, result, {}));
      return {};
    } catch (const TessaryError &error) {
      return error.message();
    }
  }
  QString claimFailure(const std::shared_ptr<UpdateStageResult> &stage) {
    try {
      testsupport::waitFor(claimRetainedVerifiedStageForDispatch(
          FeedScenario::packageId(), stage->checkGeneration, m_updater.get(), stage));
      return {};
    } catch (const TessaryError &error) {
      return error.message();
    }
  }
  QStringList stages() const {
    return QDir(m_temp.path())
        .entryList({"tessary_stage_*", "tessary_index_*"}, QDir::AllEntries | QDir::Hidden);
  }

  QTemporaryDir m_temp;
  QTemporaryDir m_sentinel;
  testfeed::TestFeedServer m_server{std::chrono::seconds(60)};
  FeedScenario m_scenario{m_server, releasesign::SigningKey::generate()};
  platform::http::HttpClient m_client;
  HttpUpdateTransport m_http{&m_client, UpdateRetryPolicy{},
                             [](std::chrono::milliseconds) -> QCoro::Task<void> { co_return; }};
  FileUpdateTransport m_file;
  CompositeUpdateTransport m_transport{m_http, m_file};
  MemoryAcceptedReleaseStore m_accepted;
  UpdateClientOptions m_options;
  std::unique_ptr<UpdateClient> m_updater;
};

} // namespace

TEST_F(StageFlow, StagesSealsAndClaimsOnce) {
  m_scenario.serveRelease("1.4.0", 40, releaseZip().build());
  const auto result = checked();
  ASSERT_TRUE(result);
  const auto stage = testsupport::waitFor(downloadVerifyAndStage(*m_updater, result, {}));
  ASSERT_TRUE(stage);
  const QString root = QFileInfo(stage->stagedPath).absolutePath();
  EXPECT_TRUE(root.section('/', -1).startsWith(kStagePrefix));
  EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{".tessary_artifact.zip", ".tessary_release_manifest.json",
                         ".tessary_stage_provenance.json", "tallowmark"}));
  EXPECT_TRUE(QFileInfo(stage->stagedPath + "/bin/tallowmark").isExecutable());
  EXPECT_EQ(stageFailure(result), "Update check result has already been used.");

  EXPECT_EQ(claimFailure(stage), "");
  EXPECT_EQ(claimFailure(stage), "Staged update has already been claimed for dispatch.");
}

TEST_F(StageFlow, AClaimAfterAStagedByteChangedIsRefused) {
  m_scenario.serveRelease("1.4.0", 40, releaseZip().build());
  const auto stage = testsupport::waitFor(downloadVerifyAndStage(*m_updater, checked(), {}));
  QFile program(stage->stagedPath + "/bin/tallowmark");
  ASSERT_TRUE(program.open(QIODevice::ReadWrite));
  program.seek(10);
  program.write("X");
  program.close();
  EXPECT_EQ(claimFailure(stage),
            "Staged update changed after it was verified: Staged update inventory changed.");
}

TEST_F(StageFlow, StaleAndForeignResults) {
  m_scenario.serveRelease("1.4.0", 40, releaseZip().build());
  const auto first = checked();
  const auto second = checked();
  EXPECT_EQ(stageFailure(first), "Update check result is stale.");
  UpdateClient other(m_scenario.feedUrl(), {}, FeedScenario::packageId(), m_scenario.trustedKeys(),
                     m_transport, m_accepted, m_options);
  try {
    testsupport::waitFor(downloadVerifyAndStage(other, second, {}));
    ADD_FAILURE();
  } catch (const StateError &error) {
    EXPECT_EQ(error.message(), "Update check result was created by a different UpdateClient.");
  }
  EXPECT_EQ(stageFailure(second), "Update check result has already been used.");
  EXPECT_TRUE(stages().isEmpty());
}

TEST_F(StageFlow, RefusedArtifacts) {
  const QByteArray good = releaseZip().build();
  ZipBuilder oversize = releaseZip();
  oversize.items.append(tessary::testing::zipItem("tallowmark/lib/huge", "x", true, 0100644, 4294967297));
  ZipBuilder bomb = releaseZip();
  bomb.items.append(tessary::testing::zipItem("tallowmark/lib/bomb", QByteArray(8 * 1024 * 1024, '\0'), true,
                                              0100644, 100));
  ZipBuilder many = releaseZip();
  many.zip64Entries = 100001;
  QByteArray flipped = good;
  flipped[100] = char(flipped[100] ^ 1);
  const struct {
    const char *name;
    QByteArray archive;
    std::optional<QByteArray> served; // what the server sends instead of the archive
    QString message;                  // empty: compared by prefix below
    QString prefix;
  } cases[] = {
      {"one byte flipped", good, flipped, {}, "Artifact SHA-256 mismatch: expected "},
      {"more bytes than declared", good, good + "x", {}, "Update download from "},
      {"zip-slip", ZipBuilder().file("../evil", "x").build(), {}, "Unsafe update path: ../evil", {}},
      {"absolute", ZipBuilder().file("/evil", "x").build(), {}, "Unsafe update path: /evil", {}},
      {"link then through it",
       ZipBuilder().link("tallowmark/out", "../..").file("tallowmark/out/evil", "x").build(),
       {},
       "ZIP entry is a symbolic link: tallowmark/out",
       {}},
      {"duplicate",
       releaseZip().file("tallowmark/bin/tallowmark", "again").build(),
       {},
       "ZIP contains duplicate entry: tallowmark/bin/tallowmark",
       {}},
      {"reserved name",
       releaseZip().file(".tessary_release_manifest.json", "{}").build(),
       {},
       "ZIP entry uses a reserved updater control-plane file: .tessary_release_manifest.json",
       {}},
      {"other top folder",
       ZipBuilder().file("other/bin/tallowmark", "x").build(),
       {},
       {},
       "Staged macOS app must be a directory: "},
      {"other package",
       releaseZip("org.example.other").build(),
       {},
       "Staged update install-info.json names package org.example.other, expected org.tallowmark.desktop.",
       {}},
      {"a signed 1.4.0 that holds 0.0.9",
       releaseZip("org.tallowmark.desktop", true, "0.0.9", "9").build(),
       {},
       "Staged update install-info.json names version 0.0.9+9, the signed release is 1.4.0+40.",
       {}},
      {"the same version of another build",
       releaseZip("org.tallowmark.desktop", true, "1.4.0", "39").build(),
       {},
       "Staged update install-info.json names version 1.4.0+39, the signed release is 1.4.0+40.",
       {}},
      {"a program built as another version than its install-info.json",
       releaseZip("org.tallowmark.desktop", true, "1.4.0", "40", "1.3.9+40").build(),
       {},
       "Staged update program bin/tallowmark is version 1.3.9+40, its install-info.json names 1.4.0+40.",
       {}},
      {"a program of another build",
       releaseZip("org.tallowmark.desktop", true, "1.4.0", "40", "1.4.0+39").build(),
       {},
       "Staged update program bin/tallowmark is version 1.4.0+39, its install-info.json names 1.4.0+40.",
       {}},
      {"a program that names no version",
       releaseZip("org.tallowmark.desktop", true, "1.4.0", "40", "").build(),
       {},
       "Staged update program bin/tallowmark names no version.",
       {}},
      {"no helper",
       releaseZip("org.tallowmark.desktop", false).build(),
       {},
       "Staged update has no install helper libexec/tallowmark/tessary-install-helper.",
       {}},
      {"declared size over the limit",
       oversize.build(),
       {},
       "ZIP entry exceeds the 4294967296-byte limit.",
       {}},
      {"deflate bomb", bomb.build(), {}, "Decoded ZIP entry exceeds the 100-byte limit.", {}},
      {"100001 entries", many.build(), {}, "ZIP contains 100001 entries; limit is 100000.", {}},
  };
  for (const auto &c : cases) {
    m_scenario.serveRelease("1.4.0", 40, c.archive);
    if (c.served)
      m_scenario.serveArtifact("1.4.0", *c.served);
    const QString message = stageFailure(checked());
    if (c.message.isEmpty())
      EXPECT_TRUE(message.startsWith(c.prefix)) << c.name << ": " << message.toStdString();
    else
      EXPECT_EQ(message, c.message) << c.name;
    EXPECT_TRUE(stages().isEmpty()) << c.name;
    EXPECT_FALSE(QFileInfo::exists(m_temp.filePath("evil"))) << c.name;
    EXPECT_EQ(QDir(m_sentinel.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"keep"});
  }
}

namespace {

class MacOSStageFlow : public StageFlow {
protected:
  void SetUp() override {
    m_server.start();
    m_client.addAuthorities({m_server.certificates().authority});
    m_options.temporaryDirectory = m_temp.path();
    m_options.profile = PlatformProfile::macosProfile();
    m_options.processRunner = &m_runner;
    m_options.installDirectory = m_temp.filePath("Running.app");
    m_updater = std::make_unique<UpdateClient>(
        m_macScenario.feedUrl(), DesktopVersionInfo::fromParts(QString("30"), QString("1.2.0")),
        FeedScenario::packageId(), m_macScenario.trustedKeys(), m_transport, m_accepted, m_options);
  }
  void serve(const ReleaseDescriptor &descriptor, const QByteArray &artifact) {
    m_macScenario.serveFeed(m_macScenario.feed({m_macScenario.item("1.4.0", 40)}));
    m_macScenario.serveDescriptor("1.4.0", descriptor);
    m_macScenario.serveArtifact("1.4.0", artifact);
  }

  FeedScenario m_macScenario{m_server, releasesign::SigningKey::generate(), "macos"};
  tessary::testing::FakeProcessRunner m_runner;
};

} // namespace

TEST_F(MacOSStageFlow, InstallerPackageStage) {
  ReleaseDescriptor pkg = m_macScenario.descriptor("1.4.0", 40, "PKG-BYTES");
  pkg.appName = "Tallowmark.app";
  pkg.artifact.kind = "pkgInstaller";
  pkg.install.strategy = "pkgInstaller";
  pkg.install.macosPkg = ReleaseMacOSPkgInstall{};
  pkg.install.macosPkg->expectedPackageIds = {"org.tallowmark.pkg"};
  serve(pkg, "PKG-BYTES");
  m_runner.script = [](const QString &, const QStringList &args) {
    if (args.value(0) == "--expand-full") {
      QDir().mkpath(args.at(2));
      QFile info(args.at(2) + "/PackageInfo");
      info.open(QIODevice::WriteOnly);
      info.write(R"(<pkg-info identifier="org.tallowmark.pkg"/>)");
    }
    return ProcessResult{};
  };
  const auto stage = testsupport::waitFor(downloadVerifyAndStage(*m_updater, checked(), {}));
  EXPECT_EQ(
      QDir(stage->stagedPath).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
      (QStringList{".tessary_release_manifest.json", ".tessary_stage_provenance.json", "installer.pkg"}));
  EXPECT_EQ(m_runner.programs(),
            (QStringList{"/usr/sbin/pkgutil --check-signature", "/usr/sbin/spctl --assess",
                         "/usr/bin/xcrun stapler", "/usr/sbin/pkgutil --expand-full"}));
  EXPECT_EQ(claimFailure(stage), "");
}

TEST_F(MacOSStageFlow, ZippedAppOfAnotherTeamIsRefused) {
  QDir().mkpath(m_temp.filePath("Running.app/Contents"));
  const QByteArray zip = ZipBuilder()
                             .folder("Tallowmark.app/")
                             .file("Tallowmark.app/Contents/Info.plist", "<plist/>")
                             .link("Tallowmark.app/Contents/Frameworks/Current", "A")
                             .build();
  ReleaseDescriptor app = m_macScenario.descriptor("1.4.0", 40, zip);
  app.appName = "Tallowmark.app";
  serve(app, zip);
  m_runner.script = [this](const QString &exe, const QStringList &args) {
    if (exe == "/usr/bin/ditto")
      QDir().mkpath(args.at(3) + "/Tallowmark.app/Contents");
    if (exe == "/usr/bin/plutil")
      return ProcessResult{0, "org.tallowmark.desktop\n", ""};
    if (exe == "/usr/bin/codesign" && args.value(0) == "-dv")
      return ProcessResult{0, "",
                           args.last().startsWith(m_temp.filePath("Running.app")) ? "TeamIdentifier=TEAM1"
                                                                                  : "TeamIdentifier=TEAM2"};
    return ProcessResult{};
  };
  EXPECT_EQ(stageFailure(checked()), "TeamIdentifier mismatch: expected TEAM1, got TEAM2");
  EXPECT_TRUE(stages().isEmpty());
  EXPECT_EQ(m_runner.calls.at(0).mid(0, 3), (QStringList{"/usr/bin/ditto", "-x", "-k"}));
}

namespace {

class DiskImageStageFlow : public MacOSStageFlow {
protected:
  void SetUp() override {
    MacOSStageFlow::SetUp();
    QDir().mkpath(m_sentinel.filePath("keep"));
    QFile file(m_sentinel.filePath("keep/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  void serveImage(bool verifyPrimarySignature) {
    ReleaseDescriptor dmg = m_macScenario.descriptor("1.4.0", 40, kImage);
    dmg.appName = "Tallowmark.app";
    dmg.artifact.kind = "dmg";
    dmg.install.macosDmg = ReleaseMacOSDmgInstall{"Tallowmark.app", verifyPrimarySignature};
    serve(dmg, kImage);
  }
  // Tools that answer like a machine where the image mounts at /Volumes/Tallowmark; `fault`
  // changes one answer.
  void script(std::function<std::optional<ProcessResult>(const QString &, const QStringList &)> fault = {}) {
    m_runner.script = [this, fault](const QString &exe, const QStringList &args) {
      if (fault)
        if (const std::optional<ProcessResult> changed = fault(exe, args))
          return *changed;
      if (args.value(0) == "attach")
        return ProcessResult{
            0, "/dev/disk4\tGUID_partition_scheme\t\n/dev/disk4s1\tApple_HFS\t/Volumes/Tallowmark\n", ""};
      if (exe == "/usr/bin/ditto") {
        QDir().mkpath(args.at(1) + "/Contents/MacOS");
        QFile program(args.at(1) + "/Contents/MacOS/Tallowmark");
        program.open(QIODevice::WriteOnly);
        program.write("app");
      }
      return ProcessResult{};
    };
  }
  // The stage folder the tools were pointed at (from the attach call).
  QString attachedStage() const {
    for (const QStringList &call : m_runner.calls)
      if (call.value(1) == "attach")
        return QFileInfo(call.last()).absolutePath();
    return {};
  }

  const QByteArray kImage = QByteArray(5000, 'D');
};

} // namespace

TEST_F(DiskImageStageFlow, CopiesTheAppOutOfTheMountedImage) {
  for (const bool verify : {true, false}) {
    serveImage(verify);
    script();
    m_runner.calls.clear();
    const auto stage = testsupport::waitFor(downloadVerifyAndStage(*m_updater, checked(), {}));
    ASSERT_TRUE(stage);
    const QString root = attachedStage();
    EXPECT_EQ(stage->stagedPath, root + "/Tallowmark.app");
    QList<QStringList> expected;
    if (verify)
      expected << QStringList{"/usr/sbin/spctl", "--assess",
                              "--type",          "open",
                              "--context",       "context:primary-signature",
                              "--verbose=2",     root + "/artifact.dmg"};
    expected << QStringList{"/usr/bin/hdiutil", "attach", "-readonly", "-nobrowse", root + "/artifact.dmg"}
             << QStringList{"/usr/bin/ditto", "/Volumes/Tallowmark/Tallowmark.app", root + "/Tallowmark.app"}
             << QStringList{"/usr/bin/hdiutil", "detach", "/Volumes/Tallowmark"};
    // No code-signing gates on the copied app: the image's own assessment stands for it.
    EXPECT_EQ(m_runner.calls, expected) << verify;
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{".tessary_release_manifest.json", ".tessary_stage_provenance.json", "artifact.dmg",
                           "Tallowmark.app"}));
    EXPECT_EQ(claimFailure(stage), "");
  }
}

TEST_F(DiskImageStageFlow, EveryFailureDetachesAndRemovesTheStage) {
  const QString outside = m_sentinel.filePath("keep");
  const struct {
    const char *name;
    std::function<std::optional<ProcessResult>(const QString &, const QStringList &)> fault;
    QString message; // a leading "*" compares the rest as a prefix
    QStringList programs;
  } cases[] = {
      {"image assessment refused",
       [](const QString &exe, const QStringList &) -> std::optional<ProcessResult> {
         if (exe == "/usr/sbin/spctl")
           return ProcessResult{3, "", "rejected"};
         return std::nullopt;
       },
       "rejected",
       {"/usr/sbin/spctl --assess"}},
      {"attach names no mount point",
       [](const QString &, const QStringList &args) -> std::optional<ProcessResult> {
         if (args.value(0) == "attach")
           return ProcessResult{0, "/dev/disk7\tGUID_partition_scheme\t\n/dev/disk7s1\tApple_HFS\t\n", ""};
         return std::nullopt;
       },
       "hdiutil attach output did not contain a mount point.",
       {"/usr/sbin/spctl --assess", "/usr/bin/hdiutil attach", "/usr/bin/hdiutil detach"}},
      {"copy fails",
       [](const QString &exe, const QStringList &) -> std::optional<ProcessResult> {
         if (exe == "/usr/bin/ditto")
           return ProcessResult{1, "", "ditto: No space left on device"};
         return std::nullopt;
       },
       "ditto: No space left on device",
       {"/usr/sbin/spctl --assess", "/usr/bin/hdiutil attach",
        "/usr/bin/ditto /Volumes/Tallowmark/Tallowmark.app", "/usr/bin/hdiutil detach"}},
      {"the copy is a link out of the stage",
       [outside](const QString &exe, const QStringList &args) -> std::optional<ProcessResult> {
         if (exe != "/usr/bin/ditto")
           return std::nullopt;
         ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(args.at(1)).constData());
         return ProcessResult{};
       },
       "*Staged macOS app must be a real directory, not a symlink: ",
       {"/usr/sbin/spctl --assess", "/usr/bin/hdiutil attach",
        "/usr/bin/ditto /Volumes/Tallowmark/Tallowmark.app", "/usr/bin/hdiutil detach"}},
  };
  for (const auto &c : cases) {
    serveImage(true);
    script(c.fault);
    m_runner.calls.clear();
    const QString message = stageFailure(checked());
    if (c.message.startsWith('*'))
      EXPECT_TRUE(message.startsWith(c.message.mid(1))) << c.name << ": " << message.toStdString();
    else
      EXPECT_EQ(message, c.message) << c.name;
    EXPECT_EQ(m_runner.programs(), c.programs) << c.name;
    // Detached by the device when no mount point showed, else by the mount point.
    const QStringList last = m_runner.calls.last();
    if (last.value(1) == "detach") {
      EXPECT_EQ(last.value(2), c.programs.size() == 3 ? "/dev/disk7" : "/Volumes/Tallowmark") << c.name;
    }
    EXPECT_TRUE(stages().isEmpty()) << c.name;
    EXPECT_TRUE(QFileInfo::exists(m_sentinel.filePath("keep/file"))) << c.name;
  }
}
