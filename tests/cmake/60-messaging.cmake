# Tests of the one-to-one transport, the full peer controller and "--peers": against a scripted
# core, and on loopback with real processes (the headless peer and the messaging driver).
if(TARGET tm_messaging)
  set(_tm_msg_env
    "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/messaging/data"
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/messaging/config"
    "QT_QPA_PLATFORM=offscreen")
  add_executable(tm_messaging_test
    ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/messaging/MessagingTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/peers/PeerNodeControllerTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/peers/PeerAutowireTest.cpp)
  target_include_directories(tm_messaging_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/messaging)
  target_link_libraries(tm_messaging_test PRIVATE tm_peers Qt6::Test GTest::gtest)
  tm_test_env(tm_messaging_test ${_tm_msg_env})
  gtest_discover_tests(tm_messaging_test TEST_PREFIX "messaging." DISCOVERY_TIMEOUT 30)
endif()

# Loopback with real processes: the headless peer and two or three processes of the driver, each
# with a data folder of its own.
if(TARGET tm_messaging AND TARGET tallowmark-peer)
  add_executable(tm_msgdriver ${CMAKE_SOURCE_DIR}/tests/support/msgdriver/main.cpp)
  target_link_libraries(tm_msgdriver PRIVATE tm_peers)
  add_dependencies(tm_msgdriver ambrel_core)

  add_executable(tm_messaging_transport_test
    ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/messaging/MessagingTransportTest.cpp)
  target_include_directories(tm_messaging_transport_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/messaging)
  target_link_libraries(tm_messaging_transport_test PRIVATE Qt6::Core GTest::gtest)
  target_compile_definitions(tm_messaging_transport_test PRIVATE
    TM_MSGDRIVER_PATH="$<TARGET_FILE:tm_msgdriver>"
    TM_PEER_PATH="$<TARGET_FILE:tallowmark-peer>"
    TM_CORE_DIR="${CMAKE_BINARY_DIR}/core")
  add_dependencies(tm_messaging_transport_test tm_msgdriver tallowmark-peer)
  tm_test_env(tm_messaging_transport_test ${_tm_msg_env})
  gtest_discover_tests(tm_messaging_transport_test TEST_PREFIX "messaging." DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 240)

  # Exactly once across 100 SIGKILLs of either side (bounded: about two to five minutes).
  add_executable(tm_delivery_crash_test
    ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/messaging/DeliveryCrashTest.cpp)
  target_include_directories(tm_delivery_crash_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/messaging)
  target_link_libraries(tm_delivery_crash_test PRIVATE Qt6::Core GTest::gtest)
  target_compile_definitions(tm_delivery_crash_test PRIVATE
    TM_MSGDRIVER_PATH="$<TARGET_FILE:tm_msgdriver>"
    TM_PEER_PATH="$<TARGET_FILE:tallowmark-peer>"
    TM_CORE_DIR="${CMAKE_BINARY_DIR}/core")
  add_dependencies(tm_delivery_crash_test tm_msgdriver tallowmark-peer)
  tm_test_env(tm_delivery_crash_test ${_tm_msg_env})
  gtest_discover_tests(tm_delivery_crash_test TEST_PREFIX "messaging." DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 480)
endif()
