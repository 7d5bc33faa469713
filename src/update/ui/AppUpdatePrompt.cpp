/*
 * Joins the main content to the update dialogs: the widget lays out the child and, when the
 * updater has a controller, hangs a listener on itself that opens them over it.
 * installReportPresenter separately registers the coroutine that shows a user-started check's
 * result.
 */
#include "AppUpdatePrompt.h"

#include "UpdateDialogListener.h"

#include "update/AppUpdater.h"
#include "ui/Dialog.h"
#include "ui/Navigator.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallowmark {

AppUpdatePrompt::AppUpdatePrompt(QWidget *child, QWidget *parent) : QWidget(parent), m_child(child) {
  setObjectName(QStringLiteral("appUpdatePrompt"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(child);
  // Looked up once, here: a controller created later gets no listener from this widget, and
  // listener() stays null.
  if (std::shared_ptr<AppUpdateController> controller = AppUpdater::controller())
    m_listener =
        new UpdateDialogListener(std::move(controller), MandatoryReadyToInstallBehavior::promptToSaveFirst, this);
}

void AppUpdatePrompt::installReportPresenter() {
  AppUpdater::setReportPresenter([](NavigatorKey &key, UpdateCheckMessage message) -> QCoro::Task<void> {
    // The key is read before the first co_await, so the reference isn't used once the coroutine
    // has been suspended.
    QWidget *context = key.navigator();
    // Nothing is shown while no window is mounted.
    if (!context || !context->isVisible())
      co_return;
    auto *dialog = new Dialog(message.title);
    dialog->setObjectName(QStringLiteral("updateCheckResultDialog"));
    auto *text = new QLabel(message.text, dialog);
    text->setObjectName(QStringLiteral("updateCheckResultText"));
    text->setWordWrap(true);
    dialog->content()->addWidget(text);
    dialog->addAction(QStringLiteral("OK"), QVariant(), Dialog::ActionRole::primary);
    co_await dialog->open(context);
  });
}

} // namespace tallowmark
