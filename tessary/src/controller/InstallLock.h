// Install attempts exclude each other twice over: a process-wide table per recovery store for the
// controllers of this process, and an exclusive flock on a file for other processes, which
// share the marker but not this table.
#pragma once

#include <QString>

namespace tessary {

class UpdateRecoveryStore;

namespace InstallLockTable {
// False when the store's channel is already taken in this process.
bool tryTake(const UpdateRecoveryStore *store, const QString &channel);
void give(const UpdateRecoveryStore *store, const QString &channel);
} // namespace InstallLockTable

// An exclusive, non-blocking flock held for the object's life. An empty path holds nothing.
class InstallFileLock {
public:
  // Throws StateError "An install attempt is already in progress." when another open file holds
  // the lock, FileSystemError when the file cannot be made.
  explicit InstallFileLock(const QString &path);
  ~InstallFileLock();
  InstallFileLock(const InstallFileLock &) = delete;
  InstallFileLock &operator=(const InstallFileLock &) = delete;

private:
  int m_fd = -1;
};

} // namespace tessary
