tm_add_test(core_dispatcher_test PREFIX "core." GTEST_MAIN
  SOURCES tests/core/DispatcherTest.cpp
  LIBS ambrel_core platform_bridge_abi)
