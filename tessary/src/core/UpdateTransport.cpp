/*
 * Retry pauses double from the initial delay up to the cap: by default 500, 1000, 2000, 4000, 5000
 * ms.
 */
#include "UpdateTransport.h"

namespace tessary {

std::chrono::milliseconds UpdateRetryPolicy::delayForAttempt(int attempt) const {
  std::chrono::milliseconds delay = initialDelay;
  for (int i = 1; i < attempt && delay < maxDelay; ++i)
    delay *= 2;
  return std::min(delay, maxDelay);
}

} // namespace tessary
