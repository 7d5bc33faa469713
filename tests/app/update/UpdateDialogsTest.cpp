// The update dialog, its listener and the problem report dialog, headless over a scripted
// controller.
#include "update/UpdateDialogTexts.h"
#include "update/ui/UpdateDialogListener.h"
#include "update/ui/UpdateProblemReportDialog.h"
#include "update/ui/UpdateRecoveryNoticeDialog.h"

#include "FakeUpdateController.h"

#include "core/Errors.h"
#include "ui/MessageBarHost.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace tallowmark;
using testsupport::FakeUpdateController;

// Puts the real dialogs over a FakeUpdateController and reads back titles, texts, button names and
// recorded calls. A test sets a state, lets the dialog or its listener react, clicks a button
// found by its object name and checks what the fake noted. Opening and closing run through the
// event loop, so spin() stands between an action and a look at what is on screen. The fake does
// not move to a new state by itself; the test sets the state that an operation would have led to.
UpdateViewState stateOf(UpdateStateKind kind, bool mandatory = false) {
  UpdateViewState s;
  s.kind = kind;
  s.mandatory = mandatory;
  return s;
}

// Made by the real recorder, so that the report dialog is compared with text of the real shape. It
// has one download error, the failure, and the versions 0.1.0+1 and 0.2.0.
std::shared_ptr<const tessary::UpdateProblemReport> sampleReport() {
  tessary::UpdateDiagnosticsRecorder recorder(QStringLiteral("linux"));
  recorder.record(tessary::UpdateDiagnosticLevel::error, QStringLiteral("Download failed."),
                  tessary::UpdateDiagnosticStage::download);
  const auto failure = std::make_exception_ptr(tessary::StateError(QStringLiteral("Update artifact SHA-256 mismatch.")));
  return std::make_shared<tessary::UpdateProblemReport>(
      recorder.buildReport(QStringLiteral("0.1.0+1"), failure, std::nullopt, QStringLiteral("0.2.0")));
}

// Leaves error null, which gives the general "Please try again later."; approval switches the
// title and adds the settings and try-again buttons.
UpdateViewState failedState(bool approval) {
  UpdateViewState s = stateOf(UpdateStateKind::failed);
  s.approvalRequired = approval;
  s.report = sampleReport();
  return s;
}

// The current row: a rebuilt dialog hides its old one until it is deleted.
QWidget *buttonRow(QWidget *dialog) {
  // isHidden is false for a row whose dialog was not shown yet, so this also works on views that a
  // test only constructs; isVisible would find nothing there.
  for (QWidget *row : dialog->findChildren<QWidget *>(QStringLiteral("updateDialogButtons")))
    if (!row->isHidden())
      return row;
  // button and buttonNames use the result unchecked, so they need a dialog that has a current row.
  return nullptr;
}

// Joins the names in child order, so comparing the string checks the order of the buttons as well
// as the set.
QString buttonNames(QWidget *dialog) {
  QStringList names;
  for (QPushButton *b : buttonRow(dialog)->findChildren<QPushButton *>())
    names << b->objectName();
  return names.join(QLatin1Char(' '));
}

// Null when the current row has no such button, which tests use to prove that one is absent.
QPushButton *button(QWidget *dialog, const char *name) {
  return buttonRow(dialog)->findChild<QPushButton *>(QString::fromLatin1(name));
}

// Looks inside the top-level widgets first and then at those widgets themselves, because
// findChildren does not return the widget it is called on.
template <typename T> T *shown(const QString &name) {
  for (QWidget *w : QApplication::topLevelWidgets())
    for (T *d : w->findChildren<T *>(name))
      if (d->isVisible())
        return d;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (auto *d = qobject_cast<T *>(w); d && d->objectName() == name && d->isVisible())
      return d;
  return nullptr;
}

// Counts visible widgets at any depth, so a closed dialog that still waits for its deletion does
// not count.
int countShown(const QString &name) {
  int n = 0;
  for (QWidget *w : QApplication::allWidgets())
    if (w->objectName() == name && w->isVisible())
      ++n;
  return n;
}

// Several rounds, because handling one posted event can post the next; no real time is waited for.
void spin() {
  for (int i = 0; i < 5; ++i)
    QCoreApplication::processEvents();
}

