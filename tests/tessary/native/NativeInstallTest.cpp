// The Linux installer with real processes in a temporary prefix: the native side prepares, the
// helper commits, a stand-in program is relaunched, and a recovery after a killed helper leaves
// exactly the old tree or the new one.
#include "native/InstallJournal.h"
#include "native/TessaryPlugin.h"

#include "Waits.h"
#include "platform/MethodChannel.h"

#include "BuildPaths.h"
#include "core/OwnedStaging.h"
#include "core/StageProvenance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace tessary::native;
using tessary::StagedUpdateProvenanceEntry;

namespace {

const QString kPackage = QStringLiteral("org.tallowmark.desktop");
// Written in lower case on purpose: the same id in capitals is refused as an invalid argument.
const QString kTransaction = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

// Creates missing parent folders and replaces an existing file. Permissions are set after closing,
// so they do not depend on the umask: owner read and write plus whatever the caller adds. A failed
// ASSERT returns from this helper alone, and the calling test goes on.
void writeFile(const QString &path, const QByteArray &bytes, QFileDevice::Permissions extra = {}) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | extra);
}

void copyExecutable(const QString &from, const QString &to) {
  QFile source(from);
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  writeFile(to, source.readAll(), QFileDevice::ExeOwner);
}

// An install tree of the given version with the stand-in program and the test helper.
void makeTree(const QString &root, const char *version, int build, const char *marker) {
  copyExecutable(testpaths::path(TESSARY_FAKE_PROGRAM), root + "/bin/tallowmark");
  copyExecutable(testpaths::path(TESSARY_TEST_HELPER), root + "/libexec/tallowmark/tessary-install-helper");
  writeFile(root + "/share/tallowmark/install-info.json",
            QStringLiteral(R"({"packageId":"%1","version":"%2","buildNumber":%3})")
                .arg(kPackage, version)
                .arg(build)
                .toUtf8());
  // The file is named after the marker and contains it, so the old and new trees differ in more
  // than the version file.
  writeFile(root + "/lib/" + marker, marker);
}

using testsupport::runUntil;

// A temporary prefix with an install of 1.2.0, a sealed stage of 1.4.0 and a running stand-in for
// the program.
class Prefix {
public:
  // Leaves everything ready for install(): the old tree is in place, the stage is sealed and the
  // process to wait for is running. Tests change the configuration or the environment between this
  // and install().
  Prefix() {
    m_install = m_prefix.path() + "/tallowmark";
    makeTree(m_install, "1.2.0", 30, "old");
    // A second copy of the old tree outside the prefix. The installed one gets moved or replaced,
    // so comparisons need a copy that stays put.
    makeTree(m_reference.path() + "/old", "1.2.0", 30, "old");
    stage("1.4.0", 40);
    // Plays the running program that the helper waits for. It sleeps for 30 seconds, longer than
    // the 10-second helper wait set below, so a test has to end it itself when it wants the
    // install to go on.
    m_standIn.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    // The process id is not available until the process has started, and the configuration needs
    // it.
    m_standIn.waitForStarted();
    m_config.installDirectory = m_install;
    m_config.appDataDirectory = m_data.path();
    m_config.programPid = pid_t(m_standIn.processId());
    m_config.arguments = {QStringLiteral("--from-test")};
    m_config.helperWaitMs = 10000;
    // Names the file to which the relaunched program appends its line. It has to be in the
    // environment before the helper is started.
    qputenv("TESSARY_FAKE_REPORT", report().toLocal8Bit());
  }
  // These variables belong to the whole test process, so leaving them set would pause or fail the
  // helper in later tests.
  ~Prefix() {
    qunsetenv("TESSARY_HELPER_PAUSE_AT");
    qunsetenv("TESSARY_HELPER_EXCHANGE_ERRNO");
    qunsetenv("TESSARY_FAKE_REPORT");
    if (m_standIn.state() != QProcess::NotRunning) {
      m_standIn.kill();
      m_standIn.waitForFinished();
    }
    // Catches a helper left paused when a test stopped early. The test for greater than zero
    // matters, because kill with pid 0 signals the caller's whole process group.
    if (m_pausedHelper > 0)
      ::kill(m_pausedHelper, SIGKILL);
  }

