// "Update failed" with the redacted problem report: shown on request, copied to the clipboard,
// or a new check started. Nothing is sent anywhere.
#pragma once

#include "update/AppUpdateController.h"
#include "ui/Dialog.h"

#include <memory>

class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace tallowmark {

class UpdateProblemReportDialog : public Dialog {
  Q_OBJECT
public:
  // The context's window decides the sizes: details at most 240 high from 600 tall (else 96),
  // the actions box its width − 48 (292 when that is not between 0 and 292).
  UpdateProblemReportDialog(std::shared_ptr<AppUpdateController> controller, tessary::UpdateProblemReport report,
                            QWidget *context);

  static int detailsMaximumHeight(int windowHeight) { return windowHeight >= 600 ? 240 : 96; }
  static int actionsWidth(int windowWidth) {
    const int w = windowWidth - 48;
    return w > 0 && w < 292 ? w : 292;
  }

  QString reportText() const { return m_text; }

private:
  void copyReport();
  void retry();

  std::shared_ptr<AppUpdateController> m_controller;
  QString m_text;
};

// Opens the dialog over the context; completes when it closes.
QCoro::Task<void> showUpdateProblemReportDialog(QWidget *context, std::shared_ptr<AppUpdateController> controller,
                                                tessary::UpdateProblemReport report);

} // namespace tallowmark
