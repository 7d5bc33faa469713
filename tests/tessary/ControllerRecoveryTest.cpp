// Recovery after the relaunch: one row per native answer, with what becomes of the state, the
// marker and the stage.
#include "ControllerFixture.h"

#include "core/OwnedStaging.h"
#include "core/StageProvenance.h"

using namespace tessary;
using namespace tessary::testing;

namespace {

// The marker and the scripted native answers share this id. The "changed binding" row answers with
// another id to break the match.
const QString kTransaction = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");

// Plays a program start after an install was begun: a stage folder on disk, a marker in the store
// naming it, and a native side with scripted answers. A test then runs a recovery and checks the
// controller's state, the marker and the stage together. The store and the native side live as
// long as the test, so loops over rows must reset them.
class Recovery : public ControllerFixture {
protected:
  // A sealed stage folder; the marker names the application folder inside it.
  QString makeStage() {
    const QString root = createOwnedStagingDirectoryNow(m_temp.path());
    // The part of the folder's name after the prefix. The provenance record below gets the same
    // nonce, which ties it to this folder.
    const QString nonce = QFileInfo(root).fileName().mid(kStagePrefix.size());
    QDir().mkpath(root + "/tallowmark/bin");
    QFile program(root + "/tallowmark/bin/tallowmark");
    program.open(QIODevice::WriteOnly);
    program.write("new");
    program.close();
    writeStagedUpdateProvenanceNow(QString(64, 'a'), QString(64, 'b'), nonce, "org.tallowmark.desktop", root);
    return root + "/tallowmark";
  }

