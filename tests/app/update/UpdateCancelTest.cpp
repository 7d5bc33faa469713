// The update dialog's Cancel during a trickled download, with the real controller and transports
// against a feed on loopback: the dialog shows the offer again, the stage is gone, and a new
// check and download work.
#include "ControllerFixture.h"

#include "update/TessaryAppUpdateController.h"
#include "update/ui/UpdateDialogView.h"

#include <QApplication>
#include <QPushButton>

using namespace tessary;
using namespace tessary::testing;
using namespace std::chrono_literals;

namespace {

// The dialog's view of the fixture's controller, as the application's controller gives it.
class FixtureView : public tallowmark::AppUpdateController {
public:
  explicit FixtureView(TessaryController &controller) : m_c(controller) {
    connect(&controller, &TessaryController::changed, this, &tallowmark::AppUpdateController::changed);
  }
  tallowmark::UpdateViewState state() const override {
    return tallowmark::TessaryAppUpdateController::viewOf(m_c.state());
  }
  bool skipUpdate() const override { return m_c.skipUpdate(); }
  std::optional<tallowmark::UpdateReleaseView> releaseDescriptor() const override { return std::nullopt; }
  QCoro::Task<void> checkVersion() override { return m_c.checkVersion(); }
  QCoro::Task<tallowmark::ManualUpdateCheckOutcome> checkForUpdates() override {
    co_return tallowmark::TessaryAppUpdateController::outcomeOf(co_await m_c.checkForUpdates());
  }
  QCoro::Task<void> downloadUpdate() override { return m_c.downloadUpdate(); }
  void cancelDownload() override { m_c.cancelDownload(); }
  QCoro::Task<void> makeSkipUpdate() override {
    m_c.makeSkipUpdate();
    co_return;
  }
  QCoro::Task<void> openFreshInstallDownload() override { return m_c.openFreshInstallDownload(); }
  QCoro::Task<void> restartApp() override { return m_c.restartApp(); }
  QCoro::Task<void> retryInstallAfterMacOSHelperApproval() override {
    return m_c.retryInstallAfterMacOSHelperApproval();
  }
  QCoro::Task<void> openMacOSBackgroundItemsSettings() override {
    return m_c.openMacOSBackgroundItemsSettings();
  }

private:
  TessaryController &m_c;
};

QPushButton *shownButton(QWidget *dialog, const char *name) {
  for (QPushButton *b : dialog->findChildren<QPushButton *>(QString::fromLatin1(name)))
    if (b->isVisible())
      return b;
  return nullptr;
}

using UpdateCancel = ControllerFixture;

TEST_F(UpdateCancel, CancelDuringATrickledDownloadShowsTheOfferAgain) {
  serveTrickled(20ms);
  auto controller = makeController();
  testsupport::waitFor(controller->checkVersion());
  tallowmark::UpdateDialogView dialog(std::make_shared<FixtureView>(*controller),
                                      tallowmark::MandatoryReadyToInstallBehavior::promptToSaveFirst);
  dialog.show();
  EXPECT_EQ(shownButton(&dialog, "updateCancelDownloadButton"), nullptr) << "only while it downloads";
  ASSERT_NE(shownButton(&dialog, "updateDownloadButton"), nullptr);
  shownButton(&dialog, "updateDownloadButton")->click();
  ASSERT_TRUE(runUntil([&] {
    const auto *downloading = std::get_if<UpdateDownloading>(&controller->state());
    return downloading && downloading->receivedBytes > 0;
  }));
  EXPECT_EQ(stages().size(), 1);
  ASSERT_TRUE(runUntil([&] { return shownButton(&dialog, "updateCancelDownloadButton") != nullptr; }));
  shownButton(&dialog, "updateCancelDownloadButton")->click();
  ASSERT_TRUE(runUntil([&] { return holds<UpdateAvailable>(*controller); }));
  EXPECT_TRUE(stages().isEmpty());
  // The rebuilt row shows from the event loop.
  EXPECT_TRUE(runUntil([&] { return shownButton(&dialog, "updateDownloadButton") != nullptr; }))
      << "back to the offer";

  // The feed now serves at full speed: a new check finds the release, and the offer's download
  // runs to the end.
  serve();
  EXPECT_TRUE(std::holds_alternative<ManualUpdateCheckAvailable>(
      testsupport::waitFor(controller->checkForUpdates())));
  ASSERT_TRUE(runUntil([&] { return shownButton(&dialog, "updateDownloadButton") != nullptr; }));
  shownButton(&dialog, "updateDownloadButton")->click();
  ASSERT_TRUE(runUntil([&] { return holds<UpdateReadyToInstall>(*controller); }));
  EXPECT_TRUE(runUntil([&] { return shownButton(&dialog, "updateRestartButton") != nullptr; }));
}

} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
