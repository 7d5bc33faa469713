/*
 * Keeps the pending-install marker in one file and replaces it through a flushed temporary file
 * and a rename. The task-returning methods wrap plain blocking calls and never suspend, so their
 * work is done by the time the call returns, and errors surface when the task is awaited. A
 * missing marker reads as none, but one that exists and cannot be opened is an error.
 */
#include "JsonFileUpdateRecoveryStore.h"

#include "UpdateFiles.h"

#include "core/Errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tallowmark {

using tessary::UpdateInstallRecoveryMarker;

namespace {

// Shared by all stores in the process; null means no hook.
void (*g_beforeRename)(const QString &) = nullptr;

// Takes the error number as an argument because later calls may overwrite errno.
[[noreturn]] void failWrite(const QString &what, const QString &path, int error) {
  throw tessary::FileSystemError(
      QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))), path);
}

// lstat does not follow links, so even a dangling link counts as existing.
bool exists(const QByteArray &path) {
  struct stat info {};
  return ::lstat(path.constData(), &info) == 0;
}

} // namespace

JsonFileUpdateRecoveryStore::JsonFileUpdateRecoveryStore(QString markerFile) : m_file(std::move(markerFile)) {}

QString JsonFileUpdateRecoveryStore::defaultMarkerFile() {
  return updateFilesDirectory() + QStringLiteral("/pending-install-stable.json");
}

void JsonFileUpdateRecoveryStore::setBeforeRenameHookForTesting(void (*hook)(const QString &)) {
  g_beforeRename = hook;
}

std::optional<UpdateInstallRecoveryMarker> JsonFileUpdateRecoveryStore::read(const QString &channel) const {
  QFile file(m_file);
  if (!file.exists())
    return std::nullopt;
  if (!file.open(QIODevice::ReadOnly))
    throw tessary::FileSystemError(
        QStringLiteral("Recovery marker cannot be read: %1: %2").arg(m_file, file.errorString()), m_file);
  return UpdateInstallRecoveryMarker::fromFileText(file.readAll(), channel);
}

void JsonFileUpdateRecoveryStore::write(const UpdateInstallRecoveryMarker &marker) const {
  const QString folder = QFileInfo(m_file).absolutePath();
  makePrivateDirectory(folder);
  const QString suffix = QStringLiteral("%1-%2").arg(::getpid()).arg(currentMicroseconds());
  // Placed beside the marker because rename works only within one file system. Process 4120 at
  // microsecond 5000 gives the ending ".pending-4120-5000".
  const QString temporary = m_file + QStringLiteral(".pending-") + suffix;
  const QByteArray tmp = QFile::encodeName(temporary);
  const QByteArray target = QFile::encodeName(m_file);
  const QByteArray bytes = marker.toFileText();

  // Written and flushed completely before the marker is touched; a failure here leaves it.
  const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  // O_EXCL makes an already existing name fail here, before the cleanup below applies, so only a
  // file created by this call is ever unlinked.
  if (fd < 0)
    failWrite(QStringLiteral("Recovery marker cannot be written:"), temporary, errno);
  qsizetype done = 0;
  int error = 0;
  // One write may take only part of the data: if 200 of 300 bytes go out, the next round sends the
  // last 100 from offset 200. An interrupted call is simply repeated.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      // A return of zero sets no errno, so EIO is used to end the loop with an error.
      error = n < 0 ? errno : EIO;
      break;
    }
    done += n;
  }
  // Flushed before the rename; otherwise a crash could leave the marker's name on incomplete
  // content.
  if (error == 0 && ::fsync(fd) != 0)
    error = errno;
  ::close(fd);
  try {
    if (error != 0)
      failWrite(QStringLiteral("Recovery marker cannot be written:"), temporary, error);
    if (g_beforeRename)
      g_beforeRename(temporary);
    // One rename replaces the old marker: there is no moment without a marker to recover from.
    if (::rename(tmp.constData(), target.constData()) != 0)
      failWrite(QStringLiteral("Recovery marker cannot be replaced:"), m_file, errno);
    // Flushes the directory entry too, since the rename itself could be lost in a power failure.
    syncDirectoryOf(m_file);
  } catch (...) {
    // After a successful rename the temporary name is gone and there is nothing to remove.
    if (exists(tmp))
      ::unlink(tmp.constData());
    throw;
  }
}

QCoro::Task<std::optional<UpdateInstallRecoveryMarker>>
JsonFileUpdateRecoveryStore::readPendingInstall(QString channel) {
  co_return read(channel);
}

QCoro::Task<void> JsonFileUpdateRecoveryStore::writePendingInstall(UpdateInstallRecoveryMarker marker) {
  write(marker);
  co_return;
}

// If reading the marker throws, the exception leaves before the removal and the file stays.
QCoro::Task<void> JsonFileUpdateRecoveryStore::clearPendingInstall(QString channel) {
  // Another channel's marker reads as none and so stays.
  if (read(channel) && QFile::exists(m_file)) {
    if (!QFile::remove(m_file))
      throw tessary::FileSystemError(QStringLiteral("Recovery marker cannot be removed: %1").arg(m_file), m_file);
    syncDirectoryOf(m_file);
  }
  co_return;
}

} // namespace tallowmark