class UpdateDialogs : public ::testing::Test {
protected:
  std::shared_ptr<FakeUpdateController> controller = std::make_shared<FakeUpdateController>();
  std::unique_ptr<QWidget> window = std::make_unique<QWidget>();

  void SetUp() override {
    window->resize(1000, 700);
    // Shown because a child dialog is visible only while its parent window is.
    window->show();
  }
  void TearDown() override {
    // hide() also takes down a mandatory dialog, which refuses close(). The dialogs go first, then
    // the window, then what is still queued, while the controller is alive.
    for (QWidget *w : QApplication::allWidgets())
      if (qobject_cast<Dialog *>(w))
        w->hide();
    window.reset();
    spin();
  }
};

// One open view goes through ten states in turn, so each row also proves that nothing of the row
// before is left.
TEST_F(UpdateDialogs, TitlesTextsAndButtonsByState) {
  UpdateViewState fresh = stateOf(UpdateStateKind::freshInstallRequired);
  fresh.freshInstallMessage = QStringLiteral("Download 2.0 from the website.");
  UpdateViewState downloading = stateOf(UpdateStateKind::downloading);
  // Half of the total: 786432 of 1572864 bytes gives 50%, or 0.75 of 1.50 MB.
  downloading.receivedBytes = 786432;
  downloading.totalBytes = 1572864;
  // The same failed state with an error whose kind the dialog can name, so its text differs from
  // that of the "failed" row.
  UpdateViewState digestFailure = failedState(false);
  digestFailure.error = std::make_exception_ptr(tessary::FileSystemError(
      QStringLiteral("Artifact SHA-256 mismatch: expected a, got b"), QStringLiteral("/t")));
  struct Case {
    const char *name;
    UpdateViewState state;
    const char *title;
    QStringList buttons;
    const char *text; // null: not checked
  };
  // The size comes from the fake's release: 1572864 / 1048576 = 1.50 MB.
  const QString generic = QStringLiteral("Tallowmark 0.2.0 is available, New version is ready to download, click the "
                                         "button below to start downloading. This will download 1.50 MB of data.");
  const Case cases[] = {
      {"optional", stateOf(UpdateStateKind::available), "Update Available",
       {"updateSkipButton", "updateDownloadButton"}, nullptr},
      {"mandatory", stateOf(UpdateStateKind::available, true), "Update Available", {"updateDownloadButton"}, nullptr},
      {"blocked", stateOf(UpdateStateKind::blockedBySupportPolicy), "Update Available", {"updateDownloadButton"},
       "This version is no longer supported. Please update to continue."},
      {"fresh install", fresh, "Update Available", {"updateNotNowButton", "updateDownloadLatestButton"},
       "Download 2.0 from the website."},
      {"mandatory fresh install", stateOf(UpdateStateKind::freshInstallRequired, true), "Update Available",
       {"updateDownloadLatestButton"},
       "This version cannot safely install the update. Please download the latest version."},
      {"downloading", downloading, "Update Available", {"updateProgressButton", "updateCancelDownloadButton"},
       nullptr},
      {"ready", stateOf(UpdateStateKind::readyToInstall), "Update Available", {"updateRestartButton"},
       "Tallowmark 0.2.0 is available, The new version is downloaded and checked. Click \"Restart to update\" to "
       "install it."},
      {"failed", failedState(false), "Update failed",
       {"updateCheckAgainButton", "updateViewReportButton", "updateCloseButton"}, "Please try again later."},
      {"failed by name",
       digestFailure,
       "Update failed",
       {"updateCheckAgainButton", "updateViewReportButton", "updateCloseButton"},
       "The downloaded file does not match the signed release, so it was not installed."},
      {"approval", failedState(true), "Administrator approval required",
       {"updateOpenSettingsButton", "updateTryAgainButton", "updateViewReportButton", "updateCloseButton"}, nullptr},
  };
  // Set before the view exists, since the text is checked before any notification has gone out.
  controller->current = stateOf(UpdateStateKind::available);
  UpdateDialogView view(controller, MandatoryReadyToInstallBehavior::promptToSaveFirst);
  EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("updateDialogText"))->text(), generic);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    controller->setState(c.state); // the open dialog follows every notification
    EXPECT_EQ(view.titleText(), QString::fromUtf8(c.title));
    EXPECT_EQ(buttonNames(&view), c.buttons.join(QLatin1Char(' ')));
    if (c.text) {
      EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("updateDialogText"))->text(), QString::fromUtf8(c.text));
    }
    // Either reason is enough to forbid closing: the "blocked" row is not mandatory and still
    // cannot be dismissed.
    EXPECT_EQ(UpdateDialogView::canDismissDialog(c.state),
              !(c.state.mandatory || c.state.kind == UpdateStateKind::blockedBySupportPolicy));
  }
  controller->setState(downloading);
  auto *progress = button(&view, "updateProgressButton");
  // The progress is shown as the text of a button that cannot be pressed.
  EXPECT_FALSE(progress->isEnabled());
  EXPECT_EQ(progress->text(), QStringLiteral("50% (0.75 MB / 1.50 MB)"));
  EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("updateDialogText"))->text(), generic) << "bytes of the download";
  // Only the call is checked here, as the fake stays in the downloading state.
  button(&view, "updateCancelDownloadButton")->click();
  EXPECT_TRUE(controller->calls.contains(QStringLiteral("cancelDownload")));
}

