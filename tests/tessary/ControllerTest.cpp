// The update controller against the test feed server and a scripted native side: the check and
// its state rule, skipping, and the install hand-off with its marker.
#include "BuildPaths.h"
#include "ControllerFixture.h"

#include <QProcess>
#include <QRegularExpression>

using namespace tessary;
using namespace tessary::testing;
using namespace std::chrono_literals;

namespace {

using Controller = ControllerFixture;

TEST_F(Controller, ConstructionRefusesABlankPackageIdAndFormatsVersions) {
  try {
    TessaryController controller(m_scenario.feedUrl(), "  ", m_store, m_scenario.trustedKeys(), true,
                                 m_options);
    ADD_FAILURE();
  } catch (const ArgumentError &error) {
    EXPECT_EQ(error.name(), "expectedPackageId");
    EXPECT_EQ(error.text(), "must not be blank");
  }
  EXPECT_EQ(
      TessaryController::formatVersionInfo(DesktopVersionInfo::fromParts(QString("7"), QString("1.2.0"))),
      "1.2.0+7");
  EXPECT_EQ(TessaryController::formatVersionInfo(DesktopVersionInfo::fromParts(QString("7"), std::nullopt)),
            "7");
  EXPECT_EQ(TessaryController::formatVersionInfo({}), std::nullopt);
  EXPECT_EQ(addressForDiagnostics("https://user:secret@example.org/app-archive.json"),
            "https://example.org/app-archive.json");
  EXPECT_EQ(addressForDiagnostics("https://example.org/a?b=c"), "https://example.org/a?b=c");
}

TEST_F(Controller, ASkipLastsForThisControllerOnlyAndNeverHidesAMandatoryRelease) {
  serve();
  auto controller = makeController();
  testsupport::waitFor(controller->checkVersion());
  ASSERT_TRUE(holds<UpdateAvailable>(*controller));
  controller->makeSkipUpdate();
  EXPECT_TRUE(holds<UpdateAvailable>(*controller)) << "the skip waits for the next check";
  testsupport::waitFor(controller->checkVersion());
  EXPECT_TRUE(holds<UpdateIdle>(*controller));
  EXPECT_TRUE(controller->skipUpdate());
  EXPECT_FALSE(controller->releaseDescriptor());

  auto restarted = makeController();
  testsupport::waitFor(restarted->checkVersion());
  EXPECT_TRUE(holds<UpdateAvailable>(*restarted));

  serve("1.4.0", 40, [](ReleaseIndex &index) { index.items[0].mandatory = true; });
  testsupport::waitFor(controller->checkVersion());
  ASSERT_TRUE(holds<UpdateAvailable>(*controller));
  EXPECT_TRUE(std::get<UpdateAvailable>(controller->state()).mandatory);
  EXPECT_FALSE(controller->skipUpdate());
}

TEST_F(Controller, SupportPolicyAndFreshInstallDecideTheState) {
  struct Row {
    const char *name;
    const char *minimum;
    std::chrono::hours enforcedIn;
    bool freshInstall;
    const char *kind;
    bool mandatory;
    bool carriesPolicy;
  };
  const Row rows[] = {
      {"policy in the future", "1.3.0", 1h, false, "available", false, true},
      {"policy in the past", "1.3.0", -1h, false, "blocked", false, false},
      {"policy enforced right now", "1.3.0", 0h, false, "blocked", false, false},
      {"running version above the minimum", "1.1.0", -1h, false, "available", false, false},
      {"fresh install under an enforced policy", "1.3.0", -1h, true, "fresh", true, false},
      {"fresh install, no policy applies", "1.0.0", -1h, true, "fresh", false, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    serve("1.4.0", 40, [&](ReleaseIndex &index) {
      index.supportPolicy = ReleaseSupportPolicy{row.minimum, m_now + row.enforcedIn};
      if (row.freshInstall)
        index.items[0].freshInstall =
            ReleaseFreshInstall{Url::parse("https://example.org/get"), std::nullopt};
    });
    auto controller = makeController();
    const ManualUpdateCheckResult result = testsupport::waitFor(controller->checkForUpdates());
    const UpdateState &state = controller->state();
    if (QLatin1String(row.kind) == QLatin1String("available")) {
      ASSERT_TRUE(std::holds_alternative<ManualUpdateCheckAvailable>(result));
      const auto &available = std::get<UpdateAvailable>(state);
      EXPECT_EQ(available.mandatory, row.mandatory);
      EXPECT_EQ(available.supportPolicy.has_value(), row.carriesPolicy);
    } else if (QLatin1String(row.kind) == QLatin1String("blocked")) {
      EXPECT_TRUE(std::holds_alternative<ManualUpdateCheckBlockedBySupportPolicy>(result));
      EXPECT_TRUE(std::holds_alternative<UpdateBlockedBySupportPolicy>(state));
    } else {
      EXPECT_TRUE(std::holds_alternative<ManualUpdateCheckFreshInstallRequired>(result));
      ASSERT_TRUE(std::holds_alternative<UpdateFreshInstallRequired>(state));
      EXPECT_EQ(std::get<UpdateFreshInstallRequired>(state).mandatory, row.mandatory);
      EXPECT_EQ(failureOf(controller->downloadUpdate()),
                "This update must be installed from a fresh download.");
    }
  }
}

TEST_F(Controller, NothingNewClearsTheSelectionAndGuardsLeaveTheStateAlone) {
  serve();
  auto controller = makeController();
  testsupport::waitFor(controller->checkVersion());
  controller->makeSkipUpdate();
  m_native.version = "1.4.0";
  m_native.build = "40";
  testsupport::waitFor(controller->checkVersion());
  EXPECT_TRUE(holds<UpdateIdle>(*controller));
  EXPECT_FALSE(controller->skipUpdate());
  EXPECT_FALSE(controller->releaseDescriptor());
  EXPECT_EQ(failureOf(controller->downloadUpdate()), "No zip-first update is available.");
  EXPECT_EQ(controller->currentVersionText(), "1.4.0+40");

  TessaryController noFeed(std::nullopt, testfeed::FeedScenario::packageId(), m_store,
                           m_scenario.trustedKeys(), true, m_options);
  EXPECT_EQ(failureOf(noFeed.checkVersion()), "App archive URL is not set.");
  EXPECT_TRUE(holds<UpdateIdle>(noFeed));
  const ManualUpdateCheckResult manual = testsupport::waitFor(noFeed.checkForUpdates());
  ASSERT_TRUE(std::holds_alternative<ManualUpdateCheckFailed>(manual));
  EXPECT_EQ(failedMessage(noFeed), "App archive URL is not set.");
}

TEST_F(Controller, AManualCheckWhileThisControllerInstallsFails) {
  serve();
  auto controller = readyController();
  m_native.holdInstall = true;
  auto install = controller->restartApp();
  ASSERT_TRUE(runUntil([&] { return m_native.installHeld(); }));
  const ManualUpdateCheckResult result = testsupport::waitFor(controller->checkForUpdates());
  ASSERT_TRUE(std::holds_alternative<ManualUpdateCheckFailed>(result));
  EXPECT_EQ(failureMessage(std::get<ManualUpdateCheckFailed>(result).error),
            "An install attempt is already in progress.");
  EXPECT_EQ(failedMessage(*controller), "An install attempt is already in progress.");
  m_native.releaseInstall();
  testsupport::waitFor(std::move(install));
}

TEST_F(Controller, ACheckDuringTheDownloadKeepsTheReleaseInHand) {
  serveTrickled(1ms);
  auto controller = makeController();
  testsupport::waitFor(controller->checkVersion());

  std::optional<QCoro::Task<ManualUpdateCheckResult>> during;
  std::optional<QCoro::Task<void>> daily;
  QObject::connect(controller.get(), &TessaryController::changed, controller.get(), [&] {
    if (!during && holds<UpdateDownloading>(*controller)) {
      during.emplace(controller->checkForUpdates());
      daily.emplace(controller->checkVersion());
    }
  });
  testsupport::waitFor(controller->downloadUpdate());
  ASSERT_TRUE(during);
  const ManualUpdateCheckResult result = testsupport::waitFor(std::move(*during));
  testsupport::waitFor(std::move(*daily));
  EXPECT_TRUE(std::holds_alternative<ManualUpdateCheckAvailable>(result));
  EXPECT_TRUE(holds<UpdateReadyToInstall>(*controller));
  EXPECT_EQ(failureOf(controller->restartApp()), "");
  EXPECT_TRUE(holds<UpdateInstalling>(*controller));
}

TEST_F(Controller, DownloadProgressShowsTheDeclaredTotal) {
  serve();
  auto controller = makeController();
  testsupport::waitFor(controller->checkVersion());
  QList<std::pair<std::int64_t, std::int64_t>> progress;
  QObject::connect(controller.get(), &TessaryController::changed, controller.get(), [&] {
    if (const auto *downloading = std::get_if<UpdateDownloading>(&controller->state()))
      progress.append({downloading->receivedBytes, downloading->totalBytes});
  });
  testsupport::waitFor(controller->downloadUpdate());
  ASSERT_FALSE(progress.isEmpty());
  const std::int64_t declared = controller->releaseDescriptor()->artifact.length;
  EXPECT_EQ(progress.first(), std::make_pair(std::int64_t(0), declared));
  for (const auto &[received, total] : progress)
    EXPECT_EQ(total, declared);
  EXPECT_EQ(controller->stagingPath()->section('/', -1), "tallowmark");
}

TEST_F(Controller, TheReportHidesTheCredentialsOfEveryAddressItQuotes) {
  serve();
  ReleaseDescriptor descriptor = m_scenario.descriptor("1.4.0", 40, releaseZip());
  QString url = m_server.url("/private/artifact.zip?token=s3cr3t&sig=SECRETSHORT&auth=SECRETAUTH");
  url.replace("https://", "https://ada:hunter2@");
  descriptor.artifact.url = Url::parse(url);
  m_scenario.serveDescriptor("1.4.0", descriptor);
  auto controller = makeController();
  testsupport::waitFor(controller->checkVersion());
  EXPECT_NE(failureOf(controller->downloadUpdate()), "");
  const auto *failed = std::get_if<UpdateFailed>(&controller->state());
  ASSERT_TRUE(failed);
  const QString text = failed->report.toPlainText();
  EXPECT_FALSE(text.contains("hunter2")) << text.toStdString();
  EXPECT_FALSE(text.contains("ada:")) << text.toStdString();
  for (const char *secret : {"s3cr3t", "SECRETSHORT", "SECRETAUTH"})
    EXPECT_FALSE(text.contains(secret)) << text.toStdString();
  EXPECT_TRUE(text.contains("INFO download: Downloading update artifact from https://127.0.0.1:"))
      << text.toStdString();
  EXPECT_TRUE(
      text.contains(QRegularExpression(R"(uri = https://127\.0\.0\.1:\d+/private/artifact\.zip(\s|$))")))
      << "the failure's own address: " << text.toStdString();
}

TEST_F(Controller, TheHandOffWritesTheMarkerAndSendsExactlyFiveKeys) {
  serve();
  auto controller = readyController();
  const QString stagingPath = *controller->stagingPath();
  testsupport::waitFor(controller->restartApp());
  ASSERT_TRUE(holds<UpdateInstalling>(*controller));
  EXPECT_TRUE(std::get<UpdateInstalling>(controller->state()).cleanupReport);
  EXPECT_FALSE(controller->installAttemptHeld());

  ASSERT_EQ(m_native.installRequests.size(), 1);
  const QVariantMap request = m_native.installRequests.first();
  EXPECT_EQ(request.keys(), (QStringList{"expectedArtifactSha256", "expectedPackageId",
                                         "stageProvenanceSha256", "stagingPath", "transactionId"}));
  const std::optional<UpdateInstallRecoveryMarker> marker = storedMarker();
  ASSERT_TRUE(marker);
  EXPECT_EQ(request["transactionId"].toString(), marker->transactionId);
  EXPECT_TRUE(isLowercaseUuid(request["transactionId"].toString()));
  EXPECT_EQ(request["transactionId"].toString()[14], '4');
  EXPECT_EQ(request["stagingPath"].toString(), stagingPath);
  EXPECT_EQ(request["stageProvenanceSha256"].toString(), marker->stageProvenanceSha256);
  EXPECT_EQ(request["expectedArtifactSha256"].toString(), controller->releaseDescriptor()->artifact.sha256);
  EXPECT_EQ(request["expectedPackageId"].toString(), "org.tallowmark.desktop");

  const QByteArray text = *m_store.text();
  EXPECT_TRUE(text.startsWith(R"({"createdAt":"2026-03-05T07:04:05.123456Z","packageVersion":"3.2.3",)"
                              R"("platform":"linux","channel":"stable","appVersion":"1.2.0+30",)"
                              R"("updateVersion":"1.4.0","updateBuildNumber":40,)"
                              R"("expectedPackageId":"org.tallowmark.desktop","stagingPath":")"))
      << text.constData();
  EXPECT_EQ(text.count('\n'), 1);
  EXPECT_TRUE(text.endsWith("\"}\n"));
  EXPECT_TRUE(marker->diagnosticsText->contains("Failure: StateError: Install handoff pending."));
}

TEST_F(Controller, AnUnsignedDescriptorIsRefusedBeforeAnyMarker) {
  serve();
  auto controller = readyController();
  TessaryControllerTestAccess::dropDescriptorSignature(*controller);
  bool sawInstalling = false;
  QObject::connect(controller.get(), &TessaryController::changed, controller.get(),
                   [&] { sawInstalling = sawInstalling || holds<UpdateInstalling>(*controller); });
  EXPECT_EQ(failureOf(controller->restartApp()),
            "Native install handoff requires a signed release.json descriptor using Ed25519.");
  EXPECT_TRUE(sawInstalling);
  EXPECT_TRUE(holds<UpdateFailed>(*controller));
  EXPECT_FALSE(m_store.text());
  EXPECT_TRUE(m_native.installRequests.isEmpty());
}

TEST_F(Controller, TwoInstallsAtOnceInOneProcess) {
  serve();
  auto controller = readyController();
  m_native.holdInstall = true;
  auto first = controller->restartApp();
  ASSERT_TRUE(runUntil([&] { return m_native.installHeld(); }));
  auto second = controller->restartApp();
  EXPECT_EQ(failureOf(std::move(second)), "An install attempt is already in progress.");
  auto other = makeController();
  EXPECT_EQ(failureOf(other->restartApp()), "An install attempt is already in progress.");
  m_native.releaseInstall();
  EXPECT_EQ(failureOf(std::move(first)), "");
  EXPECT_EQ(m_native.installRequests.size(), 1);
  EXPECT_TRUE(holds<UpdateInstalling>(*controller));
}

TEST_F(Controller, AnotherProcessHoldingTheInstallLockRefusesTheInstallAndPostponesRecovery) {
  serve();
  auto controller = readyController();
  QProcess holder;
  holder.start(testpaths::path(TESSARY_LOCK_HOLDER), {m_options.installLockPath});
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  EXPECT_EQ(failureOf(controller->restartApp()), "An install attempt is already in progress.");
  EXPECT_TRUE(holds<UpdateReadyToInstall>(*controller));
  EXPECT_FALSE(m_store.text());

  const QByteArray foreign = "{\"createdAt\":\"2026-03-05T07:04:05.000Z\",\"packageVersion\":\"3.2.3\","
                             "\"platform\":\"linux\",\"channel\":\"stable\"}\n";
  m_store.setText(foreign);
  testsupport::waitFor(controller->recoverPendingInstall());
  EXPECT_EQ(m_store.text(), foreign) << "the other process's marker is not ours to settle";
  m_store.setText(std::nullopt);

  holder.closeWriteChannel();
  ASSERT_TRUE(holder.waitForFinished(10000));
  EXPECT_EQ(failureOf(controller->restartApp()), "");
}

TEST_F(Controller, AFailedDispatchClearsTheMarkerUnlessApprovalIsAwaited) {
  serve();
  auto controller = readyController();
  m_native.installErrorCode = "InstallFailed";
  EXPECT_EQ(failureOf(controller->restartApp()), "refused");
  EXPECT_FALSE(m_store.text()) << "nothing started, so nothing is left to recover";
  EXPECT_FALSE(controller->approvalRetryTransactionId());

  m_native.installErrorCode = "PrivilegedHelperApprovalRequired";
  testsupport::waitFor(controller->checkVersion());
  testsupport::waitFor(controller->downloadUpdate());
  EXPECT_EQ(failureOf(controller->restartApp()), "refused");
  ASSERT_TRUE(storedMarker());
  EXPECT_EQ(controller->approvalRetryTransactionId(), storedMarker()->transactionId);
  EXPECT_TRUE(holds<UpdateFailed>(*controller));
  EXPECT_EQ(failureOf(controller->restartApp()),
            "A pending install must be recovered before another install.");
}

TEST_F(Controller, TheApprovalRetryRunsOnlyAfterAnAuthenticatedInactiveStatus) {
  const QString zeros(64, '0');
  struct Row {
    const char *name;
    QVariant state;
    QVariant code;
    QString digest;
    const char *failure;
  };
  const Row rows[] = {
      {"completed with a real response digest", "completed", "succeeded", QString(64, 'a'),
       "The previous install transaction is not verified as inactive."},
      {"cancelled without a well-formed digest", "cancelled", "succeeded", "XYZ",
       "The previous install transaction is not verified as inactive."},
      {"still prepared", 1, 7, QString(64, 'a'),
       "The previous install transaction is not verified as inactive."},
      {"cancelled", "cancelled", "succeeded", QString(64, 'a'), ""},
      {"rolled back by index", 6, 2, QString(64, 'a'), ""},
      {"completed with nothing exchanged", "completed", "succeeded", zeros, ""},
  };
  serve();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    m_store.setText(std::nullopt);
    m_native.installRequests.clear();
    m_native.installErrorCode = "PrivilegedHelperApprovalRequired";
    auto controller = readyController();
    const QString oldStage = *controller->stagingPath();
    EXPECT_EQ(failureOf(controller->restartApp()), "refused");
    const QString transactionId = *controller->approvalRetryTransactionId();
    const QByteArray markerText = *m_store.text();
    m_native.installErrorCode.reset();
    m_native.queryReplies = {nativeStatus(transactionId, row.state, row.code, row.digest)};

    EXPECT_EQ(failureOf(controller->retryInstallAfterMacOSHelperApproval()), row.failure);
    if (*row.failure) {
      EXPECT_EQ(m_store.text(), markerText);
      EXPECT_EQ(failedMessage(*controller), "refused") << "the state is left alone";
      EXPECT_TRUE(QFileInfo::exists(oldStage));
    } else {
      EXPECT_TRUE(holds<UpdateInstalling>(*controller));
      EXPECT_FALSE(QFileInfo::exists(oldStage));
      ASSERT_EQ(m_native.installRequests.size(), 2);
      EXPECT_NE(storedMarker()->transactionId, transactionId);
      EXPECT_FALSE(controller->approvalRetryTransactionId());
    }
    EXPECT_FALSE(controller->installAttemptHeld());
  }
  auto fresh = makeController();
  EXPECT_EQ(failureOf(fresh->retryInstallAfterMacOSHelperApproval()), "No macOS approval retry is pending.");
}

TEST_F(Controller, OpeningTheFreshInstallPage) {
  serve("1.4.0", 40, [](ReleaseIndex &index) {
    index.items[0].freshInstall = ReleaseFreshInstall{Url::parse("https://example.org/get"), std::nullopt};
  });
  auto controller = makeController();
  EXPECT_EQ(failureOf(controller->openFreshInstallDownload()), "No fresh-install download URL is available.");
  testsupport::waitFor(controller->checkVersion());
  EXPECT_EQ(failureOf(controller->openFreshInstallDownload()), "");
  ASSERT_EQ(m_runner.calls.size(), 1);
  EXPECT_EQ(m_runner.calls[0], (QStringList{"/usr/bin/xdg-open", "https://example.org/get"}));

  m_runner.script = [](const QString &, const QStringList &) { return ProcessResult{4, "out", "err"}; };
  try {
    testsupport::waitFor(defaultExternalUrlLauncher("http://example.org/", m_runner));
    ADD_FAILURE();
  } catch (const ProcessError &error) {
    EXPECT_EQ(error.executable(), "/usr/bin/xdg-open");
    EXPECT_EQ(error.message(), "out\nerr");
  }
  try {
    testsupport::waitFor(defaultExternalUrlLauncher("file:///etc/passwd", m_runner));
    ADD_FAILURE();
  } catch (const ArgumentError &error) {
    EXPECT_EQ(error.name(), "url");
    EXPECT_EQ(error.text(), "Only http(s) URLs can be opened.");
  }
}

} // namespace

TEST_F(Controller, AStageKeptFromAnEarlierRunIsOfferedWithoutANewDownload) {
  serve();
  const QString artifact = testfeed::FeedScenario::artifactPath("1.4.0");
  QString stagedPath;
  {
    auto first = readyController();
    stagedPath = *first->stagingPath();
  } // the program quits with the update downloaded
  ASSERT_EQ(stages().size(), 1);
  const int downloads = m_server.requestCount(artifact);

  auto next = makeController();
  testsupport::waitFor(next->checkVersion());
  ASSERT_TRUE(holds<UpdateReadyToInstall>(*next)) << failedMessage(*next).toStdString();
  EXPECT_EQ(next->stagingPath(), stagedPath);
  EXPECT_EQ(m_server.requestCount(artifact), downloads) << "no new download";
  EXPECT_EQ(stages().size(), 1);
  testsupport::waitFor(next->restartApp());
  EXPECT_TRUE(holds<UpdateInstalling>(*next));
  ASSERT_EQ(m_native.installRequests.size(), 1);

  // A stage edited since it was sealed, or of an older release, is not offered.
  m_store.setText(std::nullopt);
  QFile program(stagedPath + "/bin/tallowmark");
  ASSERT_TRUE(program.open(QIODevice::Append));
  program.write("edited");
  program.close();
  auto edited = makeController();
  testsupport::waitFor(edited->checkVersion());
  EXPECT_TRUE(holds<UpdateAvailable>(*edited));
  serve("1.5.0", 50);
  auto newer = makeController();
  testsupport::waitFor(newer->checkVersion());
  EXPECT_TRUE(holds<UpdateAvailable>(*newer));
}

TEST_F(Controller, ACheckOfAStalledFeedCanBeCancelled) {
  serve();
  testfeed::Route stalled;
  stalled.body = QByteArray(100, ' '); // announced, never sent
  stalled.stallAfterHeaders = true;
  m_server.setRoute("/app-archive.json", stalled);
  auto controller = makeController();
  auto check = controller->checkForUpdates();
  EXPECT_TRUE(holds<UpdateChecking>(*controller));
  ASSERT_TRUE(runUntil([&] { return m_server.requestCount("/app-archive.json") == 1; }));
  controller->cancelCheck();
  const ManualUpdateCheckResult result = testsupport::waitFor(std::move(check));
  EXPECT_TRUE(std::holds_alternative<ManualUpdateCheckCancelled>(result))
      << failedMessage(*controller).toStdString();
  EXPECT_TRUE(holds<UpdateIdle>(*controller)) << "what was shown before stands";
  EXPECT_TRUE(controller->diagnostics().entries().last().message == "Update check cancelled.");
  controller->cancelCheck(); // nothing runs: nothing happens
  EXPECT_TRUE(holds<UpdateIdle>(*controller));
}

TEST_F(Controller, AFailedDownloadIsResumedByTheNextCheck) {
  serve();
  const QString path = testfeed::FeedScenario::artifactPath("1.4.0");
  testfeed::Route cut;
  cut.body = releaseZip();
  cut.closeAfter = cut.body.size() / 2;
  cut.statuses = {200, 503};
  m_server.setRoute(path, cut);
  auto controller = makeController();
  testsupport::waitFor(controller->checkVersion());
  EXPECT_NE(failureOf(controller->downloadUpdate()), "");
  const QStringList waiting = QDir(m_temp.path()).entryList({"tessary_download_*"}, QDir::Dirs);
  ASSERT_EQ(waiting.size(), 1) << "what came waits for the next try";
  EXPECT_TRUE(stages().isEmpty());

  testfeed::Route whole;
  whole.body = releaseZip();
  whole.honourRange = true;
  m_server.setRoute(path, whole);
  testsupport::waitFor(controller->checkVersion());
  EXPECT_EQ(failureOf(controller->downloadUpdate()), "");
  EXPECT_TRUE(holds<UpdateReadyToInstall>(*controller));
  EXPECT_TRUE(m_server.requests().last().range.startsWith("bytes=")) << "resumed, not started again";
  EXPECT_TRUE(QDir(m_temp.path()).entryList({"tessary_download_*"}, QDir::Dirs).isEmpty());
}

TEST_F(Controller, AnArtifactSlowerThanTheMinimumRateFails) {
  serveTrickled(20ms); // never silent long enough for the inactivity time-out
  m_http.setMinimumRate({std::int64_t(1) << 20, 300ms});
  auto controller = makeController();
  testsupport::waitFor(controller->checkVersion());
  EXPECT_TRUE(failureOf(controller->downloadUpdate()).contains("was slower than"));
  EXPECT_TRUE(holds<UpdateFailed>(*controller));
  EXPECT_TRUE(stages().isEmpty());
}

TEST_F(Controller, ACancelledDownloadShowsTheOfferAgainAndANewCheckWorks) {
  serveTrickled(20ms);
  auto controller = makeController();
  testsupport::waitFor(controller->checkVersion());
  controller->cancelDownload(); // nothing runs: nothing happens
  EXPECT_TRUE(holds<UpdateAvailable>(*controller));

  QObject::connect(controller.get(), &TessaryController::changed, controller.get(), [&] {
    const auto *downloading = std::get_if<UpdateDownloading>(&controller->state());
    if (downloading && downloading->receivedBytes > 0) {
      EXPECT_EQ(stages().size(), 1);
      controller->cancelDownload();
    }
  });
  EXPECT_EQ(failureOf(controller->downloadUpdate()), "");
  EXPECT_TRUE(holds<UpdateAvailable>(*controller));
  EXPECT_TRUE(stages().isEmpty());
  QObject::disconnect(controller.get(), &TessaryController::changed, controller.get(), nullptr);

  // The offer's download runs on a fresh check; so does a check of its own.
  serve();
  EXPECT_TRUE(std::holds_alternative<ManualUpdateCheckAvailable>(
      testsupport::waitFor(controller->checkForUpdates())));
  EXPECT_EQ(failureOf(controller->downloadUpdate()), "");
  EXPECT_TRUE(holds<UpdateReadyToInstall>(*controller));
}
