# The network, messaging and full-peer functions: in this process against a full peer of its
# own, and as a real network of processes (the headless peer and the test driver).
add_executable(core_net_driver ${CMAKE_SOURCE_DIR}/tests/support/netdriver/NetDriver.cpp)
target_include_directories(core_net_driver PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(core_net_driver PRIVATE ambrel_core platform_bridge_abi nlohmann_json::nlohmann_json Threads::Threads)
set_target_properties(core_net_driver PROPERTIES AUTOMOC OFF)

add_executable(core_net_test
  ${CMAKE_SOURCE_DIR}/tests/core/NetCoreTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/core/NetNetworkTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/core/NetParseTest.cpp
  ${CMAKE_SOURCE_DIR}/core/src/net/Multiaddr.cpp)
target_include_directories(core_net_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support ${CMAKE_SOURCE_DIR}/tests/core
  ${CMAKE_SOURCE_DIR}/core/src)
target_link_libraries(core_net_test PRIVATE ambrel_core platform_bridge_abi PkgConfig::OPENDHT
  nlohmann_json::nlohmann_json GTest::gtest_main)
target_compile_definitions(core_net_test PRIVATE TM_PEER_EXE="$<TARGET_FILE:tallowmark-peer>"
  TM_NETDRIVER_EXE="$<TARGET_FILE:core_net_driver>")
set_target_properties(core_net_test PROPERTIES AUTOMOC OFF)
add_dependencies(core_net_test tallowmark-peer core_net_driver)
gtest_discover_tests(core_net_test TEST_PREFIX "core." DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 90)

# The seen-set log and the file helpers on their own.
add_executable(core_seen_test ${CMAKE_SOURCE_DIR}/tests/core/SeenSetTest.cpp
  ${CMAKE_SOURCE_DIR}/core/src/msg/SeenSet.cpp ${CMAKE_SOURCE_DIR}/core/src/util/Files.cpp)
target_include_directories(core_seen_test PRIVATE ${CMAKE_SOURCE_DIR}/core/src)
target_link_libraries(core_seen_test PRIVATE platform_bridge_abi PkgConfig::OPENDHT GTest::gtest_main)
set_target_properties(core_seen_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(core_seen_test TEST_PREFIX "core." DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 30)
