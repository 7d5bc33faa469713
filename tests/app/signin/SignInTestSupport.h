#pragma once

#include "BuildPaths.h"
#include "PrivateHome.h"

#include <QtGlobal>

namespace signin_test {

// Points the XDG folders at a temporary folder of this process and, unless the caller chose one,
// the core's folder at the build's. Call at the start of main, before Qt starts.
inline void isolateEnvironment() {
  testsupport::usePrivateHome();
#ifdef SIGNIN_TEST_CORE_DIR
  if (qEnvironmentVariableIsEmpty("AMBREL_CORE_DIR"))
    qputenv("AMBREL_CORE_DIR", testpaths::path(SIGNIN_TEST_CORE_DIR).toUtf8());
#endif
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace signin_test