// The address stays on show for copying by hand, and the error line must come with a failed open
// and go again with the next good one.
TEST_F(UpdateDialogs, DownloadLatestShowsTheAddressAndTellsAFailedOpen) {
  UpdateViewState fresh = stateOf(UpdateStateKind::freshInstallRequired);
  fresh.freshInstallUrl = QStringLiteral("https://example.org/download/tallowmark");
  controller->current = fresh;
  UpdateDialogView view(controller, MandatoryReadyToInstallBehavior::promptToSaveFirst);
  auto *address = view.findChild<QLabel *>(QStringLiteral("updateDownloadLatestAddress"));
  ASSERT_TRUE(address);
  EXPECT_EQ(address->text(), fresh.freshInstallUrl);
  EXPECT_TRUE(address->textInteractionFlags() & Qt::TextSelectableByMouse);
  view.findChild<QPushButton *>(QStringLiteral("updateCopyAddressButton"))->click();
  EXPECT_EQ(QGuiApplication::clipboard()->text(), fresh.freshInstallUrl);

  auto *failure = view.findChild<QLabel *>(QStringLiteral("updateDownloadLatestError"));
  ASSERT_TRUE(failure);
  // The last row follows a failure on purpose: it proves that the old error text is cleared.
  const struct {
    const char *name;
    bool fails;
  } rows[] = {{"the browser opens", false}, {"no browser", true}, {"then it opens", false}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    // A plain runtime_error, whose own words must not appear in the dialog.
    controller->openFailure =
        row.fails ? std::make_exception_ptr(std::runtime_error("xdg-open: no method available")) : nullptr;
    button(&view, "updateDownloadLatestButton")->click();
    spin();
    // isVisibleTo asks whether the label would show if the view did. The view is not shown here,
    // so isVisible would be false in each row.
    EXPECT_EQ(failure->isVisibleTo(&view), row.fails);
    EXPECT_EQ(failure->text(), row.fails ? QStringLiteral("The download page could not be opened. Open the address "
                                                          "above in a web browser.")
                                         : QString());
  }
  // One call for each click, the failed one included.
  EXPECT_EQ(controller->calls.count(QStringLiteral("openFreshInstallDownload")), 3);
}

// These texts must also hold at the edges: a total of zero, a download one byte short and no known
// release.
TEST_F(UpdateDialogs, TextsOfProgressPolicyAndAMissingRelease) {
  EXPECT_EQ(downloadProgressLabel(0, 0), QStringLiteral("0% (0.00 MB / 0.00 MB)"));
  // A total of zero gives 0.0 instead of a division by zero, even with bytes received.
  EXPECT_EQ(downloadFraction(5, 0), 0.0);
  EXPECT_EQ(formatMegabytes(1572864), QStringLiteral("1.50"));
  // 1572863 of 1572864 is 99.9999%, cut down to 99 so that 100% is not claimed early, while both
  // sizes round to 1.50.
  EXPECT_EQ(downloadProgressLabel(1572863, 1572864), QStringLiteral("99% (1.50 MB / 1.50 MB)")) << "truncated";
  UpdateViewState policy = stateOf(UpdateStateKind::available);
  // 07:04 at +01:00 is 06:04 UTC, the time the text must show.
  policy.supportPolicy = UpdateSupportPolicyView{
      QStringLiteral("0.2.0"), tessary::parseIsoInstant(QStringLiteral("2027-01-05T07:04:00+01:00")).instant};
  EXPECT_EQ(dialogContentText(policy, std::nullopt), QStringLiteral("Please update to version 0.2.0 before 2027-01-05 06:04 UTC."));
  // Without a release the sentence has no name or version and counts 0.00 MB.
  EXPECT_EQ(dialogContentText(stateOf(UpdateStateKind::idle), std::nullopt),
            QStringLiteral("Update available, New version is ready to download, click the button below to start "
                           "downloading. This will download 0.00 MB of data."));
}

