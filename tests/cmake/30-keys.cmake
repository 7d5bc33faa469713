# Tests of the platform base, the key vault and rotation, and the identities.
set(TM_KEYS_TEST_MAIN ${CMAKE_SOURCE_DIR}/tests/platform/QtTestMain.cpp)

add_executable(platform_base_test
  ${TM_KEYS_TEST_MAIN}
  ${CMAKE_SOURCE_DIR}/tests/platform/AtomicFileTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/PreferencesTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/MethodChannelTest.cpp)
target_link_libraries(platform_base_test PRIVATE platform_base GTest::gtest)
gtest_discover_tests(platform_base_test TEST_PREFIX "platform." DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT
  "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/platform/data;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/platform/config")

add_executable(ambrel_keys_test
  ${TM_KEYS_TEST_MAIN}
  ${CMAKE_SOURCE_DIR}/tests/ambrel/KeyVaultTest.cpp)
target_include_directories(ambrel_keys_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/platform)
target_link_libraries(ambrel_keys_test PRIVATE ambrel_keys GTest::gtest)
gtest_discover_tests(ambrel_keys_test TEST_PREFIX "keys." DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT
  "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/keys/data;XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/keys/config")
