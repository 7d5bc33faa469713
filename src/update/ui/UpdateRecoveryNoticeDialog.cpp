/*
 * Tells of an install that failed, in one label built from the notice, and offers the problem
 * report when the notice carries one. The notice is kept as a member because its report is read
 * again at each click on View report. That button opens a second dialog on top with the same
 * controller, so its default click handling is removed, while Close keeps its own.
 */
#include "UpdateRecoveryNoticeDialog.h"

#include "UpdateProblemReportDialog.h"

#include "core/UpdateDiagnostics.h"
#include "ui/Palette.h"
#include "ui/Style.h"
#include "ui/Theme.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tallowmark {

UpdateRecoveryNoticeDialog::UpdateRecoveryNoticeDialog(std::shared_ptr<AppUpdateController> controller,
                                                       UpdateRecoveryNotice notice, QWidget *parent)
    : Dialog(QStringLiteral("Update failed"), parent), m_controller(std::move(controller)),
      m_notice(std::move(notice)) {
  setObjectName(QStringLiteral("updateRecoveryNotice"));
  // Reads m_notice, since the parameter has been moved from by now.
  auto *text = new QLabel(noticeText(m_notice), this);
  text->setObjectName(QStringLiteral("updateRecoveryNoticeText"));
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  content()->addWidget(text);
  setTextRole(text, TextRole::body, Tone::secondary);
  if (m_notice.report) {
    QPushButton *view = addAction(QStringLiteral("View report"), QVariant());
    view->setObjectName(QStringLiteral("updateRecoveryViewReportButton"));
    // The report opens over this dialog, which stays.
    QObject::disconnect(view, &QPushButton::clicked, this, nullptr);
    // The dereference holds because the button exists only when the notice has a report.
    connect(view, &QPushButton::clicked, this,
            [this] { showUpdateProblemReportDialog(this, m_controller, *m_notice.report); });
  }
  QPushButton *close = addAction(QStringLiteral("Close"), QVariant(), Dialog::ActionRole::primary);
  close->setObjectName(QStringLiteral("updateRecoveryCloseButton"));
}

// Version 1.4.0 and the reason "Disk full." give "The update to 1.4.0 couldn't be installed. Disk
// full." before the closing sentence. A missing or empty version gives the general headline, and a
// blank reason adds no stray space.
QString UpdateRecoveryNoticeDialog::noticeText(const UpdateRecoveryNotice &notice) {
  const QString headline =
      notice.updateVersion && !notice.updateVersion->isEmpty()
          ? *tessary::getLocalizedString(QStringLiteral("The update to {} couldn't be installed."),
                                         {*notice.updateVersion})
          : QStringLiteral("The update couldn't be installed.");
  const QString reason = notice.reason.trimmed();
  return headline + (reason.isEmpty() ? QString() : QLatin1Char(' ') + reason) +
         QStringLiteral(" \"View report\" shows what went wrong.");
}

} // namespace tallowmark
