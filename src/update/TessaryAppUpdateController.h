// The application's update controller: the self-update controller with this program's files
// and transports, seen through the plain state values the glue and the dialogs read.
#pragma once

#include "AppUpdateController.h"
#include "JsonFileAcceptedReleaseStore.h"
#include "JsonFileUpdateRecoveryStore.h"

#include "controller/TessaryController.h"
#include "io/FileUpdateTransport.h"
#include "io/HttpUpdateTransport.h"

#include "platform/http/HttpClient.h"

#include <memory>

namespace tallowmark {

struct TessaryAppUpdateSettings {
  QString feedAddress;
  QString expectedPackageId;
  tessary::ReleasePublicKeyTable keys;
  // "<app data>/tessary": the marker, the feed state and the install lock.
  QString filesDirectory;
  // A certificate authority trusted besides the system's (test builds); empty for none.
  QString extraCaFile;
  bool skipInitialCheck = false;
};

class TessaryAppUpdateController : public AppUpdateController {
  Q_OBJECT
public:
  // Throws what the controller's constructor throws (a malformed key table, a blank package id).
  explicit TessaryAppUpdateController(const TessaryAppUpdateSettings &settings);
  ~TessaryAppUpdateController() override;

  tessary::TessaryController &controller() { return *m_controller; }

  static UpdateViewState viewOf(const tessary::UpdateState &state);
  static ManualUpdateCheckOutcome outcomeOf(const tessary::ManualUpdateCheckResult &result);

  UpdateViewState state() const override;
  bool skipUpdate() const override;
  std::optional<UpdateReleaseView> releaseDescriptor() const override;
  QCoro::Task<void> checkVersion() override;
  QCoro::Task<ManualUpdateCheckOutcome> checkForUpdates() override;
  QCoro::Task<void> downloadUpdate() override;
  void cancelDownload() override { m_controller->cancelDownload(); }
  QCoro::Task<void> makeSkipUpdate() override;
  QCoro::Task<void> openFreshInstallDownload() override;
  void cancelCheck() override;
  QCoro::Task<void> recoverCompletedInstall() override;
  QCoro::Task<void> restartApp() override;
  QCoro::Task<void> retryInstallAfterMacOSHelperApproval() override;
  QCoro::Task<void> openMacOSBackgroundItemsSettings() override;
  std::optional<UpdateRecoveryNotice> recoveryNotice() const override;
  void acknowledgeRecoveryNotice() override;

  // Opens a web page with the desktop's URL handler (the portal where there is one).

private:
  // Declared before the controller, which holds references to them.
  JsonFileUpdateRecoveryStore m_store;
  JsonFileAcceptedReleaseStore m_accepted;
  platform::http::HttpClient m_network;
  tessary::HttpUpdateTransport m_http;
  tessary::FileUpdateTransport m_file;
  tessary::CompositeUpdateTransport m_transport;
  std::unique_ptr<tessary::TessaryController> m_controller;
};

} // namespace tallowmark
