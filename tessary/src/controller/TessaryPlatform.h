// The controller's only road to the self-update native side: the "tessary" method channel.
#pragma once

#include "core/DesktopVersion.h"

#include <qcoro/qcorotask.h>

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>

namespace tessary {

enum class NativeInstallTransactionState {
  unknown,
  prepared,
  commitAccepted,
  completed,
  cancelled,
  expired,
  rolledBack,
  manualActionRequired
};

enum class NativeInstallTransactionResultCode {
  none,
  accepted,
  succeeded,
  rejected,
  endpointUnavailable,
  authenticationFailed,
  invalidResponse,
  recoveryRequired,
  relaunchFailure
};

QString nativeStateName(NativeInstallTransactionState state);
QString nativeResultCodeName(NativeInstallTransactionResultCode code);

struct NativeInstallTransactionStatus {
  QString transactionId;
  NativeInstallTransactionState state = NativeInstallTransactionState::unknown;
  NativeInstallTransactionResultCode resultCode = NativeInstallTransactionResultCode::none;
  QString responseDigestSha256;
  QString helperEndpointIdentitySha256;
  // The journal's words on how the transaction ended; empty when it gave none.
  QString detail;

  // Throws FormatError with the first broken rule.
  static NativeInstallTransactionStatus fromReply(const QVariant &reply);
};

struct QueryAndRecoverNativeInstallRecovery {
  using Call = std::function<QCoro::Task<NativeInstallTransactionStatus>(QString transactionId)>;
  Call queryInstallTransaction;
  Call recoverPendingInstallTransaction;
};

// What the controller hands to the native installer; five of the fields cross the channel.
struct VerifiedNativeInstallRequest {
  QString stagingPath;
  QString expectedPackageId;
  QString updateVersion;
  std::optional<std::int64_t> updateBuildNumber;
  QString platform;
  QString channel;
  QString expectedArtifactSha256;
  QString stageProvenanceSha256;
  QString transactionId;

  // "stagingPath", "expectedPackageId", "expectedArtifactSha256", "stageProvenanceSha256",
  // "transactionId".
  QVariantMap channelArguments() const;
};

using VersionInfoReply = QMap<QString, std::optional<QString>>;

class TessaryPlatform {
public:
  virtual ~TessaryPlatform() = default;

  // The process-wide instance: a MethodChannelTessary unless a test put another in place.
  static TessaryPlatform &instance();
  // Not owned; null puts the default back.
  static void setInstance(TessaryPlatform *platform);

  virtual QCoro::Task<std::optional<QString>> getCurrentVersion() = 0;
  virtual QCoro::Task<std::optional<VersionInfoReply>> getCurrentVersionInfo() = 0;
  virtual QCoro::Task<void> installVerifiedUpdate(VerifiedNativeInstallRequest request) = 0;
  virtual QCoro::Task<NativeInstallTransactionStatus> queryInstallTransaction(QString transactionId) = 0;
  virtual QCoro::Task<NativeInstallTransactionStatus>
  recoverPendingInstallTransaction(QString transactionId) = 0;
  virtual QCoro::Task<void> openMacOSBackgroundItemsSettings() = 0;
  // Removes what ended install transactions left (their journals, an incoming copy a killed
  // install left beside the install), all but `keep`'s, whose marker still names it. Nothing
  // where the native side keeps no such records.
  virtual QCoro::Task<void> removeEndedInstallTransactions(std::optional<QString> keep);
  // None when this platform has no authenticated query and recover.
  virtual std::optional<QueryAndRecoverNativeInstallRecovery> nativeInstallRecovery();

  // The running version from getCurrentVersionInfo, else getCurrentVersion read as a build
  // number; none when neither answers.
  QCoro::Task<std::optional<DesktopVersionInfo>> currentVersionInfo();
};

class MethodChannelTessary : public TessaryPlatform {
public:
  explicit MethodChannelTessary(QString channel = QStringLiteral("tessary"))
      : m_channel(std::move(channel)) {}

  QCoro::Task<std::optional<QString>> getCurrentVersion() override;
  QCoro::Task<std::optional<VersionInfoReply>> getCurrentVersionInfo() override;
  QCoro::Task<void> installVerifiedUpdate(VerifiedNativeInstallRequest request) override;
  QCoro::Task<NativeInstallTransactionStatus> queryInstallTransaction(QString transactionId) override;
  QCoro::Task<NativeInstallTransactionStatus>
  recoverPendingInstallTransaction(QString transactionId) override;
  QCoro::Task<void> openMacOSBackgroundItemsSettings() override;
  // "removeEndedInstallTransactions" with "keepTransactionId" (empty for none); a host without
  // the method has nothing to remove.
  QCoro::Task<void> removeEndedInstallTransactions(std::optional<QString> keep) override;

private:
  QCoro::Task<QVariant> invoke(QString method, QVariant arguments);
  QCoro::Task<NativeInstallTransactionStatus> invokeTransactionStatus(QString method, QString transactionId);

  QString m_channel;
};

} // namespace tessary
