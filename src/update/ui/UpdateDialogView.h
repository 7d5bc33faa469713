// The update dialog: follows the controller from the offer through the download to the restart
// or the failure, rebuilt on every notification.
#pragma once

#include "update/AppUpdateController.h"
#include "ui/Dialog.h"

#include <memory>

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace tallowmark {

enum class MandatoryReadyToInstallBehavior { promptToSaveFirst };

class UpdateDialogView : public Dialog {
  Q_OBJECT
public:
  UpdateDialogView(std::shared_ptr<AppUpdateController> controller, MandatoryReadyToInstallBehavior behavior,
                   QWidget *parent = nullptr);

  // The negation of the state's mandatory flag.
  static bool canDismissDialog(const UpdateViewState &state) { return !state.isMandatory(); }

  const std::shared_ptr<AppUpdateController> &controller() const { return m_controller; }
  void rebuild();

private:
  QPushButton *addButton(const QString &label, const char *name, int icon, bool primary);
  void skip();
  void openReport();
  void confirmRestart();
  // The download page's address, selectable and with Copy, and the line that tells a failed open.
  void addAddressRow(const QString &url);

  std::shared_ptr<AppUpdateController> m_controller;
  MandatoryReadyToInstallBehavior m_behavior;
  QLabel *m_text;
  bool m_openedForCheck = false;
  QWidget *m_address = nullptr;
  QLabel *m_openFailure = nullptr;
  QWidget *m_buttons = nullptr;
  QHBoxLayout *m_buttonRow = nullptr;
};

} // namespace tallowmark
