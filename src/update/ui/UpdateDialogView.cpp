/*
 * Shows the controller's update state as a dialog and passes button clicks back to it. rebuild is
 * the centre: it runs at construction and on each change signal, copies the state, and sets the
 * title and text and makes the buttons anew for it. Starting a download or a new check touches no
 * widget; the next signal redraws the dialog. Coroutines take the dialog or the failure label
 * through QPointer, since it may be gone when they resume.
 */
#include "UpdateDialogView.h"

#include "UpdateProblemReportDialog.h"

#include "ui/Icons.h"
#include "ui/Style.h"
#include "ui/widgets/BusyIndicator.h"
#include "update/UpdateDialogTexts.h"
#include "update/UpdateReport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tallowmark {

namespace {

// A started operation whose failure the controller shows through its own state.
QCoro::Task<void> startDetached(std::shared_ptr<AppUpdateController> controller,
                                QCoro::Task<void> (AppUpdateController::*operation)()) {
  // The coroutine's own shared_ptr keeps the controller alive until the operation ends, even if
  // the dialog and its buttons go first.
  try {
    co_await (controller.get()->*operation)();
  } catch (const std::exception &) {
  }
}

// The browser may be missing or refuse: the dialog then says so beside the address.
QCoro::Task<void> openDownloadPage(std::shared_ptr<AppUpdateController> controller, QPointer<QLabel> failure) {
  bool opened = true;
  try {
    co_await controller->openFreshInstallDownload();
  } catch (const std::exception &) {
    opened = false;
  }
  // rebuild may have removed the address row while the browser was being started.
  if (!failure)
    co_return;
  failure->setText(opened ? QString()
                          : QStringLiteral("The download page could not be opened. Open the address above in "
                                           "a web browser."));
  failure->setVisible(!opened);
}

} // namespace

UpdateDialogView::UpdateDialogView(std::shared_ptr<AppUpdateController> controller,
                                   MandatoryReadyToInstallBehavior behavior, QWidget *parent)
    : Dialog(QStringLiteral("Update Available"), parent), m_controller(std::move(controller)), m_behavior(behavior) {
  setObjectName(QStringLiteral("updateDialog"));
  m_text = new QLabel(this);
  m_text->setObjectName(QStringLiteral("updateDialogText"));
  m_text->setWordWrap(true);
  // The text can come from the update state (freshInstallMessage), so it is shown literally and
  // markup in it is not interpreted.
  m_text->setTextFormat(Qt::PlainText);
  setTextRole(m_text, TextRole::body, Tone::secondary);
  content()->addWidget(m_text);
  // Opened to show a check: once it ends with nothing to offer (up to date, cancelled, failed),
  // the dialog goes and the check's own answer is told.
  m_openedForCheck = m_controller->state().kind == UpdateStateKind::checking;
  connect(m_controller.get(), &AppUpdateController::changed, this, &UpdateDialogView::rebuild);
  rebuild();
}

void UpdateDialogView::addAddressRow(const QString &url) {
  m_address = new QWidget(this);
  m_address->setObjectName(QStringLiteral("updateDownloadLatestRow"));
  auto *column = new QVBoxLayout(m_address);
  column->setContentsMargins(0, 0, 0, 0);
  auto *row = new QHBoxLayout();
  auto *address = new QLabel(url, m_address);
  address->setObjectName(QStringLiteral("updateDownloadLatestAddress"));
  address->setTextFormat(Qt::PlainText);
  address->setWordWrap(true);
  address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  address->setAccessibleName(QStringLiteral("Download address"));
  setTextRole(address, TextRole::caption, Tone::primary);
  row->addWidget(address, 1);
  auto *copy = makeButton(QStringLiteral("Copy"), ButtonKind::text, m_address);
  copy->setObjectName(QStringLiteral("updateCopyAddressButton"));
  // The address is captured by value; the state it came from is a local of rebuild and gone by the
  // click.
  connect(copy, &QPushButton::clicked, this, [url] { QGuiApplication::clipboard()->setText(url); });
  row->addWidget(copy);
  column->addLayout(row);
  m_openFailure = new QLabel(m_address);
  m_openFailure->setObjectName(QStringLiteral("updateDownloadLatestError"));
  m_openFailure->setWordWrap(true);
  m_openFailure->setTextFormat(Qt::PlainText);
  setTextRole(m_openFailure, TextRole::caption, Tone::danger);
  m_openFailure->hide();
  column->addWidget(m_openFailure);
  content()->addWidget(m_address);
}

