# The network, messaging and full-peer functions: in this process against a full peer of its
# own, and as a real network of processes (the headless peer and the test driver).
add_executable(core_net_driver ${CMAKE_SOURCE_DIR}/tests/support/netdriver/NetDriver.cpp)
target_link_libraries(core_net_driver PRIVATE ambrel_core platform_bridge_abi nlohmann_json::nlohmann_json Threads::Threads)
set_target_properties(core_net_driver PROPERTIES AUTOMOC OFF)

# The burst and churn cases run 30-60 s on a loaded machine, and several minutes under the
# sanitizers beside a build; each of their steps has its own bound, and this one leaves them all.
tm_add_test(core_net_test PREFIX "core." GTEST_MAIN NO_MOC TIMEOUT 420 COST 25
  SOURCES tests/core/NetCoreTest.cpp tests/core/NetNetworkTest.cpp tests/core/NetParseTest.cpp
    tests/core/MailboxReadTest.cpp
    core/src/net/Multiaddr.cpp
  LIBS ambrel_core platform_bridge_abi ambrel_generated PkgConfig::OPENDHT nlohmann_json::nlohmann_json
  INCLUDES ${CMAKE_SOURCE_DIR}/tests/core ${CMAKE_SOURCE_DIR}/core/src
  DEFINES TM_PEER_EXE="bin/$<TARGET_FILE_NAME:tallowmark-peer>" TM_NETDRIVER_EXE="bin/$<TARGET_FILE_NAME:core_net_driver>"
  DEPENDS tallowmark-peer core_net_driver)

# The seen-set log and the file helpers on their own.
tm_add_test(core_seen_test PREFIX "core." GTEST_MAIN NO_MOC TIMEOUT 30
  SOURCES tests/core/SeenSetTest.cpp core/src/msg/SeenSet.cpp core/src/util/Files.cpp
    core/src/util/WorkerPool.cpp
  LIBS platform_bridge_abi PkgConfig::OPENDHT
  INCLUDES ${CMAKE_SOURCE_DIR}/core/src)
