// The core's tests call it through the synchronous client of the bridge platform.
#pragma once

#include "bridge/SyncClient.h"

namespace coretest {

using platform::bridge::Bytes;
using platform::bridge::WireReader;
using platform::bridge::WireWriter;
using Frame = platform::bridge::SyncFrame;
using CoreHarness = platform::bridge::SyncClient;

} // namespace coretest