  // Describes an update from 1.2.0+30 to 1.4.0 build 40, so a row that runs 1.4.0 and 40 is one
  // where the new version is in place. The marker is built complete, and the transaction id is
  // taken out afterwards for the rows without one.
  UpdateInstallRecoveryMarker marker(const QString &stagingPath, bool withTransaction) {
    UpdateInstallRecoveryMarker::PendingFields fields;
    fields.appVersion = "1.2.0+30";
    fields.createdAt = m_now;
    fields.expectedPackageId = "org.tallowmark.desktop";
    fields.stageProvenanceSha256 = QString(64, 'c');
    fields.stagingPath = stagingPath;
    fields.transactionId = kTransaction;
    fields.updateBuildNumber = 40;
    fields.updateVersion = "1.4.0";
    fields.platform = "linux";
    UpdateInstallRecoveryMarker result = UpdateInstallRecoveryMarker::pendingV3(fields);
    if (!withTransaction)
      result.transactionId.reset();
    return result;
  }
};

// State and code are variants because the rows give them both as names and as numbers, as in
// status(3, 8). An empty digest makes the answer unauthenticated, which changes the outcome for
// the same state.
QVariant status(const QVariant &state, const QVariant &code, const QString &digest = QString(64, 'a')) {
  return nativeStatus(kTransaction, state, code, digest);
}

QVariant withDetail(const QVariant &reply, const QString &detail) {
  QVariantMap map = reply.toMap();
  map.insert(QStringLiteral("detail"), detail);
  return map;
}

// Each row sets the native answers and the running version, recovers once, and compares the
// result. The marker and the stage must share one fate: both kept while the outcome is open, both
// gone once it is settled.
TEST_F(Recovery, EveryNativeAnswerEndsInAStateAndOnlyALiveTransactionKeepsTheMarker) {
  struct Row {
    const char *name;
    bool withTransaction;
    // Answers for the status query, which is made once and only when the marker has a transaction
    // id.
    QList<QVariant> query;
    // Answers for the recover calls. There may be more calls than answers: the first row lists one
    // and expects six.
    QList<QVariant> recover;
    // The version and build the native side reports for the running program; nullopt means it
    // reports none.
    std::optional<QString> version;
    std::optional<QString> build;
    int recoverCalls;
    const char *kind;
    const char *message;
    // Stands for the marker and the stage alike, and also decides whether the transaction is
    // spared from removal.
    bool markerKept;
  };
  // Used as both the query answer and the recover answer, so the transaction never reaches an end
  // and the controller stays in the installing state.
  const QVariant pending = status("prepared", "recoveryRequired");
  // A completed install counts only if version and build both match: 1.4.0 with build 39 fails.
  // Without a transaction id the running version alone decides. A cancelled, expired, rolled back,
  // rejected or unknown transaction fails but is settled, so the marker goes. Where the answer is
  // missing, unauthenticated, bound to another id or asks for manual action, or the running
  // version is unknown, the marker stays.
  const Row rows[] = {
      {"still running after six recover calls",
       true,
       {pending},
       {pending},
       "1.4.0",
       "40",
       6,
       "installing",
       "",
       true},
      {"finished by recover, running the new version",
       true,
       {status("commitAccepted", "accepted")},
       {status("completed", "succeeded")},
       "1.4.0",
       "40",
       1,
       "idle",
       "",
       false},
      {"installed but the relaunch failed", true, {status(3, 8)}, {}, "1.4.0", "40", 0, "idle", "", false},
      {"no transaction id, running the new version", false, {}, {}, "1.4.0", "40", 0, "idle", "", false},
      {"completed, running the old version",
       true,
       {status("completed", "succeeded")},
       {},
       "1.2.0",
       "30",
       0,
       "failed",
       "Pending install did not complete after relaunch.",
       false},
      {"completed, same version but another build",
       true,
       {status("completed", "succeeded")},
       {},
       "1.4.0",
       "39",
       0,
       "failed",
       "Pending install did not complete after relaunch.",
       false},
      {"cancelled",
       true,
       {status("cancelled", "succeeded")},
       {},
       "1.4.0",
       "40",
       0,
       "failed",
       "Native helper did not confirm a completed install. Install journal state: cancelled.",
       false},
      {"rolled back by recover",
       true,
       {status("commitAccepted", "accepted")},
       {status("rolledBack", "succeeded")},
       "1.2.0",
       "30",
       1,
       "failed",
       "Native helper did not confirm a completed install. Install journal state: rolledBack.",
       false},
      {"expired",
       true,
       {status("expired", "succeeded")},
       {},
       "1.2.0",
       "30",
       0,
       "failed",
       "Native helper did not confirm a completed install. Install journal state: expired.",
       false},
      {"rejected before anything was touched",
       true,
       {status("prepared", "rejected")},
       {status("prepared", "rejected")},
       "1.2.0",
       "30",
       1,
       "failed",
       "Native helper did not confirm a completed install. Install journal state: prepared.",
       false},
      {"a transaction the native side does not know",
       true,
       {status(0, 3)},
       {},
       "1.2.0",
       "30",
       0,
       "failed",
       "Native helper did not confirm a completed install. Install journal state: unknown.",
       false},
      {"cancelled without authentication",
       true,
       {status("cancelled", "succeeded", "")},
       {},
       "1.2.0",
       "30",
       0,
       "failed",
       "Native helper did not confirm a completed install. Install journal state: cancelled.",
       true},
      {"manual action required",
       true,
       {status("manualActionRequired", "none")},
       {},
       "1.2.0",
       "30",
       0,
       "failed",
       "Native helper did not confirm a completed install. Install journal state: manualActionRequired.",
       true},
      {"status not obtainable",
       true,
       {QVariant("Broken")},
       {},
       "1.4.0",
       "40",
       0,
       "failed",
       "Could not verify native install transaction status.",
       true},
      {"changed binding",
       true,
       {nativeStatus("other", "completed", "succeeded")},
       {},
       "1.4.0",
       "40",
       0,
       "failed",
       "Could not verify native install transaction status.",
       true},
      {"no running version",
       true,
       {status("completed", "succeeded")},
       {},
       std::nullopt,
       std::nullopt,
       0,
       "failed",
       "Could not verify completed install after relaunch.",
       true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const QString stagingPath = makeStage();
    testsupport::waitFor(m_store.writePendingInstall(marker(stagingPath, row.withTransaction)));
    // The native side is shared by all rows, and the previous row's second controller may have
    // called it too. Without clearing, the counts below would include those calls.
    m_native.calls.clear();
    m_native.removalsKeeping.clear();
    m_native.queryReplies = row.query;
    m_native.recoverReplies = row.recover;
    m_native.version = row.version;
    m_native.build = row.build;

    // Made without the start-up work, so the recovery below is the only one that runs and the call
    // counts are exact.
    auto controller = makeController();
    testsupport::waitFor(controller->recoverPendingInstall());
    EXPECT_EQ(m_native.count("queryInstallTransaction"), row.withTransaction ? 1 : 0);
    EXPECT_EQ(m_native.count("recoverPendingInstallTransaction"), row.recoverCalls);
    const QString kind = holds<UpdateIdle>(*controller)         ? "idle"
                         : holds<UpdateInstalling>(*controller) ? "installing"
                         : holds<UpdateFailed>(*controller)     ? "failed"
                                                                : "other";
    EXPECT_EQ(kind, row.kind);
    EXPECT_EQ(failedMessage(*controller), row.message);
    EXPECT_EQ(m_store.text().has_value(), row.markerKept);
    EXPECT_EQ(QFileInfo::exists(stagingPath), row.markerKept) << "the stage goes with the marker";
    // What ended goes too; a kept marker's transaction stays for the next start.
    EXPECT_EQ(m_native.removalsKeeping,
              QStringList{row.markerKept && row.withTransaction ? kTransaction : QString()});
    if (!row.markerKept) {
      // A second controller on the same store acts as the next start. With the marker gone it has
      // nothing to report and stays idle.
      auto next = makeController();
      testsupport::waitFor(next->recoverPendingInstall());
      EXPECT_TRUE(holds<UpdateIdle>(*next)) << "the failure is shown once";
    }
    // A marker that was kept must not reach the next row.
    m_store.setText(std::nullopt);
  }
}

// recoverCompletedInstall() acts only on a confirmed end. On other answers it leaves the marker,
// the stage and the state as they are, even for the "Broken" answer that makes
// recoverPendingInstall() fail.
TEST_F(Recovery, AnInstanceWithoutStartUpRecoverySettlesOnlyACompletedInstall) {
  const struct {
    const char *name;
    QVariant query;
    bool settled;
  } rows[] = {
      {"completed: marker and stage go", status("completed", "succeeded"), true},
      {"still prepared: left for the default instance", status("prepared", "recoveryRequired"), false},
      {"status not obtainable: left", QVariant("Broken"), false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const QString stagingPath = makeStage();
    testsupport::waitFor(m_store.writePendingInstall(marker(stagingPath, true)));
    m_native.calls.clear();
    m_native.queryReplies = {row.query};
    // Left empty because this path must not ask the native side to recover; the count below checks
    // that.
    m_native.recoverReplies = {};
    m_native.version = "1.4.0";
    m_native.build = "40";
    auto named = makeController(); // no recovery at start
    testsupport::waitFor(named->recoverCompletedInstall());
    EXPECT_EQ(m_native.count("recoverPendingInstallTransaction"), 0);
    EXPECT_EQ(m_store.text().has_value(), !row.settled);
    EXPECT_EQ(QFileInfo::exists(stagingPath), !row.settled);
    EXPECT_TRUE(holds<UpdateIdle>(*named));
    m_store.setText(std::nullopt);
  }
  // The last row cleared the store, so this runs with no marker at all and must also leave the
  // controller idle.
  auto nothing = makeController();
  testsupport::waitFor(nothing->recoverCompletedInstall());
  EXPECT_TRUE(holds<UpdateIdle>(*nothing));
}

TEST_F(Recovery, NothingToRecoverAndAnUnreadableMarkerLeaveTheStateAlone) {
  auto controller = makeController();
  testsupport::waitFor(controller->recoverPendingInstall());
  EXPECT_TRUE(holds<UpdateIdle>(*controller));
  // Without a marker the native side is not asked anything, not even for the running version.
  EXPECT_TRUE(m_native.calls.isEmpty());

  // Text that cannot be read as a marker. It must stay byte for byte as it was, and the failed
  // read shows up only in the diagnostics, not in the state.
  m_store.setText("[]\n");
  testsupport::waitFor(controller->recoverPendingInstall());
  EXPECT_TRUE(holds<UpdateIdle>(*controller));
  EXPECT_EQ(m_store.text(), QByteArray("[]\n"));
  EXPECT_EQ(controller->diagnostics().entries().last().message, "Recovery marker read failed.");
}

TEST_F(Recovery, StartUpRecoversThenChecksQuietly) {
  // The feed offers 1.4.0 build 40, the very version reported as running, so the check after the
  // recovery has nothing to offer.
  serve();
  const QString stagingPath = makeStage();
  testsupport::waitFor(m_store.writePendingInstall(marker(stagingPath, true)));
  m_native.queryReplies = {status("completed", "succeeded")};
  m_native.version = "1.4.0";
  m_native.build = "40";
  auto controller = makeController(false);
  int finished = 0;
  // Connecting after construction is early enough: the start-up work is still running when the
  // constructor returns, as the next check shows, and it finishes only while runUntil() waits.
  QObject::connect(controller.get(), &TessaryController::startupFinished, controller.get(),
                   [&] { ++finished; });
  EXPECT_TRUE(controller->startupRunning());
  ASSERT_TRUE(runUntil([&] { return finished == 1; }));
  EXPECT_FALSE(controller->startupRunning());
  EXPECT_FALSE(m_store.text());
  EXPECT_FALSE(QFileInfo::exists(stagingPath));
  EXPECT_TRUE(holds<UpdateIdle>(*controller)) << "the quiet check found nothing newer";
  EXPECT_EQ(m_native.count("getCurrentVersionInfo"), 2);
}

TEST_F(Recovery, AStartWhoseInstallFailedTellsItOnceAndLooksForTheReleaseAgainOnlyOnceSettled) {
  struct Row {
    const char *name;
    QVariant query;
    bool markerKept;
    bool offeredAgain;
  };
  // The running version is 1.2.0 build 30 in both rows, so the served 1.4.0 is newer each time.
  // Whether it is offered depends only on whether the marker was settled.
  const Row rows[] = {
      {"rolled back: the marker is gone",
       withDetail(status("rolledBack", "succeeded"), "The program did not exit in time."), false, true},
      {"status not obtainable: the marker stays and refuses every install", QVariant("Broken"), true, false},
  };
  serve();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what an earlier row may have kept, so the rows do not depend on their order.
    m_store.setText(std::nullopt);
    testsupport::waitFor(m_store.writePendingInstall(marker(makeStage(), true)));
    m_native.queryReplies = {row.query};
    m_native.version = "1.2.0";
    m_native.build = "30";
    auto controller = makeController(false);
    ASSERT_TRUE(runUntil([&] { return !controller->startupRunning(); }));
    // An ASSERT, because the lines below dereference the optional.
    ASSERT_TRUE(controller->recoveryFailure().has_value());
    EXPECT_EQ(failureMessage(controller->recoveryFailure()->error),
              row.markerKept
                  ? "Could not verify native install transaction status."
                  : "Native helper did not confirm a completed install. Install journal state: rolledBack. "
                    "The program did not exit in time.");
    // Taken from the marker: the report names the version that was being installed, not the 1.2.0
    // that is running.
    EXPECT_EQ(controller->recoveryFailure()->report.updateVersion, "1.4.0");
    if (!row.markerKept) {
      // The journal's state and words reach the report and the notice.
      const QString report = controller->recoveryFailure()->report.toPlainText();
      EXPECT_TRUE(
          report.contains("WARNING install: Install journal state: rolledBack. The program did not exit "
                          "in time."))
          << report.toStdString();
      EXPECT_EQ(controller->recoveryFailure()->reason, "The program did not exit in time.");
    }
    EXPECT_EQ(m_store.text().has_value(), row.markerKept);
    // The recovery failure is held apart from the state. After the rollback the state is already
    // UpdateAvailable, while recoveryFailure() still has the failure to show.
    EXPECT_EQ(holds<UpdateAvailable>(*controller), row.offeredAgain);
    EXPECT_EQ(holds<UpdateFailed>(*controller), !row.offeredAgain);
    // The failure stays until it is acknowledged, whatever the state has become.
    controller->acknowledgeRecoveryFailure();
    EXPECT_FALSE(controller->recoveryFailure().has_value()) << "told once";
  }
}

TEST_F(Recovery, AStagePathInsideTheStageFolderDeletesTheWholeStage) {
  const QString stagingPath = makeStage();
  // The marker names the inner application folder; its parent is the stage root. The other tests
  // look only at the inner path, so this one checks that the root with its provenance record goes
  // too.
  const QString root = QFileInfo(stagingPath).path();
  // Without a transaction id no native answer is needed: the matching version and build below are
  // enough to settle the install.
  testsupport::waitFor(m_store.writePendingInstall(marker(stagingPath, false)));
  m_native.version = "1.4.0";
  m_native.build = "40";
  auto controller = makeController();
  testsupport::waitFor(controller->recoverPendingInstall());
  EXPECT_FALSE(QFileInfo::exists(root));
  EXPECT_TRUE(holds<UpdateIdle>(*controller));
}

} // namespace
