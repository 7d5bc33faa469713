// Watches the update controller over the main window and opens the update dialog when an
// update needs the user: at most one dialog open or scheduled at a time.
#pragma once

#include "UpdateDialogView.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <memory>
#include <optional>

namespace tallowmark {

class UpdateDialogListener : public QObject {
  Q_OBJECT
public:
  // The host is the widget the listener lies over; the dialog opens over its window.
  UpdateDialogListener(std::shared_ptr<AppUpdateController> controller, MandatoryReadyToInstallBehavior behavior,
                       QWidget *host);

  void setController(std::shared_ptr<AppUpdateController> controller);
  const std::shared_ptr<AppUpdateController> &controller() const { return m_controller; }

  // The open dialog, while one is open.
  UpdateDialogView *dialog() const { return m_dialog; }
  bool hasPendingRequest() const { return m_pending.has_value(); }

  static bool shouldShowDialog(const AppUpdateController &controller);
  void tryShowDialog();
  // The failed recovery's notice, while one is open.
  Dialog *notice() const { return m_notice; }

protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

private:
  void showScheduled(std::uint64_t token, AppUpdateController *expected);
  void showNoticeScheduled(std::uint64_t token, AppUpdateController *expected);
  void clearDialogRequest(std::uint64_t token);
  // The offer's states, and a running download or a waiting install once a check asked for it.
  bool wantsDialog() const;

  std::shared_ptr<AppUpdateController> m_controller;
  MandatoryReadyToInstallBehavior m_behavior;
  QPointer<QWidget> m_host;
  QPointer<UpdateDialogView> m_dialog;
  QPointer<Dialog> m_notice;
  bool m_reopenRequested = false;
  std::optional<std::uint64_t> m_pending;
  std::uint64_t m_nextToken = 0;
  QMetaObject::Connection m_connection;
  QMetaObject::Connection m_requestConnection;
};

} // namespace tallowmark
