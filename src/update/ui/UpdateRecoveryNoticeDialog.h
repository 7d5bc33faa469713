// Told once after a start whose recovery found the last install failed or rolled back: which
// update could not be installed, with its report on request.
#pragma once

#include "ui/Dialog.h"
#include "update/AppUpdateController.h"

#include <memory>

namespace tallowmark {

class UpdateRecoveryNoticeDialog : public Dialog {
  Q_OBJECT
public:
  UpdateRecoveryNoticeDialog(std::shared_ptr<AppUpdateController> controller, UpdateRecoveryNotice notice,
                             QWidget *parent = nullptr);

  static QString noticeText(const UpdateRecoveryNotice &notice);

private:
  std::shared_ptr<AppUpdateController> m_controller;
  UpdateRecoveryNotice m_notice;
};

} // namespace tallowmark
