#pragma once

#include "WaitFor.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <type_traits>

namespace signin_test {

// Points the XDG folders at a temporary folder of this process and, unless the caller chose one,
// the core's folder at the build's. Call at the start of main, before Qt starts.
inline void isolateEnvironment() {
  static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tallowmark-signin-XXXXXX"));
  for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
    const QString dir = home.filePath(QString::fromLatin1(name).toLower());
    QDir().mkpath(dir);
    qputenv(name, QFile::encodeName(dir));
  }
#ifdef SIGNIN_TEST_CORE_DIR
  if (qEnvironmentVariableIsEmpty("AMBREL_CORE_DIR"))
    qputenv("AMBREL_CORE_DIR", SIGNIN_TEST_CORE_DIR);
#endif
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

template <typename T> T await(QCoro::Task<T> task) { return testsupport::waitFor(std::move(task)); }

} // namespace signin_test