// The checking state alone opens nothing; it takes requestDialog, as for a check that the user
// started. The row then says whether the dialog outlives the check.
TEST_F(UpdateDialogs, AUserStartedCheckShowsThatItIsCheckingAndCanBeCancelled) {
  UpdateDialogListener listener(controller, MandatoryReadyToInstallBehavior::promptToSaveFirst, window.get());
  controller->setState(stateOf(UpdateStateKind::checking));
  spin();
  EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 0) << "a background check shows nothing";
  const struct {
    const char *name;
    UpdateStateKind end;
    bool stays;
  } rows[] = {{"up to date or cancelled", UpdateStateKind::idle, false},
              {"failed: the check's answer tells it", UpdateStateKind::failed, false},
              {"found one: the dialog offers it", UpdateStateKind::available, true}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    controller->setState(stateOf(UpdateStateKind::checking));
    controller->requestDialog();
    spin();
    UpdateDialogView *dialog = listener.dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("updateDialogText"))->text(),
              "Checking for updates…");
    EXPECT_EQ(buttonNames(dialog), "updateCancelCheckButton");
    // Empties the list so that the comparison below proves exactly one call, cancelCheck.
    controller->calls.clear();
    button(dialog, "updateCancelCheckButton")->click();
    EXPECT_EQ(controller->calls, QStringList{"cancelCheck"});
    // The fake's cancelCheck leaves the state at checking, so the end of the check is played here.
    controller->setState(stateOf(row.end));
    spin();
    EXPECT_EQ(countShown(QStringLiteral("updateDialog")), row.stays ? 1 : 0);
    if (row.stays)
      dialog->hide();
    spin();
  }
}

// Follows the listener from a skipped release over a mandatory one to an optional one. The skip
// flag, the mandatory flag and a dialog already open each change what a notification does.
TEST_F(UpdateDialogs, ListenerOpensOneDialogAndOnlyAnOptionalOneCloses) {
  UpdateDialogListener listener(controller, MandatoryReadyToInstallBehavior::promptToSaveFirst, window.get());
  controller->skip = true;
  controller->setState(stateOf(UpdateStateKind::available));
  spin();
  EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 0) << "a skipped release opens nothing";

  controller->skip = false;
  controller->setState(stateOf(UpdateStateKind::available, true));
  // Sent before the event loop runs, so both notifications arrive while the dialog is still to be
  // opened.
  controller->setState(stateOf(UpdateStateKind::available, true));
  spin();
  EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 1) << "two notifications in one turn open one dialog";
  UpdateDialogView *dialog = listener.dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(button(dialog, "updateSkipButton"), nullptr);
  // Tries both ways a user has to close it, the Escape key and the window's close.
  QTest::keyClick(dialog, Qt::Key_Escape);
  dialog->close();
  spin();
  EXPECT_TRUE(dialog->isVisible()) << "a mandatory release cannot be dismissed";
  // States that change under an open dialog must be followed by that dialog, not by a second one.
  controller->setState(stateOf(UpdateStateKind::downloading, true));
  controller->setState(stateOf(UpdateStateKind::available, true));
  spin();
  EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 1);
  // hide() gets round the refusal that was just tested.
  dialog->hide();
  spin();

  // An optional one: Esc closes it, the next notification opens it again, the skip closes it.
  listener.setController(nullptr);
  // A second fake, with its own calls and skip flag, so nothing of the mandatory part carries
  // over.
  auto optional = std::make_shared<FakeUpdateController>();
  // Written without a signal: the listener has to look at the state when it is given the
  // controller.
  optional->current = stateOf(UpdateStateKind::available);
  listener.setController(optional);
  spin();
  ASSERT_NE(listener.dialog(), nullptr);
  QTest::keyClick(listener.dialog(), Qt::Key_Escape);
  spin();
  EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 0);
  // Esc must not leave a request waiting, or the dialog would come back without a new
  // notification.
  EXPECT_FALSE(listener.hasPendingRequest());
  emit optional->changed();
  spin();
  ASSERT_NE(listener.dialog(), nullptr);
  // The fake sets its skip flag and emits changed, so the listener sees that very notification
  // with the release already skipped.
  button(listener.dialog(), "updateSkipButton")->click();
  spin();
  EXPECT_TRUE(optional->calls.contains(QStringLiteral("makeSkipUpdate")));
  EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 0);
  emit optional->changed();
  spin();
  EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 0) << "skipped";
}

