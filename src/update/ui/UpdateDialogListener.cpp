/*
 * Decides when an update dialog or a recovery notice opens, and keeps it to one at a time.
 * Controller changes, dialog requests and the host's Show event all lead to tryShowDialog, which
 * claims m_pending with a fresh token and posts a zero timer. The scheduled step checks again that
 * token, controller, host and need still hold, then opens the dialog in a coroutine. Closing it
 * gives the claim back through clearDialogRequest.
 */
#include "UpdateDialogListener.h"

#include "UpdateRecoveryNoticeDialog.h"

#include <QEvent>
#include <QTimer>

namespace tallowmark {

UpdateDialogListener::UpdateDialogListener(std::shared_ptr<AppUpdateController> controller,
                                           MandatoryReadyToInstallBehavior behavior, QWidget *host)
    : QObject(host), m_behavior(behavior), m_host(host) {
  setObjectName(QStringLiteral("updateDialogListener"));
  host->installEventFilter(this);
  setController(std::move(controller));
}

void UpdateDialogListener::setController(std::shared_ptr<AppUpdateController> controller) {
  if (controller == m_controller)
    return;
  // A timer already queued for the old controller still fires; with m_pending reset it finds its
  // token no longer current and stops. The reopen request belonged to the old controller too.
  QObject::disconnect(m_connection);
  QObject::disconnect(m_requestConnection);
  m_pending.reset();
  m_reopenRequested = false;
  m_controller = std::move(controller);
  if (m_controller) {
    m_connection = connect(m_controller.get(), &AppUpdateController::changed, this,
                           &UpdateDialogListener::tryShowDialog);
    m_requestConnection = connect(m_controller.get(), &AppUpdateController::dialogRequested, this, [this] {
      m_reopenRequested = true;
      tryShowDialog();
    });
  }
  // The new controller may already hold an offer or a notice, for which no further signal need
  // come.
  tryShowDialog();
}

bool UpdateDialogListener::shouldShowDialog(const AppUpdateController &controller) {
  if (controller.skipUpdate())
    return false;
  switch (controller.state().kind) {
  case UpdateStateKind::available:
  case UpdateStateKind::freshInstallRequired:
  case UpdateStateKind::blockedBySupportPolicy:
    return true;
  default:
    return false;
  }
}

bool UpdateDialogListener::wantsDialog() const {
  if (shouldShowDialog(*m_controller))
    return true;
  const UpdateStateKind kind = m_controller->state().kind;
  // Asked for: a user-started check shows that it is checking, and can be cancelled there.
  return m_reopenRequested && (kind == UpdateStateKind::downloading ||
                               kind == UpdateStateKind::readyToInstall || kind == UpdateStateKind::checking);
}

bool UpdateDialogListener::eventFilter(QObject *watched, QEvent *event) {
  // A request made while the host is hidden is dropped when its timer fires; showing the host
  // tries again.
  if (watched == m_host && event->type() == QEvent::Show)
    tryShowDialog();
  return QObject::eventFilter(watched, event);
}

void UpdateDialogListener::tryShowDialog() {
  // m_pending stays set while the dialog is open, not just while it is scheduled, so changes
  // during that time open no second one.
  if (m_pending || !m_controller)
    return;
  // A failed install is told before anything is offered again.
  const bool notice = m_controller->recoveryNotice().has_value();
  if (!notice && !wantsDialog())
    return;
  const std::uint64_t token = ++m_nextToken;
  m_pending = token;
  // Several notifications in one turn of the event loop schedule one dialog.
  AppUpdateController *expected = m_controller.get();
  if (notice)
    QTimer::singleShot(0, this, [this, token, expected] { showNoticeScheduled(token, expected); });
  else
    QTimer::singleShot(0, this, [this, token, expected] { showScheduled(token, expected); });
}

void UpdateDialogListener::showNoticeScheduled(std::uint64_t token, AppUpdateController *expected) {
  const std::optional<UpdateRecoveryNotice> notice =
      m_controller ? m_controller->recoveryNotice() : std::nullopt;
  if (!m_host || !m_host->isVisible() || m_pending != token || m_controller.get() != expected || !notice) {
    clearDialogRequest(token);
    return;
  }
  auto *dialog = new UpdateRecoveryNoticeDialog(m_controller, *notice);
  m_notice = dialog;
  // What the coroutine needs comes in as parameters, which live in its frame; captures would die
  // with the lambda at the end of this function.
  auto run = [](QPointer<UpdateDialogListener> self, Dialog *dialog, QWidget *host, std::uint64_t token,
                std::shared_ptr<AppUpdateController> controller) -> QCoro::Task<void> {
    co_await dialog->open(host);
    // The claim goes back before the acknowledgement: the change it signals runs tryShowDialog,
    // which would return at once while m_pending is set.
    if (self)
      self->clearDialogRequest(token);
    // Told once: acknowledging notifies, and the offer, if any, follows.
    controller->acknowledgeRecoveryNotice();
  };
  run(QPointer<UpdateDialogListener>(this), dialog, m_host.data(), token, m_controller);
}

void UpdateDialogListener::showScheduled(std::uint64_t token, AppUpdateController *expected) {
  if (!m_host || !m_host->isVisible() || m_pending != token || m_controller.get() != expected ||
      !wantsDialog()) {
    clearDialogRequest(token);
    return;
  }
  // Used up on opening, so after the user closes a download's dialog its progress doesn't bring it
  // back.
  m_reopenRequested = false;
  auto *dialog = new UpdateDialogView(m_controller, m_behavior);
  dialog->setDismissible(UpdateDialogView::canDismissDialog(m_controller->state()));
  m_dialog = dialog;
  auto run = [](QPointer<UpdateDialogListener> self, UpdateDialogView *dialog, QWidget *host,
                std::uint64_t token) -> QCoro::Task<void> {
    co_await dialog->open(host);
    if (self)
      self->clearDialogRequest(token);
  };
  run(QPointer<UpdateDialogListener>(this), dialog, m_host.data(), token);
}

void UpdateDialogListener::clearDialogRequest(std::uint64_t token) {
  // A dialog opened for token 1 may close after setController has scheduled token 2; it must not
  // take away that claim.
  if (m_pending != token)
    return;
  m_pending.reset();
  m_dialog.clear();
  m_notice.clear();
}

} // namespace tallowmark
