// The pending-install marker in one file: compact JSON and one "\n", replaced by one rename so
// that a crash leaves either the old marker or the new one.
#pragma once

#include "controller/UpdateRecovery.h"

#include <QByteArray>
#include <QString>

namespace tallowmark {

class JsonFileUpdateRecoveryStore : public tessary::UpdateRecoveryStore {
public:
  explicit JsonFileUpdateRecoveryStore(QString markerFile);

  // "<app data>/tessary/pending-install-stable.json".
  static QString defaultMarkerFile();

  const QString &markerFile() const { return m_file; }

  QCoro::Task<std::optional<tessary::UpdateInstallRecoveryMarker>> readPendingInstall(QString channel) override;
  QCoro::Task<void> writePendingInstall(tessary::UpdateInstallRecoveryMarker marker) override;
  QCoro::Task<void> clearPendingInstall(QString channel) override;

  // Between writing the temporary file and renaming it (tests of a failed rename).
  static void setBeforeRenameHookForTesting(void (*hook)(const QString &temporaryFile));

private:
  std::optional<tessary::UpdateInstallRecoveryMarker> read(const QString &channel) const;
  void write(const tessary::UpdateInstallRecoveryMarker &marker) const;

  QString m_file;
};

} // namespace tallowmark