  // Builds and seals a stage, and may be called again: the path and digest are replaced, so
  // request() describes the newest stage.
  void stage(const char *version, int build) {
    const QString root = tessary::createOwnedStagingDirectoryNow(m_stages.path());
    m_stagingPath = root + "/tallowmark";
    // The tree must be complete before the provenance is written, since a file changed or added
    // later makes verification fail.
    makeTree(m_stagingPath, version, build, "new");
    // The folder name is the stage prefix followed by the nonce, so cutting off the prefix gives
    // the nonce to record.
    const QString nonce = QFileInfo(root).fileName().mid(tessary::kStagePrefix.size());
    // The first digest, 64 times "a", must match expectedArtifactSha256 in request().
    m_provenanceSha256 =
        tessary::writeStagedUpdateProvenanceNow(QString(64, 'a'), QString(64, 'b'), nonce, kPackage, root)
            .sha256;
  }

  // A request that passes. These five keys are all that is accepted: one more makes the call
  // answer as not implemented.
  QVariantMap request() const {
    return {{"stagingPath", m_stagingPath},
            {"expectedPackageId", kPackage},
            {"expectedArtifactSha256", QString(64, 'a')},
            {"stageProvenanceSha256", m_provenanceSha256},
            {"transactionId", kTransaction}};
  }

  // The code of the refusal, or "" when the hand-over was accepted.
  QString install(const QVariantMap &arguments) {
    try {
      steps::installUpdate(m_config, arguments);
      return {};
    } catch (const platform::PlatformException &error) {
      return error.code();
    } catch (const platform::NotImplementedException &) {
      return QStringLiteral("not implemented");
    }
  }

  // Waiting after the kill also collects the ended child. Otherwise it would remain as a zombie
  // and its process id would still exist.
  void quitProgram() {
    m_standIn.kill();
    m_standIn.waitForFinished();
  }

  QString journal() const {
    return QString::fromStdString(journalPath(m_data.path().toStdString(), kTransaction.toStdString()));
  }
  std::optional<InstallJournal> readBack() const { return readJournal(journal().toStdString()); }
  bool helperAlive() const { return helperRunning(journal().toStdString()); }
  QString report() const { return m_data.path() + "/report.txt"; }
  // The new tree is copied here, beside the install and under a name with the transaction id,
  // before it takes the install's place.
  QString incoming() const { return m_prefix.path() + "/.tallowmark-incoming-" + kTransaction; }
  // Joins state and result code, as in "prepared/accepted". The text is empty while there is no
  // readable journal, so it can be polled from the start.
  QString state() const {
    const auto record = readBack();
    return record ? QString::fromStdString(record->state + "/" + record->resultCode) : QString();
  }

  // Trees are compared by their inventories, so two folders in different places can be equal.
  QList<StagedUpdateProvenanceEntry> tree(const QString &root) const { return tessary::inventoryStage(root); }
  QList<StagedUpdateProvenanceEntry> oldTree() const { return tree(m_reference.path() + "/old"); }
  // Reads the stage itself, which works after an install too because the installer copies the
  // stage and leaves it where it is.
  QList<StagedUpdateProvenanceEntry> newTree() const { return tree(m_stagingPath); }

  // Members are destroyed in reverse order, so the process object goes before the folders it was
  // used with.
  QTemporaryDir m_prefix, m_stages, m_data, m_reference;
  QString m_install, m_stagingPath, m_provenanceSha256;
  QProcess m_standIn;
  TessaryPluginConfig m_config;
  // Zero means that no helper is paused.
  pid_t m_pausedHelper = 0;
};

TEST(NativeInstall, InstallsRelaunchesAndReportsTheCompletedTransaction) {
  Prefix t;
  ASSERT_EQ(t.install(t.request()), "");
  EXPECT_EQ(t.state(), "prepared/accepted");
  EXPECT_EQ(t.tree(t.incoming()), t.newTree());
  EXPECT_EQ(t.tree(t.m_install), t.oldTree()) << "nothing is touched before the program quits";
  t.quitProgram();

  // The relaunched program creates its report before it writes the line: wait for the whole line.
  QByteArray reported;
  ASSERT_TRUE(runUntil([&] {
    QFile lines(t.report());
    reported = lines.open(QIODevice::ReadOnly) ? lines.readAll() : QByteArray();
    return reported.endsWith('\n');
  })) << reported.toStdString();
  // The relaunched program reads the version from the tree it runs in, so 1.4.0 shows that the new
  // tree was in place at the relaunch. The argument comes from the configuration.
  EXPECT_EQ(reported, "1.4.0 --from-test\n");
  // Checked without waiting: the journal has to say completed before the program is relaunched.
  EXPECT_EQ(t.state(), "completed/succeeded");
  EXPECT_EQ(t.tree(t.m_install), t.newTree());
  // The old tree is kept under this name rather than deleted.
  EXPECT_EQ(t.tree(t.m_prefix.path() + "/.tallowmark-previous"), t.oldTree());
  EXPECT_FALSE(QFileInfo::exists(t.incoming()));

  const QVariantMap status = steps::queryInstallTransaction(t.m_config, kTransaction);
  EXPECT_EQ(status["state"], "completed");
  EXPECT_EQ(status["resultCode"], "succeeded");
  // The reported identity of the helper is the SHA-256 of its file, in lower-case hex, and the
  // test computes it again from the helper it was built with.
  QFile helper(testpaths::path(TESSARY_TEST_HELPER));
  ASSERT_TRUE(helper.open(QIODevice::ReadOnly));
  EXPECT_EQ(
      status["helperEndpointIdentitySha256"],
      QString::fromLatin1(QCryptographicHash::hash(helper.readAll(), QCryptographicHash::Sha256).toHex()));
  EXPECT_NE(status["responseDigestSha256"], QString(64, '0'));
  // A well-formed id without a journal gives the state "unknown" and does not throw.
  EXPECT_EQ(steps::queryInstallTransaction(t.m_config, "0f8fad5b-d9cb-469f-a165-70867728950e")["state"],
            "unknown");
}