// Adds to the row rebuild has just made, so m_buttons and m_buttonRow must exist. Buttons line up
// in call order. A negative icon means no icon; other values are cast to IconKind.
QPushButton *UpdateDialogView::addButton(const QString &label, const char *name, int icon, bool primary) {
  auto *b = makeButton(label, primary ? ButtonKind::filled : ButtonKind::tonal, m_buttons);
  b->setObjectName(QString::fromLatin1(name));
  if (icon >= 0) {
    b->setIcon(glyphIcon(IconKind(icon), primary ? Tone::onAccent : Tone::accent, 18));
    b->setIconSize(QSize(18, 18));
  }
  m_buttonRow->addWidget(b);
  return b;
}

void UpdateDialogView::rebuild() {
  // A copy, so the title, text and buttons of one pass come from the same state.
  const UpdateViewState state = m_controller->state();
  const auto release = m_controller->releaseDescriptor();
  if (m_openedForCheck && (state.kind == UpdateStateKind::idle || state.kind == UpdateStateKind::failed)) {
    // The flag falls first so a second signal before the timer fires doesn't queue another reject.
    // The timer lets the controller finish its notification before the dialog closes.
    m_openedForCheck = false;
    QTimer::singleShot(0, this, [this] { reject(); });
    return;
  }
  // Once the check has led to an offer the dialog stands for that offer. With checking, available,
  // downloading and failed in turn, the failure is shown here instead of closing the dialog.
  if (state.kind != UpdateStateKind::checking)
    m_openedForCheck = false;
  // The old row may hold the button whose click led here: it goes after this event.
  if (m_buttons) {
    // Hidden at once because deleteLater waits for the event loop, and the old row would show
    // beside the new one until then.
    m_buttons->hide();
    m_buttons->deleteLater();
  }
  if (m_address) {
    m_address->hide();
    m_address->deleteLater();
    // The failure label is a child of this row and goes with it; clearing both pointers keeps
    // later code from touching them.
    m_address = nullptr;
    m_openFailure = nullptr;
  }
  m_buttons = new QWidget(this);
  m_buttons->setObjectName(QStringLiteral("updateDialogButtons"));
  m_buttonRow = new QHBoxLayout(m_buttons);
  m_buttonRow->setContentsMargins(0, 0, 0, 0);
  m_buttonRow->setSpacing(8);
  m_buttonRow->addStretch(1);
  m_outer->addWidget(m_buttons);
  const bool mandatory = state.isMandatory();
  const std::shared_ptr<AppUpdateController> c = m_controller;

  if (state.kind == UpdateStateKind::failed) {
    // An approval failure is solved in the system settings, so it gets a way there and a retry;
    // other failures get their sentence and a new check.
    if (state.approvalRequired) {
      setTitleText(QStringLiteral("Administrator approval required"));
      m_text->setText(QStringLiteral("Allow this app to run in the background in System Settings > General > Login "
                                     "Items & Extensions, then try the update again."));
      connect(addButton(QStringLiteral("Open settings"), "updateOpenSettingsButton", int(IconKind::settings), false),
              &QPushButton::clicked, this,
              [c] { startDetached(c, &AppUpdateController::openMacOSBackgroundItemsSettings); });
      connect(addButton(QStringLiteral("Try again"), "updateTryAgainButton", int(IconKind::refresh), false),
              &QPushButton::clicked, this,
              [c] { startDetached(c, &AppUpdateController::retryInstallAfterMacOSHelperApproval); });
    } else {
      setTitleText(QStringLiteral("Update failed"));
      // What went wrong, in words; a failure of no known kind reads "Please try again later."
      m_text->setText(updateFailureText(updateFailureKind(state.error)));
      connect(addButton(QStringLiteral("Check again"), "updateCheckAgainButton", int(IconKind::refresh), false),
              &QPushButton::clicked, this, [c] { startDetached(c, &AppUpdateController::checkVersion); });
    }
    connect(addButton(QStringLiteral("View report"), "updateViewReportButton", int(IconKind::document), false),
            &QPushButton::clicked, this, &UpdateDialogView::openReport);
    connect(addButton(QStringLiteral("Close"), "updateCloseButton", -1, false), &QPushButton::clicked, this,
            [this] { finish({}); });
    return;
  }

  if (state.kind == UpdateStateKind::checking) {
    setTitleText(QStringLiteral("Check for Updates"));
    m_text->setText(QStringLiteral("Checking for updates…"));
    // Cancel doesn't close the dialog itself: if it was opened on a check, the branch at the top
    // of rebuild does so when the controller reports idle or failed.
    connect(addButton(QStringLiteral("Cancel"), "updateCancelCheckButton", int(IconKind::close), false),
            &QPushButton::clicked, this, [c] { c->cancelCheck(); });
    return;
  }
  setTitleText(QStringLiteral("Update Available"));
  m_text->setText(dialogContentText(state, release));
  switch (state.kind) {
  case UpdateStateKind::downloading: {
    // A disabled button serves as the progress display. Each change signal makes it anew, so label
    // and ring match the bytes in this state: 1572864 of 3145728 gives "50% (1.50 MB / 3.00 MB)"
    // and a fraction of 0.5.
    QPushButton *b = addButton(downloadProgressLabel(state.receivedBytes, state.totalBytes), "updateProgressButton",
                               -1, false);
    b->setEnabled(false);
    const double fraction = downloadFraction(state.receivedBytes, state.totalBytes);
    b->setIcon(BusyIndicator::ring(fraction, Tone::accent, 16, 2.5));
    b->setIconSize(QSize(16, 16));
    connect(addButton(QStringLiteral("Cancel"), "updateCancelDownloadButton", int(IconKind::close), false),
            &QPushButton::clicked, this, [c] { c->cancelDownload(); });
    break;
  }
  case UpdateStateKind::readyToInstall:
    connect(addButton(QStringLiteral("Restart to update"), "updateRestartButton", int(IconKind::restart), true),
            &QPushButton::clicked, this, &UpdateDialogView::confirmRestart);
    break;
  case UpdateStateKind::freshInstallRequired:
    // A mandatory update gets no button to put it off; the same holds for skipping in the default
    // branch.
    if (!mandatory) {
      connect(addButton(QStringLiteral("Not now"), "updateNotNowButton", int(IconKind::close), false),
              &QPushButton::clicked, this, &UpdateDialogView::skip);
    }
    if (!state.freshInstallUrl.isEmpty())
      addAddressRow(state.freshInstallUrl);
    connect(addButton(QStringLiteral("Download latest"), "updateDownloadLatestButton", int(IconKind::openInNew), true),
            &QPushButton::clicked, this, [this, c] { openDownloadPage(c, QPointer<QLabel>(m_openFailure)); });
    break;
  // Covers available and blockedBySupportPolicy, along with states not named above.
  default:
    if (!mandatory) {
      connect(addButton(QStringLiteral("Skip this version"), "updateSkipButton", int(IconKind::close), false),
              &QPushButton::clicked, this, &UpdateDialogView::skip);
    }
    connect(addButton(QStringLiteral("Download"), "updateDownloadButton", int(IconKind::download), true),
            &QPushButton::clicked, this, [c] { startDetached(c, &AppUpdateController::downloadUpdate); });
    break;
  }
}

