// Screen tests of browser fill: a widget application, private folders per process, the real core.
#include "PrivateHome.h"
#include "Waits.h"

#include "ambrel/bindings/CoreLib.h"
#include "platform/Preferences.h"

#include <QApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv) {
  testsupport::usePrivateHome();
  QApplication app(argc, argv);
  const QString prefs = testsupport::privateHome().path() + QStringLiteral("/prefs");
  QDir().mkpath(prefs);
  platform::Preferences::instance().setStorageDirForTesting(prefs);
  try {
    testsupport::waitFor(ambrel::CoreLib::instance().init());
  } catch (const std::exception &e) {
    std::fprintf(stderr, "core: %s\n", e.what());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
