// Stage folders the updater can prove it made: a private direct child of the staging parent
// named by a fresh nonce, deleted only when its provenance marker still proves it.
#pragma once

#include <qcoro/qcorotask.h>

#include <QString>

#include <chrono>

namespace tessary {

struct StagingDirectoryCleanupReport {};

inline constexpr std::chrono::seconds kStaleStageAge{604800};

// Throws FileSystemError.
QString createOwnedStagingDirectoryNow(const QString &stagingParent);
void deleteOwnedStagingDirectoryNow(const QString &nonce, const QString &stagingParent,
                                    const QString &stageRoot, bool allowMissingEntries = false);
StagingDirectoryCleanupReport cleanupStaleTessaryStagingDirectoriesNow(const QString &stagingParent);

QCoro::Task<QString> createOwnedStagingDirectory(QString stagingParent);
QCoro::Task<void> deleteOwnedStagingDirectory(QString nonce, QString stagingParent, QString stageRoot,
                                              bool allowMissingEntries = false);
QCoro::Task<StagingDirectoryCleanupReport> cleanupStaleTessaryStagingDirectories(QString stagingParent);

// The install directory of the running program: the resolved executable's parent's parent.
QString currentInstallDirectory();

} // namespace tessary