void UpdateDialogView::skip() {
  auto run = [](QPointer<UpdateDialogView> self, std::shared_ptr<AppUpdateController> c) -> QCoro::Task<void> {
    // While this waits the dialog may be closed or deleted; the check after it keeps finish from
    // running on a dialog that is no longer open.
    co_await c->makeSkipUpdate();
    if (self && self->isVisible())
      self->finish({});
  };
  run(QPointer<UpdateDialogView>(this), m_controller);
}

void UpdateDialogView::openReport() {
  const UpdateViewState state = m_controller->state();
  if (state.kind != UpdateStateKind::failed || !state.report)
    return;
  showUpdateProblemReportDialog(this, m_controller, *state.report);
}

void UpdateDialogView::confirmRestart() {
  // Fixed for the life of the question, so its text, buttons and the handling of the answer agree.
  const bool mandatory = m_controller->state().isMandatory();
  auto *confirm = new Dialog(QStringLiteral("Are you sure?"));
  confirm->setObjectName(QStringLiteral("updateRestartConfirmation"));
  // The save-first wording needs both conditions. A mandatory update under another behavior gets
  // the general warning, with "Save first" still on its first button.
  auto *text = new QLabel(mandatory && m_behavior == MandatoryReadyToInstallBehavior::promptToSaveFirst
                              ? QStringLiteral("This update is required. Save your work before restarting to finish "
                                               "the installation.")
                              : QStringLiteral("A restart is required to complete the update installation.\nAny "
                                               "unsaved changes will be lost. Would you like to restart now?"),
                          confirm);
  text->setObjectName(QStringLiteral("updateRestartConfirmationText"));
  text->setWordWrap(true);
  setTextRole(text, TextRole::body, Tone::secondary);
  confirm->content()->addWidget(text);
  confirm->setDismissible(!mandatory);
  // Both labels answer "first"; whether that closes the update dialog too is decided by mandatory
  // after the wait.
  QPushButton *first =
      confirm->addAction(mandatory ? QStringLiteral("Save first") : QStringLiteral("Not now"), QStringLiteral("first"));
  first->setObjectName(QStringLiteral("updateConfirmFirstButton"));
  QPushButton *restart = confirm->addAction(QStringLiteral("Restart"), QVariant(), Dialog::ActionRole::primary);
  restart->setObjectName(QStringLiteral("updateConfirmRestartButton"));
  // Restart hands off and closes nothing: the update dialog follows the controller.
  QObject::disconnect(restart, &QPushButton::clicked, confirm, nullptr);
  const std::shared_ptr<AppUpdateController> c = m_controller;
  connect(restart, &QPushButton::clicked, confirm, [c] { startDetached(c, &AppUpdateController::restartApp); });
  // The question belongs to a ready install: once the controller leaves that state (the hand-off
  // failed, say) it goes, and the update dialog beneath shows what happened.
  connect(c.get(), &AppUpdateController::changed, confirm, [c, confirm] {
    // The empty answer differs from "first", so the update dialog stays open to show the new
    // state.
    if (c->state().kind != UpdateStateKind::readyToInstall)
      confirm->finish({});
  });
  auto run = [](QPointer<UpdateDialogView> self, Dialog *confirm, bool mandatory) -> QCoro::Task<void> {
    // self may be null after this line, as the update dialog can go while the question is open;
    // the test below covers that.
    const QVariant answer = co_await confirm->open(self);
    // "Save first" also closes the update dialog, so the user can save.
    if (mandatory && answer.toString() == QLatin1String("first") && self)
      self->finish({});
  };
  run(QPointer<UpdateDialogView>(this), confirm, mandatory);
}

} // namespace tallowmark