// Downloading and ready to install differ from an available release: a notification does not open
// their dialog, a request does, and after Esc it takes a new request.
TEST_F(UpdateDialogs, ACheckBringsBackTheDialogOfARunningDownloadOrAWaitingInstall) {
  UpdateDialogListener listener(controller, MandatoryReadyToInstallBehavior::promptToSaveFirst, window.get());
  UpdateViewState downloading = stateOf(UpdateStateKind::downloading);
  downloading.receivedBytes = 786432;
  downloading.totalBytes = 1572864;
  // The button names the row that must be on show, so a dialog opened for the wrong state fails.
  const std::pair<UpdateViewState, const char *> states[] = {
      {downloading, "updateProgressButton"},
      {stateOf(UpdateStateKind::readyToInstall), "updateRestartButton"},
  };
  for (const auto &[state, shownButton] : states) {
    SCOPED_TRACE(shownButton);
    controller->setState(state);
    spin();
    EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 0) << "progress alone opens nothing";
    // Two requests in one turn must still give one dialog.
    controller->requestDialog();
    controller->requestDialog();
    spin();
    ASSERT_EQ(countShown(QStringLiteral("updateDialog")), 1);
    EXPECT_NE(button(listener.dialog(), shownButton), nullptr);
    QTest::keyClick(listener.dialog(), Qt::Key_Escape);
    spin();
    EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 0);
    emit controller->changed();
    spin();
    EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 0) << "until the next check asks again";
  }
  // A request counts for nothing when the state has nothing to show.
  controller->setState(stateOf(UpdateStateKind::idle));
  controller->requestDialog();
  spin();
  EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 0) << "nothing in hand, nothing to show";
}

// The order is the point: the notice comes first, and the offer stays back until the notice is
// acknowledged.
TEST_F(UpdateDialogs, AFailedInstallIsToldOnceBeforeTheReleaseIsOfferedAgain) {
  // Set before the listener is constructed, which has to find notice and offer together without a
  // signal.
  controller->notice = UpdateRecoveryNotice{QStringLiteral("0.2.0"), sampleReport()};
  controller->current = stateOf(UpdateStateKind::available);
  UpdateDialogListener listener(controller, MandatoryReadyToInstallBehavior::promptToSaveFirst, window.get());
  spin();
  EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 0) << "the offer waits";
  Dialog *notice = listener.notice();
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->titleText(), QStringLiteral("Update failed"));
  EXPECT_EQ(
      notice->findChild<QLabel *>(QStringLiteral("updateRecoveryNoticeText"))->text(),
      QStringLiteral("The update to 0.2.0 couldn't be installed. \"View report\" shows what went wrong."));
  notice->findChild<QPushButton *>(QStringLiteral("updateRecoveryViewReportButton"))->click();
  spin();
  auto *report = notice->findChild<UpdateProblemReportDialog *>();
  ASSERT_NE(report, nullptr);
  // Compared before the notice is closed, because the fake drops its notice when it is
  // acknowledged.
  EXPECT_EQ(report->reportText(), controller->notice->report->toPlainText());
  EXPECT_TRUE(notice->isVisible()) << "the report opens over the notice";
  report->finish({});
  spin();
  // Close acknowledges the notice; the fake clears it and emits changed, and the listener can then
  // open the offer.
  notice->findChild<QPushButton *>(QStringLiteral("updateRecoveryCloseButton"))->click();
  spin();
  EXPECT_TRUE(controller->calls.contains(QStringLiteral("acknowledgeRecoveryNotice")));
  EXPECT_EQ(countShown(QStringLiteral("updateRecoveryNotice")), 0);
  EXPECT_EQ(countShown(QStringLiteral("updateDialog")), 1) << "then the release is offered";
  // With no version the sentence begins "The update"; a reason, when there is one, stands before
  // the pointer to the report.
  EXPECT_EQ(UpdateRecoveryNoticeDialog::noticeText(UpdateRecoveryNotice{}),
            QStringLiteral("The update couldn't be installed. \"View report\" shows what went wrong."));
  EXPECT_EQ(UpdateRecoveryNoticeDialog::noticeText(
                UpdateRecoveryNotice{QStringLiteral("0.2.0"), nullptr,
                                     QStringLiteral("The install was interrupted before the exchange.")}),
            QStringLiteral("The update to 0.2.0 couldn't be installed. The install was interrupted before "
                           "the exchange. \"View report\" shows what went wrong."));
}

