add_executable(core_dispatcher_test ${CMAKE_SOURCE_DIR}/tests/core/DispatcherTest.cpp)
target_include_directories(core_dispatcher_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(core_dispatcher_test PRIVATE ambrel_core platform_bridge_abi GTest::gtest_main)
gtest_discover_tests(core_dispatcher_test TEST_PREFIX "core." DISCOVERY_TIMEOUT 30)
