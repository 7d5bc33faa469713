// Private XDG folders for one test process, so test processes that run side by side never
// share a stored text. Call at the start of main, before Qt starts.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace testsupport {

// The process's own home below the system's temporary folder; lives until the process ends.
inline QTemporaryDir &privateHome() {
  static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tallowmark-test-XXXXXX"));
  return dir;
}

inline void usePrivateHome() {
  for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const QString dir = privateHome().filePath(QString::fromLatin1(name).toLower());
    QDir().mkpath(dir);
    qputenv(name, QFile::encodeName(dir));
  }
}

} // namespace testsupport
