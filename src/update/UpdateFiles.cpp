/*
 * Locates and locks down the updater's folder, flushes directory entries and supplies timestamps.
 */
#include "UpdateFiles.h"

#include "core/Errors.h"
#include "platform/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <chrono>
#include <sys/stat.h>

namespace tallowmark {

QString updateFilesDirectory() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/tessary");
}

void makePrivateDirectory(const QString &folder) {
  try {
    platform::makeDirectories(folder);
  } catch (const platform::IoError &e) {
    throw tessary::FileSystemError(QString::fromLocal8Bit(e.what()), folder);
  }
  ::chmod(QFile::encodeName(folder).constData(), S_IRWXU);
}

void syncDirectoryOf(const QString &file) {
  // absolutePath drops the file name, so the file may already be gone, as after a removal.
  platform::syncDirectory(QFileInfo(file).absolutePath());
}

std::int64_t currentMicroseconds() {
  using namespace std::chrono;
  // Wall-clock time since the epoch: it can step backwards when the clock is set, so it suits
  // stamps, not durations.
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace tallowmark
