// Vault tests: private data and preference folders per process, the real core, an event loop for
// the coroutines.
#include "ClockTestSupport.h"

#include "ambrel/bindings/CoreLib.h"

#include <QTimer>

namespace {

// Runs before the tests, once the application object exists.
struct CoreInit : ::testing::Environment {
  void SetUp() override { ASSERT_NO_THROW(testsupport::waitFor(ambrel::CoreLib::instance().init())); }
};

} // namespace

int main(int argc, char **argv) {
  ::testing::AddGlobalTestEnvironment(new CoreInit);
  return tallowmark::testing::runAllTests(argc, argv);
}
