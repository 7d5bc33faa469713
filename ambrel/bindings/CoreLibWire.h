// The opened core library as the bindings see it. It adds nothing to the platform's wire:
// every call goes through the platform's generic dispatcher.
#pragma once

#include "bridge/Entrypoint.h"

namespace ambrel {

class CoreLibWire : public platform::bridge::BaseWire {
public:
  using BaseWire::BaseWire;
};

} // namespace ambrel
