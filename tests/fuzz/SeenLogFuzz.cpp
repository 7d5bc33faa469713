// The log of mailbox items already handed out, read at start.
#include "FuzzSupport.h"

#include "msg/SeenSet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  (void)core::msg::readSeenLog(fuzz::view(data, size), 1'800'000'000);
  return 0;
}
