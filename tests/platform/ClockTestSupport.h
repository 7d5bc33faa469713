// Shared set-up of the store tests: an application object, a private preference folder per
// process and the helpers to run a coroutine to its end.
#pragma once

#include "PrivateHome.h"
#include "Waits.h"

#include "platform/Preferences.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <optional>

namespace tallowmark::testing {

inline QString prefsDir() {
  return testsupport::privateHome().path() + QStringLiteral("/prefs");
}

// Empties the preference folder.
inline void clearPrefs() {
  QDir(prefsDir()).removeRecursively();
  QDir().mkpath(prefsDir());
}

template <typename T> T run(QCoro::Task<T> &&task) { return testsupport::waitFor(std::move(task)); }

inline int runAllTests(int argc, char **argv) {
  // Each process gets folders of its own, so parallel test runs never share a stored text.
  testsupport::usePrivateHome();
  // Times are checked in a zone with daylight saving; ctest sets it, a run by hand gets it here.
  if (qEnvironmentVariableIsEmpty("TZ"))
    qputenv("TZ", "Europe/Berlin");
  tzset();
  QCoreApplication app(argc, argv);
  platform::Preferences::instance().setStorageDirForTesting(prefsDir());
  clearPrefs();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

} // namespace tallowmark::testing
