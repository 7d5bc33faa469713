/*
 * Lets one install attempt run at a time, per store and channel within the process and per lock
 * file between processes. Neither part waits: a taken channel returns false and a locked file
 * throws. A successful tryTake() needs a matching give(), while the file lock ends with its
 * object.
 */
#include "InstallLock.h"

#include "core/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessary {

namespace {

QHash<const UpdateRecoveryStore *, QSet<QString>> &table() {
  static QHash<const UpdateRecoveryStore *, QSet<QString>> held;
  return held;
}

} // namespace

bool InstallLockTable::tryTake(const UpdateRecoveryStore *store, const QString &channel) {
  QSet<QString> &channels = table()[store];
  if (channels.contains(channel))
    return false;
  channels.insert(channel);
  return true;
}

// Giving back a channel that isn't held does nothing. The store's entry goes with its last
// channel, so its pointer doesn't stay behind as a key.
void InstallLockTable::give(const UpdateRecoveryStore *store, const QString &channel) {
  auto it = table().find(store);
  if (it == table().end())
    return;
  it->remove(channel);
  if (it->isEmpty())
    table().erase(it);
}

InstallFileLock::InstallFileLock(const QString &path) {
  if (path.isEmpty())
    return;
  const QString folder = QFileInfo(path).absolutePath();
  if (!QDir().mkpath(folder))
    throw FileSystemError(QStringLiteral("Could not create the install lock folder."), folder);
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // O_CLOEXEC keeps a program started from here from inheriting the descriptor and with it the
  // lock; O_NOFOLLOW refuses a path that is itself a symbolic link.
  m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (m_fd < 0)
    throw FileSystemError(QStringLiteral("Could not open the install lock."), path);
  if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close() may change errno. The close is needed here since a constructor
    // that throws gets no destructor call.
    const int error = errno;
    ::close(m_fd);
    m_fd = -1;
    if (error == EWOULDBLOCK)
      throw InstallInProgressError(QStringLiteral("An install attempt is already in progress."));
    throw FileSystemError(QStringLiteral("Could not take the install lock."), path);
  }
}

InstallFileLock::~InstallFileLock() {
  if (m_fd >= 0)
    ::close(m_fd);
}

} // namespace tessary
