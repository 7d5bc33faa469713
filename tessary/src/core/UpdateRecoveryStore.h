// The pending-install marker and the store the controller keeps it in. A store gives back
// exactly what was written, createdAt to the microsecond: the hand-off compares the read-back
// marker field by field.
#pragma once

#include "Instant.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <qcoro/qcorotask.h>

namespace tessary {

struct UpdateInstallRecoveryMarker {
  Instant createdAt;
  QString packageVersion;
  QString platform;
  QString channel;
  std::optional<QString> appVersion;
  std::optional<QString> updateVersion;
  std::optional<std::int64_t> updateBuildNumber;
  std::optional<QString> expectedPackageId;
  std::optional<QString> stagingPath;
  std::optional<QString> stageProvenanceSha256;
  std::optional<QString> diagnosticsText;
  std::optional<QString> transactionId;

  bool operator==(const UpdateInstallRecoveryMarker &) const = default;
};

class UpdateRecoveryStore {
public:
  virtual ~UpdateRecoveryStore() = default;
  // The marker of that channel, or none.
  virtual QCoro::Task<std::optional<UpdateInstallRecoveryMarker>> readPendingInstall(QString channel) = 0;
  // Replaces the stored marker.
  virtual QCoro::Task<void> writePendingInstall(UpdateInstallRecoveryMarker marker) = 0;
  // Removes the marker of that channel; another channel's is left alone.
  virtual QCoro::Task<void> clearPendingInstall(QString channel) = 0;
};

} // namespace tessary
