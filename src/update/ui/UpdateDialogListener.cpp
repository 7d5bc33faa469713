#include "UpdateDialogListener.h"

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
  QObject::disconnect(m_connection);
  m_pending.reset();
  m_controller = std::move(controller);
  if (m_controller)
    m_connection = connect(m_controller.get(), &AppUpdateController::changed, this,
                           &UpdateDialogListener::tryShowDialog);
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

bool UpdateDialogListener::eventFilter(QObject *watched, QEvent *event) {
  if (watched == m_host && event->type() == QEvent::Show)
    tryShowDialog();
  return QObject::eventFilter(watched, event);
}

void UpdateDialogListener::tryShowDialog() {
  if (m_pending || !m_controller || !shouldShowDialog(*m_controller))
    return;
  const std::uint64_t token = ++m_nextToken;
  m_pending = token;
  // Several notifications in one turn of the event loop schedule one dialog.
  AppUpdateController *expected = m_controller.get();
  QTimer::singleShot(0, this, [this, token, expected] { showScheduled(token, expected); });
}

void UpdateDialogListener::showScheduled(std::uint64_t token, AppUpdateController *expected) {
  if (!m_host || !m_host->isVisible() || m_pending != token || m_controller.get() != expected ||
      !shouldShowDialog(*m_controller)) {
    clearDialogRequest(token);
    return;
  }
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
  if (m_pending != token)
    return;
  m_pending.reset();
  m_dialog.clear();
}

} // namespace tallowmark
