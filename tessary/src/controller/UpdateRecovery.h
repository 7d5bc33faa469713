// The pending-install marker and the store that keeps it across the relaunch of an install.
#pragma once

#include "core/Instant.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tessary {

inline const QString kMarkerPackageVersion = QStringLiteral("3.2.3");
inline const QString kUpdateChannel = QStringLiteral("stable");

struct UpdateInstallRecoveryMarker {
  Instant createdAt{};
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

  struct PendingFields {
    std::optional<QString> appVersion;
    Instant createdAt{};
    std::optional<QString> diagnosticsText;
    QString expectedPackageId;
    QString stageProvenanceSha256;
    QString stagingPath;
    QString transactionId;
    std::optional<std::int64_t> updateBuildNumber;
    QString updateVersion;
    QString platform;
  };
  // The marker of a hand-off; throws ArgumentError naming the first field that is not in form.
  static UpdateInstallRecoveryMarker pendingV3(const PendingFields &fields);

  // One compact JSON object in the fixed key order, absent fields as null, then "\n".
  QByteArray toFileText() const;
  // Throws FormatError; a marker of another channel than `channel` reads as none.
  static std::optional<UpdateInstallRecoveryMarker> fromFileText(const QByteArray &text,
                                                                 const QString &channel = kUpdateChannel);
};

bool isLowercaseUuid(const QString &text);

class UpdateRecoveryStore {
public:
  virtual ~UpdateRecoveryStore() = default;
  virtual QCoro::Task<std::optional<UpdateInstallRecoveryMarker>> readPendingInstall(QString channel) = 0;
  virtual QCoro::Task<void> writePendingInstall(UpdateInstallRecoveryMarker marker) = 0;
  virtual QCoro::Task<void> clearPendingInstall(QString channel) = 0;
};

// Holds the marker's file text in memory, so a read gives back exactly what the file would.
class MemoryUpdateRecoveryStore : public UpdateRecoveryStore {
public:
  QCoro::Task<std::optional<UpdateInstallRecoveryMarker>> readPendingInstall(QString channel) override;
  QCoro::Task<void> writePendingInstall(UpdateInstallRecoveryMarker marker) override;
  QCoro::Task<void> clearPendingInstall(QString channel) override;

  const std::optional<QByteArray> &text() const { return m_text; }
  void setText(std::optional<QByteArray> text) { m_text = std::move(text); }

private:
  std::optional<QByteArray> m_text;
};

} // namespace tessary
