// The macOS tool checks, answered by a scripted process runner.
#include "core/MacOSVerification.h"
#include "FakeProcessRunner.h"
#include "Waits.h"
#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace tessary;
using tessary::testing::FakeProcessRunner;

namespace {

// Runs the task to its end and turns a TessaryError into its message, so that tests can compare
// outcomes as strings. A result value is dropped and an empty string returned; exceptions of other
// types pass through.
template <typename T> QString failure(QCoro::Task<T> task) {
  try {
    testsupport::waitFor(std::move(task));
    return {};
  } catch (const TessaryError &error) {
    return error.message();
  }
}

// Creates missing parent directories first, so scripts can write into a tree that does not exist
// yet. ASSERT_TRUE needs a void function and leaves only this one on failure; the calling test
// goes on.
void write(const QString &path, const QByteArray &bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

} // namespace

TEST(MacOSVerification, PackageChecksAndIdentifiers) {
  QTemporaryDir temp, outside;
  write(outside.filePath("PackageInfo"), R"(<pkg-info format-version="2" identifier="c"/>)");
  FakeProcessRunner runner;
  // Plays the part of pkgutil: for the expansion call it builds a package tree at the destination,
  // which is the third argument. value(0) tolerates an empty list, while at(2) is reached only for
  // a call known to carry a destination.
  runner.script = [&](const QString &, const QStringList &args) {
    if (args.value(0) == "--expand-full") {
      write(args.at(2) + "/Base.pkg/PackageInfo",
            R"(<pkg-info format-version="2" identifier="a" version="1"/>)");
      // The expected identifiers are spread over two kinds of file: "a" is in a nested
      // PackageInfo, "b" and "b2" are in Distribution. The entry for "b2" has no version and must
      // still be found.
      write(args.at(2) + "/Distribution", R"(<pkg-ref id="b" version="1"/><pkg-ref id="b2"/>)");
      ::symlink(QFile::encodeName(outside.path()).constData(),
                QFile::encodeName(args.at(2) + "/linked").constData());
    }
    return ProcessResult{};
  };
  const QString factoryDir = temp.filePath("tessary_pkg_expand_1");
  // The factory creates the directory anew on each call, because the verifier removes it after
  // every expansion and the test verifies twice with the same path.
  MacOSDistributionVerifier verifier(runner, [&] {
    QDir().mkpath(factoryDir);
    return factoryDir;
  });
  EXPECT_EQ(failure(verifier.verifyPkgInstaller({"a", "b", "b2"}, "/stage/artifact.pkg")), "");
  // The exact list fixes the order: signature, assessment and stapled ticket are all checked
  // before the package is unpacked.
  EXPECT_EQ(runner.calls,
            (QList<QStringList>{
                {"/usr/sbin/pkgutil", "--check-signature", "/stage/artifact.pkg"},
                {"/usr/sbin/spctl", "--assess", "--type", "install", "--verbose=2", "/stage/artifact.pkg"},
                {"/usr/bin/xcrun", "stapler", "validate", "/stage/artifact.pkg"},
                {"/usr/sbin/pkgutil", "--expand-full", "/stage/artifact.pkg", factoryDir + "/expanded"}}));
  EXPECT_FALSE(QFileInfo::exists(factoryDir));
  // "c" lies behind a link, which the walk does not follow.
  EXPECT_EQ(failure(verifier.verifyPkgInstaller({"a", "c"}, "/stage/artifact.pkg")),
            "Expanded PKG metadata did not contain expected package identifier c.");
  EXPECT_FALSE(QFileInfo::exists(factoryDir));
  // Removing the expanded tree must delete the link itself and not what it points to.
  EXPECT_TRUE(QFileInfo::exists(outside.filePath("PackageInfo")));

  runner.calls.clear();
  runner.script = [](const QString &exe, const QStringList &) {
    return exe == "/usr/sbin/spctl" ? ProcessResult{3, "rejected\n", "source=no usable signature\n"}
                                    : ProcessResult{};
  };
  EXPECT_EQ(failure(verifier.verifyPkgInstaller({"a"}, "/p.pkg")), "rejected\nsource=no usable signature\n");
  // The signature check passes and the assessment fails, so neither the stapler nor the expansion
  // is started. The message joins standard output and standard error, in that order.
  EXPECT_EQ(runner.calls.size(), 2);
}

TEST(MacOSVerification, MountPoints) {
  // The first row has an empty mount field and is passed over; the second gives the path in its
  // third tab-separated field, where the space inside the volume name must survive.
  EXPECT_EQ(parseHdiutilMountPoint("/dev/disk4\tGUID_partition_scheme\t\n"
                                   "/dev/disk4s1\tApple_HFS\t/Volumes/Tallowmark 1.4\n\n"),
            "/Volumes/Tallowmark 1.4");
  // A line without tabs is searched for the volume path, and the blanks after it are trimmed.
  EXPECT_EQ(parseHdiutilMountPoint("mounted at /Volumes/Tallowmark Installer  \n"),
            "/Volumes/Tallowmark Installer");
  EXPECT_EQ(parseHdiutilMountPoint("/dev/disk4\tGUID_partition_scheme\n"), "");
}

TEST(MacOSVerification, DiskImagesAreAlwaysDetached) {
  FakeProcessRunner runner;
  MacOSDistributionVerifier verifier(runner);
  runner.script = [](const QString &, const QStringList &args) {
    if (args.value(0) == "attach")
      return ProcessResult{0, "/dev/disk5\tGUID_partition_scheme\t\n/dev/disk5s1\tApple_HFS\t/Volumes/T\n",
                           ""};
    return ProcessResult{};
  };
  // The co_return is never reached, but it makes the lambda a coroutine. The exception is
  // therefore stored in the task and appears when the task is awaited, not when the lambda is
  // called.
  std::function<QCoro::Task<QString>(MountedDmg)> failing = [](MountedDmg) -> QCoro::Task<QString> {
    throw StateError("copy failed");
    co_return QString();
  };
  // With false no assessment is run, so the only programs are attach and detach. The detach
  // happens although the callback threw, and the callback's own error is what reaches the caller.
  EXPECT_EQ(failure(verifier.withMountedVerifiedDmg("/s/artifact.dmg", false, failing)), "copy failed");
  EXPECT_EQ(runner.programs(), (QStringList{"/usr/bin/hdiutil attach", "/usr/bin/hdiutil detach"}));
  EXPECT_EQ(runner.calls.last(), (QStringList{"/usr/bin/hdiutil", "detach", "/Volumes/T"}));

  runner.calls.clear();
  // Captures live in the callable and not in the coroutine frame, so the callable has to outlive
  // the task; here waitFor finishes while the local is still in scope.
  std::function<QCoro::Task<QString>(MountedDmg)> copy = [&](MountedDmg mounted) -> QCoro::Task<QString> {
    co_return co_await verifier.copyAppFromMountedDmg("Tallowmark.app", "/stage", mounted);
  };
  EXPECT_EQ(testsupport::waitFor(verifier.withMountedVerifiedDmg("/s/artifact.dmg", true, copy)),
            "/stage/Tallowmark.app");
  EXPECT_EQ(runner.calls.at(0).at(0), "/usr/sbin/spctl");
  // With true the assessment comes first, so the calls are spctl at 0, attach at 1 and ditto at 2.
  // Ditto gets the full target path, bundle name included, which is also the value returned.
  EXPECT_EQ(runner.calls.at(2),
            (QStringList{"/usr/bin/ditto", "/Volumes/T/Tallowmark.app", "/stage/Tallowmark.app"}));

  // No mount point in the output: the device it names is still detached.
  runner.calls.clear();
  runner.script = [](const QString &, const QStringList &args) {
    return args.value(0) == "attach" ? ProcessResult{0, "/dev/disk6\tGUID_partition_scheme\t\n", ""}
                                     : ProcessResult{};
  };
  EXPECT_EQ(failure(verifier.mountDmgReadOnly("/s/artifact.dmg")),
            "hdiutil attach output did not contain a mount point.");
  EXPECT_EQ(runner.calls.last(), (QStringList{"/usr/bin/hdiutil", "detach", "/dev/disk6"}));

  // A rejected assessment stops before anything is attached.
  runner.calls.clear();
  runner.script = [](const QString &exe, const QStringList &) {
    return exe == "/usr/sbin/spctl" ? ProcessResult{3, "", "rejected"} : ProcessResult{};
  };
  EXPECT_EQ(failure(verifier.mountVerifiedDmg("/s/artifact.dmg", true)), "rejected");
  EXPECT_EQ(runner.calls.size(), 1);
}

TEST(MacOSVerification, ApplicationGates) {
  FakeProcessRunner runner;
  MacOSDistributionVerifier verifier(runner);
  // The script captures this by reference, so assigning a new team below changes the scripted
  // answer without a new script.
  QString team = "TEAM123";
  runner.script = [&](const QString &exe, const QStringList &args) {
    // The leading blank and the line end must be trimmed, or the comparison with the expected
    // identifier would fail.
    if (exe == "/usr/bin/plutil")
      return ProcessResult{0, " org.tallowmark.desktop\n", ""};
    // codesign is started twice, for --verify and for -dv, and only the second prints details.
    // They are placed in standard error, where the verifier has to look for the team.
    if (exe == "/usr/bin/codesign" && args.value(0) == "-dv")
      return ProcessResult{0, "", "Executable=/x\nTeamIdentifier=" + team + "\nSealed Resources"};
    return ProcessResult{};
  };
  EXPECT_EQ(failure(verifier.verifyMacOSNativeGates("/s/T.app", "org.tallowmark.desktop", "TEAM123")), "");
  EXPECT_EQ(runner.programs(),
            (QStringList{"/usr/bin/codesign --verify", "/usr/sbin/spctl --assess", "/usr/bin/xcrun stapler",
                         "/usr/bin/plutil -extract", "/usr/bin/codesign -dv"}));
  EXPECT_EQ(runner.calls.at(3), (QStringList{"/usr/bin/plutil", "-extract", "CFBundleIdentifier", "raw", "-o",
                                             "-", "/s/T.app/Contents/Info.plist"}));
  team = "OTHER99";
  EXPECT_EQ(failure(verifier.verifyMacOSNativeGates("/s/T.app", "org.tallowmark.desktop", "TEAM123")),
            "TeamIdentifier mismatch: expected TEAM123, got OTHER99");
  // The team is still OTHER99 here, so both values are wrong. The bundle identifier is reported
  // because it is compared before the team.
  EXPECT_EQ(failure(verifier.verifyMacOSNativeGates("/s/T.app", "org.other", "TEAM123")),
            "CFBundleIdentifier mismatch: expected org.other, got org.tallowmark.desktop");
  // A blank team counts as a missing one.
  team = " ";
  EXPECT_EQ(failure(verifier.readCodeSignTeamIdentifier("/s/T.app")),
            "codesign output did not contain TeamIdentifier.");
  // Here standard error comes before standard output, giving "errout"; the failed package
  // assessment above joins them the other way round.
  runner.script = [](const QString &, const QStringList &) { return ProcessResult{3, "out", "err"}; };
  EXPECT_EQ(failure(verifier.runDittoExtractZip("/s/a.zip", "/s")), "Command failed with exit 3: errout");
}

TEST(MacOSVerification, DefaultRunnerRunsWithoutAShell) {
  DefaultProcessRunner runner;
  // Both arguments would change under a shell: the semicolon would end the command and $HOME would
  // be expanded. Unchanged output shows that they reach the program as they are.
  const ProcessResult result = testsupport::waitFor(runner.run("/bin/echo", {"a;b", "$HOME"}));
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.standardOutput, "a;b $HOME\n");
  // The limit of 200 milliseconds is far below the five seconds of the sleep, so the run has to
  // end with an error instead of a result.
  DefaultProcessRunner quick(std::chrono::milliseconds(200));
  EXPECT_TRUE(failure(quick.run("/bin/sleep", {"5"})).contains("did not finish"));
}
