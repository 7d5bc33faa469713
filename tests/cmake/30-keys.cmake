# Tests of the platform base, the key vault and rotation, and the identities.
set(TM_KEYS_TEST_MAIN ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp)

add_executable(platform_base_test
  ${TM_KEYS_TEST_MAIN}
  ${CMAKE_SOURCE_DIR}/tests/platform/AtomicFileTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/PreferencesTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/MethodChannelTest.cpp)
target_include_directories(platform_base_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(platform_base_test PRIVATE platform_base GTest::gtest)
tm_test_env(platform_base_test "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/platform/data" "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/platform/config")
gtest_discover_tests(platform_base_test TEST_PREFIX "platform." DISCOVERY_TIMEOUT 30)

add_executable(ambrel_keys_test
  ${TM_KEYS_TEST_MAIN}
  ${CMAKE_SOURCE_DIR}/tests/ambrel/KeyVaultTest.cpp)
target_include_directories(ambrel_keys_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(ambrel_keys_test PRIVATE ambrel_keys GTest::gtest)
tm_test_env(ambrel_keys_test "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/keys/data" "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/keys/config")
gtest_discover_tests(ambrel_keys_test TEST_PREFIX "keys." DISCOVERY_TIMEOUT 30)

add_executable(ambrel_keyrotation_test
  ${TM_KEYS_TEST_MAIN}
  ${CMAKE_SOURCE_DIR}/tests/ambrel/KeyRotationTest.cpp)
target_include_directories(ambrel_keyrotation_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(ambrel_keyrotation_test PRIVATE ambrel_keys GTest::gtest)
add_dependencies(ambrel_keyrotation_test ambrel_core)
tm_test_env(ambrel_keyrotation_test "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core" "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/keyrotation/data" "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/keyrotation/config")
gtest_discover_tests(ambrel_keyrotation_test TEST_PREFIX "keys." DISCOVERY_TIMEOUT 30)

if(TARGET tm_identity)
  add_executable(tm_crashwriter ${CMAKE_SOURCE_DIR}/tests/support/crashwriter/CrashWriter.cpp)
  target_include_directories(tm_crashwriter PRIVATE ${CMAKE_SOURCE_DIR}/tests/support/crashwriter)
  target_link_libraries(tm_crashwriter PRIVATE tm_identity ambrel_keys)

  add_executable(tm_identities_test
    ${TM_KEYS_TEST_MAIN}
    ${CMAKE_SOURCE_DIR}/tests/app/identity/IdentityControllerTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/identity/AppInstanceTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/base/TextHelpersTest.cpp)
  target_include_directories(tm_identities_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(tm_identities_test PRIVATE tm_identity ambrel_keys Qt6::Test GTest::gtest)
  target_compile_definitions(tm_identities_test PRIVATE TM_CRASHWRITER="$<TARGET_FILE:tm_crashwriter>")
  add_dependencies(tm_identities_test tm_crashwriter)
  tm_test_env(tm_identities_test "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/identities/data" "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/identities/config")
  gtest_discover_tests(tm_identities_test TEST_PREFIX "identities." DISCOVERY_TIMEOUT 30)
endif()
