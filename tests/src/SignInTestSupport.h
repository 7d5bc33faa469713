#pragma once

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

// Runs the event loop until the task ends and passes its exception on (QCoro's own waitFor
// never returns when the task throws).
template <typename T> T await(QCoro::Task<T> task) {
  QEventLoop loop;
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
  std::optional<Stored> result;
  std::exception_ptr error;
  bool done = false;
  auto runner = [&]() -> QCoro::Task<> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result.emplace(true);
      } else {
        result.emplace(co_await std::move(task));
      }
    } catch (...) {
      error = std::current_exception();
    }
    done = true;
    loop.quit();
  };
  auto running = runner();
  if (!done)
    loop.exec();
  if (error)
    std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>)
    return std::move(*result);
}

} // namespace signin_test