// When mandatory the first button is "Save first" and closes both dialogs; otherwise it is "Not
// now" and returns to the update dialog.
TEST_F(UpdateDialogs, RestartConfirmationFollowsTheMandatoryFlag) {
  for (const bool mandatory : {true, false}) {
    SCOPED_TRACE(mandatory);
    controller->calls.clear();
    controller->current = stateOf(UpdateStateKind::readyToInstall, mandatory);
    // A QPointer, because a closed dialog may be deleted while the event loop runs; the checks
    // below accept a null as closed.
    QPointer<UpdateDialogView> view = new UpdateDialogView(controller, MandatoryReadyToInstallBehavior::promptToSaveFirst);
    view->open(window.get());
    button(view, "updateRestartButton")->click();
    spin();
    QPointer<Dialog> confirm = shown<Dialog>(QStringLiteral("updateRestartConfirmation"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->titleText(), QStringLiteral("Are you sure?"));
    // A mandatory update's question cannot be dismissed, so its two buttons are the ways to answer
    // it.
    EXPECT_EQ(confirm->isDismissible(), !mandatory);
    EXPECT_EQ(confirm->findChild<QLabel *>(QStringLiteral("updateRestartConfirmationText"))->text(),
              mandatory ? QStringLiteral("This update is required. Save your work before restarting to finish the "
                                         "installation.")
                        : QStringLiteral("A restart is required to complete the update installation.\nAny unsaved "
                                         "changes will be lost. Would you like to restart now?"));
    auto *first = confirm->findChild<QPushButton *>(QStringLiteral("updateConfirmFirstButton"));
    EXPECT_EQ(first->text(), mandatory ? QStringLiteral("Save first") : QStringLiteral("Not now"));
    confirm->findChild<QPushButton *>(QStringLiteral("updateConfirmRestartButton"))->click();
    spin();
    // The list was cleared at the start of the row, so this proves a single restart and no other
    // operation.
    EXPECT_EQ(controller->calls, QStringList{QStringLiteral("restartApp")});
    EXPECT_TRUE(confirm->isVisible()) << "Restart closes nothing";
    first->click();
    spin();
    EXPECT_TRUE(!confirm || !confirm->isVisible());
    EXPECT_EQ(view && view->isVisible(), !mandatory) << "Save first also closes the update dialog";
    if (view)
      view->hide();
    spin();
  }
}

// One question at a time: a restart whose hand-off fails closes "Are you sure?", and the update
// dialog beneath shows the failure.
TEST_F(UpdateDialogs, AFailedRestartClosesTheQuestion) {
  // The failure arrives as a state change and not as an exception from restartApp, which succeeds
  // in the fake.
  controller->current = stateOf(UpdateStateKind::readyToInstall);
  QPointer<UpdateDialogView> view =
      new UpdateDialogView(controller, MandatoryReadyToInstallBehavior::promptToSaveFirst);
  view->open(window.get());
  button(view, "updateRestartButton")->click();
  spin();
  QPointer<Dialog> confirm = shown<Dialog>(QStringLiteral("updateRestartConfirmation"));
  ASSERT_NE(confirm, nullptr);
  confirm->findChild<QPushButton *>(QStringLiteral("updateConfirmRestartButton"))->click();
  spin();
  EXPECT_TRUE(confirm->isVisible()) << "the hand-off is under way";
  // Plays the failed hand-off: the question must go, and the dialog beneath must rebuild itself
  // for the failed state.
  controller->setState(failedState(false));
  spin();
  EXPECT_TRUE(!confirm || !confirm->isVisible());
  // ASSERT, as the next line uses view, which is null once the dialog is deleted.
  ASSERT_TRUE(view && view->isVisible());
  EXPECT_EQ(view->titleText(), QStringLiteral("Update failed"));
}

// Checks the layout on both sides of its switch: at 300 wide the Copy and Try again buttons are
// stacked, at 1000 they share a line.
TEST_F(UpdateDialogs, ProblemReportAtTwoWidthsCopiesExactlyAndRetriesQuietly) {
  const auto report = sampleReport();
  struct Case {
    int width, height, actions, detailsMax;
    bool sideBySide;
  };
  for (const Case c : {Case{300, 500, 252, 96, false}, Case{1000, 600, 292, 240, true}}) {
    SCOPED_TRACE(c.width);
    // Resized before the dialog is made, since the layout depends on the window's width.
    window->resize(c.width, c.height);
    QPointer<UpdateProblemReportDialog> dialog = new UpdateProblemReportDialog(controller, *report, window.get());
    dialog->open(window.get());
    spin();
    EXPECT_EQ(dialog->titleText(), QStringLiteral("Update failed"));
    EXPECT_EQ(dialog->findChild<QWidget *>(QStringLiteral("problemReportActions"))->width(), c.actions);
    auto *details = dialog->findChild<QPlainTextEdit *>(QStringLiteral("problemReportDetails"));
    EXPECT_FALSE(details->isVisible()) << "collapsed at first";
    EXPECT_EQ(details->maximumHeight(), c.detailsMax);
    dialog->findChild<QToolButton *>(QStringLiteral("problemReportDetailsToggle"))->click();
    spin();
    EXPECT_TRUE(details->isVisible());
    // As tall as its lines, up to its maximum: not a few lines in a box of their own.
    const int linesHigh = details->blockCount() * details->fontMetrics().lineSpacing();
    // The height check below says something only for a text of several lines.
    ASSERT_GT(details->blockCount(), 5);
    // Allows 24 pixels below the maximum: a long text must reach at least 96 - 24 = 72 in the
    // narrow layout and 240 - 24 = 216 in the wide one.
    EXPECT_GE(details->height(), std::min(linesHigh, c.detailsMax - 24));
    EXPECT_LE(details->height(), c.detailsMax);
    EXPECT_TRUE(details->isReadOnly());
    EXPECT_EQ(details->toPlainText(), report->toPlainText());
    auto *copy = dialog->findChild<QPushButton *>(QStringLiteral("problemReportCopy"));
    auto *again = dialog->findChild<QPushButton *>(QStringLiteral("problemReportTryAgain"));
    auto *close = dialog->findChild<QPushButton *>(QStringLiteral("problemReportClose"));
    EXPECT_EQ(copy->height(), 40);
    // The same y means one line; the Close button lies below in both layouts.
    EXPECT_EQ(copy->y() == again->y(), c.sideBySide);
    EXPECT_GT(close->y(), copy->y());
    // Side by side, two buttons share the width less a gap of 12: (292 - 12) / 2 = 140. Stacked, a
    // button takes the full 252.
    EXPECT_EQ(copy->width(), c.sideBySide ? (c.actions - 12) / 2 : c.actions);

    // Emptied first, so that a text copied in the row before cannot pass for this one.
    QGuiApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), report->toPlainText());
    EXPECT_EQ(MessageBarHost::of(dialog)->barText(), QStringLiteral("Report copied"));
    controller->calls.clear();
    // The retried check fails, and that failure must neither close the dialog nor escape from the
    // click.
    controller->checkFailure =
        std::make_exception_ptr(tessary::InstallInProgressError(QStringLiteral("An install attempt is already in progress.")));
    again->click();
    spin();
    EXPECT_EQ(controller->calls, QStringList{QStringLiteral("checkVersion")});
    EXPECT_TRUE(dialog->isVisible()) << "Try again leaves the dialog open";
    close->click();
    spin();
    EXPECT_TRUE(!dialog || !dialog->isVisible());
  }
}

