/*
 * Creates, deletes and sweeps private staging folders, tying each folder's name to the nonce in
 * its provenance record. Deletion requires the caller's nonce, the path and the record to agree
 * before anything is removed, and the sweep sends old stage folders through that same deletion.
 * The functions ending in Now do the work synchronously; the coroutines pass them to a worker and
 * await the result.
 */
#include "OwnedStaging.h"

#include "Errors.h"
#include "FileSafety.h"
#include "StageProvenance.h"
#include "Worker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace tessary {

namespace {

// Builds a random version 4 UUID as text, in groups of 8, 4, 4, 4 and 12 hex digits.
QString newNonce() {
  quint8 bytes[16];
  QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes),
                                       reinterpret_cast<quint32 *>(bytes + 16));
  // Sets the version digit to 4 and the two top variant bits to binary 10: 0xAB in byte 6 becomes
  // 0x4B, and 0xFF in byte 8 becomes 0xBF.
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  const QString hex = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes), 16).toHex());
  return hex.mid(0, 8) + '-' + hex.mid(8, 4) + '-' + hex.mid(12, 4) + '-' + hex.mid(16, 4) + '-' +
         hex.mid(20);
}

// Works on the text alone and expects a canonical absolute path: "/a/b" gives "/a", and "/a" gives
// "/" because its only slash is at index 0.
QString parentOf(const QString &path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

} // namespace

QString createOwnedStagingDirectoryNow(const QString &stagingParent) {
  // All later checks and the new child use the resolved path, not the spelling the caller passed.
  const QString parent = canonicalRealDirectory(stagingParent, QStringLiteral("staging parent"));
  if (parent == QLatin1String("/"))
    throw FileSystemError(QStringLiteral("Filesystem roots cannot be staging parents."), stagingParent);
  struct stat parentInfo {};
  if (::lstat(QFile::encodeName(parent).constData(), &parentInfo) != 0)
    throw FileSystemError(QStringLiteral("staging parent must be a real directory."), stagingParent);
  // Anyone could rename our stage away in a world-writable folder without the sticky bit.
  if ((parentInfo.st_mode & S_IWOTH) && !(parentInfo.st_mode & S_ISVTX))
    throw FileSystemError(QStringLiteral("Staging parent is writable by others without the sticky bit."),
                          stagingParent);
  const QString child = parent + QLatin1Char('/') + kStagePrefix + newNonce();
  const QByteArray encoded = QFile::encodeName(child);
  struct stat info {};
  // lstat does not follow links, so even a dangling link with this name counts as existing.
  if (::lstat(encoded.constData(), &info) == 0)
    throw FileSystemError(QStringLiteral("Owned staging child already exists."), child);
  // Exclusive: EEXIST when another process made it in between.
  if (::mkdir(encoded.constData(), 0700) != 0)
    throw FileSystemError(QStringLiteral("Unable to exclusively create owned staging child."), child);
  // Reads back what was really made. The mask 07777 includes the setuid, setgid and sticky bits,
  // so a folder that inherited setgid and shows 02700 is refused as well.
  if (::lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
      (info.st_mode & 07777) != 0700)
    throw FileSystemError(QStringLiteral("Unable to exclusively create owned staging child."), child);
  return child;
}

void deleteOwnedStagingDirectoryNow(const QString &nonce, const QString &stagingParent,
                                    const QString &stageRoot, bool allowMissingEntries) {
  if (!isStageNonce(nonce))
    throw FormatError(QStringLiteral("Owned staging cleanup nonce is invalid."));
  const QString parent = canonicalRealDirectory(stagingParent, QStringLiteral("staging parent"));
  const QString root = canonicalRealDirectory(stageRoot, QStringLiteral("stage root"));
  // Only a direct child passes: with parent /s, the root /s/x is accepted, while /s/x/y is refused
  // because its parent is /s/x. Both paths are already resolved, so links and ".." cannot distort
  // the comparison.
  if (root == parent || parentOf(root) != parent)
    throw FormatError(QStringLiteral("Owned staging cleanup path escapes parent."));
  requireStageBoundToNonce(root, nonce);
  const StagedUpdateProvenanceState state = readStagedUpdateProvenanceNow(root);
  // A matching folder name is not enough; the record inside must carry the same nonce.
  if (state.provenance.nonce != nonce)
    throw FormatError(QStringLiteral("Owned staging cleanup nonce does not match."));
  // Throws on a mismatch, and because it runs before the removal, a stage that fails it stays on
  // disk.
  verifyStagedUpdateProvenanceNow(root, state.sha256, allowMissingEntries);
  // The canonical path, so a link swapped in for the stage root cannot redirect the delete.
  removeTreeNoFollow(root);
}