TEST(NativeInstall, RefusedRequestsLeaveTheInstallAlone) {
  // The spoil function gets a Prefix that would install successfully and breaks one thing, so the
  // expected code can be put down to that change.
  struct Row {
    const char *name;
    std::function<void(Prefix &)> spoil;
    const char *code;
  };
  // The first two rows change files after sealing, while the third leaves the files alone and
  // alters the digest in the request. The version rows seal a new stage properly, so verification
  // passes and the version is what gets refused: 1.1.0 with build 20, or 1.2.0 with build 30,
  // against an installed 1.2.0 with build 30.
  const Row rows[] = {
      {"a staged byte changed after sealing",
       [](Prefix &t) { writeFile(t.m_stagingPath + "/lib/new", "NEW"); }, "StageVerificationFailed"},
      {"a file added to the stage", [](Prefix &t) { writeFile(t.m_stagingPath + "/lib/extra", "x"); },
       "StageVerificationFailed"},
      {"another provenance digest", [](Prefix &t) { t.m_provenanceSha256 = QString(64, 'd'); },
       "StageVerificationFailed"},
      {"an older version", [](Prefix &t) { t.stage("1.1.0", 20); }, "NotNewer"},
      {"the same version", [](Prefix &t) { t.stage("1.2.0", 30); }, "NotNewer"},
      {"a program that does not run from an install",
       [](Prefix &t) { QFile::remove(t.m_install + "/share/tallowmark/install-info.json"); },
       "InstallLocationUnsupported"},
      {"an install reached through a link",
       [](Prefix &t) {
         // The link leads to a perfectly valid install. Being reached through a link is the whole
         // reason for the refusal.
         t.m_config.installDirectory = t.m_prefix.path() + "/linked";
         QFile::link(t.m_install, t.m_config.installDirectory);
       },
       "InstallLocationUnsupported"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    Prefix t;
    row.spoil(t);
    EXPECT_EQ(t.install(t.request()), row.code);
    // One row deletes this file from the install itself, so its tree can no longer equal the old
    // one and the comparison is skipped.
    if (QFile::exists(t.m_install + "/share/tallowmark/install-info.json")) {
      EXPECT_EQ(t.tree(t.m_install), t.oldTree());
    }
    EXPECT_FALSE(QFileInfo::exists(t.incoming()));
    // A refusal comes before a journal is written, so there is nothing for a later recovery to
    // settle.
    EXPECT_FALSE(t.readBack());
  }
  Prefix t;
  QVariantMap upper = t.request();
  upper["transactionId"] = kTransaction.toUpper();
  EXPECT_EQ(t.install(upper), "InvalidArguments");
  QVariantMap extra = t.request();
  extra["more"] = "x";
  EXPECT_EQ(t.install(extra), "not implemented");
}

TEST(NativeInstall, AProgramThatNeverEndsCancelsWithTheInstallUntouched) {
  Prefix t;
  t.m_config.helperWaitMs = 300;
  ASSERT_EQ(t.install(t.request()), "");
  // "succeeded" refers to the cancellation. A refused swap ends as "cancelled/rejected" instead.
  ASSERT_TRUE(runUntil([&] { return t.state() == "cancelled/succeeded"; }));
  // The final state can be in the journal before the helper has exited, so the folders are checked
  // after it is gone.
  EXPECT_TRUE(runUntil([&] { return !t.helperAlive(); }));
  EXPECT_EQ(t.tree(t.m_install), t.oldTree());
  EXPECT_FALSE(QFileInfo::exists(t.incoming()));
  EXPECT_EQ(steps::queryInstallTransaction(t.m_config, kTransaction)["state"], "cancelled");
}

TEST(NativeInstall, AFileSystemWithoutExchangeIsRejectedBeforeAnythingIsTouched) {
  Prefix t;
  // Makes the helper's exchange step fail with this error number. It must be set before install(),
  // because the helper takes it from its environment.
  qputenv("TESSARY_HELPER_EXCHANGE_ERRNO", QByteArray::number(EINVAL));
  ASSERT_EQ(t.install(t.request()), "");
  t.quitProgram();
  ASSERT_TRUE(runUntil([&] { return t.state() == "cancelled/rejected"; }));
  EXPECT_TRUE(runUntil([&] { return !t.helperAlive(); }));
  EXPECT_EQ(t.tree(t.m_install), t.oldTree());
  EXPECT_FALSE(QFileInfo::exists(t.incoming()));
  // The helper has already exited at this point, so a missing report means no relaunch and not one
  // that is still to come.
  EXPECT_FALSE(QFile::exists(t.report())) << "nothing is relaunched";
}

TEST(NativeInstall, AHelperKilledAtAnyStepRecoversToExactlyOneTree) {
  struct Row {
    const char *step;
    const char *settled;
    bool newTreeInstalled;
  };
  // The exchange is the turning point. A helper killed before it is rolled back to the old tree,
  // and one killed at or after it is carried forward to the new tree.
  const Row rows[] = {
      {"commitAccepted", "rolledBack", false},
      {"exchanged", "completed", true},
      {"previousKept", "completed", true},
      {"completed", "completed", true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.step);
    Prefix t;
    qputenv("TESSARY_HELPER_PAUSE_AT", row.step);
    ASSERT_EQ(t.install(t.request()), "");
    t.quitProgram();
    const QString paused = t.journal() + ".paused";
    // The paused helper puts its process id in this file. The file can exist before the number is
    // in it, so the wait also asks for some content.
    ASSERT_TRUE(runUntil([&] { return QFile::exists(paused) && QFileInfo(paused).size() > 0; }));
    QFile pidFile(paused);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    t.m_pausedHelper = pid_t(pidFile.readAll().trimmed().toInt());
    ASSERT_GT(t.m_pausedHelper, 0);
    // While the helper is paused the query already answers from the journal: "accepted" for the
    // unfinished steps and "succeeded" once the completed step was recorded.
    EXPECT_EQ(steps::queryInstallTransaction(t.m_config, kTransaction)["resultCode"],
              row.step == QLatin1String("completed") ? "succeeded" : "accepted");
    ::kill(t.m_pausedHelper, SIGKILL);
    // Recovery starts after the killed helper is seen to be gone, so the two cannot work on the
    // same transaction together.
    ASSERT_TRUE(runUntil([&] { return !t.helperAlive(); }));
    // Cleared once the process is gone, since the system may give its number to another process
    // that the destructor would then kill.
    t.m_pausedHelper = 0;

    const QVariantMap settled = steps::recoverPendingInstallTransaction(t.m_config, kTransaction);
    EXPECT_EQ(settled["state"], row.settled);
    EXPECT_EQ(t.tree(t.m_install), row.newTreeInstalled ? t.newTree() : t.oldTree());
    EXPECT_FALSE(QFileInfo::exists(t.incoming()));
    if (row.newTreeInstalled) {
      EXPECT_EQ(t.tree(t.m_prefix.path() + "/.tallowmark-previous"), t.oldTree());
    }
    // A second recovery must return the same map, so repeating the call after a restart changes
    // nothing.
    EXPECT_EQ(steps::recoverPendingInstallTransaction(t.m_config, kTransaction), settled)
        << "settled for good";
  }
}

TEST(NativeInstall, WhatEndedTransactionsLeftIsRemovedAllButTheKeptOne) {
  Prefix t;
  const QString ended = "11111111-1111-4111-8111-111111111111";
  const QString inFlight = "22222222-2222-4222-8222-222222222222";
  const QString kept = "33333333-3333-4333-9333-333333333333";
  // This id gets an incoming folder but no journal, as if the helper's preparation had stopped
  // during the copy.
  const QString killedDuringCopy = "44444444-4444-4444-a444-444444444444";
  const QString notAJournal = "55555555-5555-4555-b555-555555555555";
  const auto journalOf = [&t](const QString &id) {
    return QString::fromStdString(journalPath(t.m_data.path().toStdString(), id.toStdString()));
  };
  // Writes a journal and its lock file without running a helper. The result code is the same for
  // all three ids, so the state and the id to keep decide what is removed.
  const auto record = [&](const QString &id, const char *state) {
    InstallJournal journal;
    journal.transactionId = id.toStdString();
    journal.state = state;
    journal.resultCode = "succeeded";
    std::string error;
    QDir().mkpath(QFileInfo(journalOf(id)).absolutePath());
    ASSERT_TRUE(writeJournal(journalOf(id).toStdString(), journal, error)) << error;
    writeFile(QString::fromStdString(journalLockPath(journalOf(id).toStdString())), "");
  };
  record(ended, "completed");
  record(inFlight, "prepared");
  record(kept, "rolledBack");
  // This one cannot be read as a journal. It must survive, since nothing shows that its
  // transaction has ended.
  writeFile(journalOf(notAJournal), "not json");
  const auto incoming = [&t](const QString &id) { return t.m_prefix.path() + "/.tallowmark-incoming-" + id; };
  for (const QString &id : {ended, inFlight, kept, killedDuringCopy})
    writeFile(incoming(id) + "/bin/tallowmark", "copy");
  // Shares the prefix of the incoming folders, but "notes" is not a transaction id, so the cleanup
  // has to leave it.
  writeFile(t.m_prefix.path() + "/.tallowmark-incoming-notes/keep", "not a transaction's");

  TessaryPlugin plugin(t.m_config);
  testsupport::waitFor(plugin.handle(QStringLiteral("removeEndedInstallTransactions"),
                                     QVariantMap{{"keepTransactionId", kept}}));
  const QStringList left =
      QDir(QFileInfo(journalOf(ended)).absolutePath()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  // The ended transaction lost both its journal and its lock. The one in flight stays because it
  // has not ended, and the rolled-back one stays because its id was passed to be kept.
  EXPECT_EQ(left, (QStringList{inFlight + ".json", inFlight + ".json.lock", kept + ".json",
                               kept + ".json.lock", notAJournal + ".json"}));
  // The incoming folder without a journal is gone along with that of the ended transaction, as no
  // transaction can still use it.
  EXPECT_EQ(
      QDir(t.m_prefix.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name),
      (QStringList{".tallowmark-incoming-" + inFlight, ".tallowmark-incoming-" + kept,
                   ".tallowmark-incoming-notes", "tallowmark"}));
  EXPECT_EQ(t.tree(t.m_install), t.oldTree()) << "the install is not touched";

  // Without a transaction to keep, the one that ended goes as well.
  testsupport::waitFor(plugin.handle(QStringLiteral("removeEndedInstallTransactions"),
                                     QVariantMap{{"keepTransactionId", QString()}}));
  EXPECT_FALSE(QFile::exists(journalOf(kept)));
  EXPECT_FALSE(QFileInfo::exists(incoming(kept)));
  // The transaction in flight outlives both cleanups, whichever id is passed to be kept.
  EXPECT_TRUE(QFile::exists(journalOf(inFlight)));
}

TEST(NativeInstall, TheChannelAnswersVersionAndRefusesTheSettingsPane) {
  Prefix t;
  t.m_config.version = "1.2.0";
  t.m_config.buildNumber = 30;
  TessaryPlugin plugin(t.m_config);
  // Both channel objects carry the same name, so a call made on the App side reaches the handler
  // set on the Host side.
  platform::MethodChannel host(QStringLiteral("tessary"), platform::ChannelSide::Host);
  host.setMethodCallHandler(
      [&plugin](const QString &method, const QVariant &arguments) -> QCoro::Task<QVariant> {
        // The parameters are references, and a coroutine stores just the reference. The copies
        // keep the values alive if the handler is suspended.
        const QString name = method;
        const QVariant value = arguments;
        co_return co_await plugin.handle(name, value);
      });
  platform::MethodChannel app(QStringLiteral("tessary"), platform::ChannelSide::App);
  const QVariantMap info =
      testsupport::waitFor(app.invokeMethod(QStringLiteral("getCurrentVersionInfo"))).toMap();
  // The build number is set as the integer 30 and comes back as text.
  EXPECT_EQ(info, (QVariantMap{{"version", "1.2.0"}, {"buildNumber", "30"}}));
  auto settings = app.invokeMethod(QStringLiteral("openMacOSBackgroundItemsSettings"));
  bool refused = false;
  // The refusal is thrown where the task is awaited, so the catch has to be inside a coroutine.
  // The lambda is kept in a variable because its captures live in the lambda object, which must
  // last until the coroutine ends.
  auto probe = [&]() -> QCoro::Task<void> {
    try {
      co_await settings;
    } catch (const platform::PlatformException &error) {
      refused = error.code() == QLatin1String("Unavailable");
    }
  };
  testsupport::waitFor(probe());
  EXPECT_TRUE(refused);
}

} // namespace