// The report dialog is a child of the update dialog and shows the very report that the failed
// state holds.
TEST_F(UpdateDialogs, ViewReportOpensTheFailedStatesReport) {
  controller->current = failedState(false);
  auto *view = new UpdateDialogView(controller, MandatoryReadyToInstallBehavior::promptToSaveFirst);
  view->open(window.get());
  button(view, "updateViewReportButton")->click();
  spin();
  auto *report = view->findChild<UpdateProblemReportDialog *>();
  ASSERT_NE(report, nullptr);
  EXPECT_TRUE(report->isVisible());
  EXPECT_EQ(report->reportText(), controller->current.report->toPlainText());
  // click() reaches the button although the report is still open above it.
  button(view, "updateCheckAgainButton")->click();
  spin();
  EXPECT_TRUE(controller->calls.contains(QStringLiteral("checkVersion")));
}

// Pictures of every state and of the report dialog for a look by eye; runs only when
// TM_SCREENSHOT_DIR names a folder.
TEST_F(UpdateDialogs, Screenshots) {
  const QString dir = qEnvironmentVariable("TM_SCREENSHOT_DIR");
  if (dir.isEmpty())
    GTEST_SKIP() << "set TM_SCREENSHOT_DIR to write the pictures";
  QDir().mkpath(dir);
  UpdateViewState policy = stateOf(UpdateStateKind::available);
  // A date in the policy gives the offer its "before" text, a picture of its own beside the plain
  // one.
  policy.supportPolicy = UpdateSupportPolicyView{
      QStringLiteral("0.2.0"), tessary::parseIsoInstant(QStringLiteral("2027-01-05T06:04:00Z")).instant};
  UpdateViewState downloading = stateOf(UpdateStateKind::downloading);
  downloading.receivedBytes = 786432;
  downloading.totalBytes = 1572864;
  const std::pair<const char *, UpdateViewState> states[] = {
      {"available", stateOf(UpdateStateKind::available)},
      {"available-mandatory", stateOf(UpdateStateKind::available, true)},
      {"available-policy", policy},
      {"blocked", stateOf(UpdateStateKind::blockedBySupportPolicy)},
      {"fresh-install", stateOf(UpdateStateKind::freshInstallRequired)},
      {"downloading", downloading},
      {"ready", stateOf(UpdateStateKind::readyToInstall)},
      {"failed", failedState(false)},
      {"failed-approval", failedState(true)},
  };
  for (const Brightness b : {Brightness::light, Brightness::dark}) {
    const QString suffix = b == Brightness::light ? QStringLiteral("-light.png") : QStringLiteral("-dark.png");
    // Applied before the views are made, so that they are built in this brightness.
    applyKitStyle(TmPalette::of(b));
    for (const auto &[name, state] : states) {
      // A new view reads the state when it is constructed, so no signal is needed.
      controller->current = state;
      UpdateDialogView view(controller, MandatoryReadyToInstallBehavior::promptToSaveFirst);
      view.show();
      view.adjustSize();
      spin();
      view.grab().save(dir + QStringLiteral("/update-") + QString::fromLatin1(name) + suffix);
    }
    // The same two widths as in the layout test, one for each arrangement of the buttons.
    for (const int width : {300, 1000}) {
      for (const bool open : {false, true}) {
        window->resize(width, 700);
        UpdateProblemReportDialog dialog(controller, *sampleReport(), window.get());
        dialog.show();
        if (open)
          dialog.findChild<QToolButton *>(QStringLiteral("problemReportDetailsToggle"))->click();
        // The dialog gets at most 688 of the window's width: 300 stays 300, 1000 becomes 688. The
        // open details need the greater height.
        dialog.resize(std::min(width, 688), open ? 560 : 320);
        spin();
        dialog.grab().save(dir + QStringLiteral("/report-%1-%2").arg(width).arg(open ? "open" : "collapsed") + suffix);
      }
    }
  }
  // Palette and style sheet belong to the whole application, so both are put back for tests that
  // run later in this process.
  TmColors::setActive(TmPalette::of(Brightness::light));
  qApp->setStyleSheet(QString());
}

} // namespace
