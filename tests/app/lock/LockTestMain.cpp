// The lock's service tests: one application object and a private preference folder per process.
#include "platform/ClockTestSupport.h"

int main(int argc, char **argv) {
  return tallowmark::testing::runAllTests(argc, argv);
}
