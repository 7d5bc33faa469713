// The entry of the core support package: configures the secure key store and initialises the
// core bridge once.
#pragma once

#include <qcoro/qcorotask.h>

namespace ambrel {

class Ambrel {
public:
  // Sets the key-wrapping labels, then initialises the bridge unless that already succeeded.
  static QCoro::Task<void> init();
  // True once the bridge's initialisation has completed without failure.
  static bool initialized();

  static void resetForTesting();
};

} // namespace ambrel