StagingDirectoryCleanupReport cleanupStaleTessaryStagingDirectoriesNow(const QString &stagingParent) {
  const QByteArray encoded = QFile::encodeName(stagingParent);
  // A parent that is missing or unreadable is not an error here; there is simply nothing to sweep.
  DIR *dir = ::opendir(encoded.constData());
  if (!dir)
    return {};
  // Names are collected first and folders removed after closedir, since deleting entries during a
  // readdir walk leaves it unspecified what the walk still returns.
  std::vector<QString> names;
  // A check or a download killed mid-way leaves its private folder; old ones go too.
  std::vector<QString> leftovers;
  while (dirent *entry = ::readdir(dir)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name.startsWith(kStagePrefix))
      names.push_back(name);
    else if (name.startsWith(kIndexPrefix) || name.startsWith(kDownloadPrefix))
      leftovers.push_back(name);
  }
  ::closedir(dir);
  // The age limit of 604800 seconds is seven days. If now is 1000000, the cutoff is 395200: a
  // folder modified at 395199 is old enough and one at 395200 is kept.
  const std::time_t cutoff = std::time(nullptr) - kStaleStageAge.count();
  // These folders are judged by name prefix, type, owner and age alone, with no provenance check.
  for (const QString &name : leftovers) {
    const QString entry = stagingParent + QLatin1Char('/') + name;
    struct stat info {};
    if (::lstat(QFile::encodeName(entry).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || info.st_mtime >= cutoff)
      continue;
    // A folder that cannot be removed is skipped so that the rest still get their turn.
    try {
      removeTreeNoFollow(entry);
    } catch (const TessaryError &) {
    }
  }
  for (const QString &name : names) {
    const QString entry = stagingParent + QLatin1Char('/') + name;
    struct stat info {};
    // Only real folders that are ours; a link named like a stage is never touched.
    if (::lstat(QFile::encodeName(entry).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid())
      continue;
    try {
      const QString real = canonicalRealDirectory(entry, QStringLiteral("stage root"));
      if (info.st_mtime >= cutoff)
        continue;
      // The nonce is taken from the resolved name and must match the record before deletion is
      // attempted; the delete function then repeats its own checks.
      const QString realName = real.section(QLatin1Char('/'), -1);
      if (!realName.startsWith(kStagePrefix))
        continue;
      const QString nonce = realName.mid(kStagePrefix.size());
      if (readStagedUpdateProvenanceNow(real).provenance.nonce != nonce)
        continue;
      deleteOwnedStagingDirectoryNow(nonce, stagingParent, entry, false);
    } catch (const FormatError &) {
    } catch (const FileSystemError &) {
    }
  }
  return {};
}

QCoro::Task<QString> createOwnedStagingDirectory(QString stagingParent) {
  // Capturing by value gives the worker its own copies of the arguments.
  auto work = [=] { return createOwnedStagingDirectoryNow(stagingParent); };
  auto task = runOnWorker(std::move(work));
  co_return co_await task;
}

QCoro::Task<void> deleteOwnedStagingDirectory(QString nonce, QString stagingParent, QString stageRoot,
                                              bool allowMissingEntries) {
  auto work = [=] { deleteOwnedStagingDirectoryNow(nonce, stagingParent, stageRoot, allowMissingEntries); };
  auto task = runOnWorker(std::move(work));
  co_await task;
}

QCoro::Task<StagingDirectoryCleanupReport> cleanupStaleTessaryStagingDirectories(QString stagingParent) {
  auto work = [=] { return cleanupStaleTessaryStagingDirectoriesNow(stagingParent); };
  auto task = runOnWorker(std::move(work));
  co_return co_await task;
}

QString currentInstallDirectory() {
  // /proc/self/exe is the Linux link to the running binary. For /opt/app/bin/tool the two steps up
  // give /opt/app.
  const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  return QFileInfo(QFileInfo(executable).absolutePath()).absolutePath();
}

} // namespace tessary
