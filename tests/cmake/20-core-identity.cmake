# The core's identity and fill functions through its C interface, and its primitives, files and
# log formats built from the core's sources.
add_executable(core_identity_test
  ${CMAKE_SOURCE_DIR}/tests/core/IdentityTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/core/FillTest.cpp)
target_include_directories(core_identity_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(core_identity_test PRIVATE ambrel_core platform_bridge_abi OpenSSL::Crypto GTest::gtest_main)
gtest_discover_tests(core_identity_test TEST_PREFIX "core." DISCOVERY_TIMEOUT 30)

add_executable(core_crypto_test
  ${CMAKE_SOURCE_DIR}/tests/core/CryptoTest.cpp
  ${CMAKE_SOURCE_DIR}/core/src/crypto/Crypto.cpp
  ${CMAKE_SOURCE_DIR}/core/src/util/Files.cpp
  ${CMAKE_SOURCE_DIR}/core/src/identity/Plog.cpp
  ${CMAKE_SOURCE_DIR}/core/src/identity/IdentityStore.cpp
  ${CMAKE_SOURCE_DIR}/core/src/identity/LegacyKey.cpp
  ${CMAKE_SOURCE_DIR}/core/src/identity/SignChallenge.cpp)
target_include_directories(core_crypto_test PRIVATE ${CMAKE_SOURCE_DIR}/core/src)
target_link_libraries(core_crypto_test PRIVATE platform_bridge_abi OpenSSL::Crypto GTest::gtest_main)
set_target_properties(core_crypto_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(core_crypto_test TEST_PREFIX "core." DISCOVERY_TIMEOUT 30)

# The same functions through the bindings that load the built core.
if(TARGET ambrel_bindings)
  add_executable(ambrel_core_identity_test
    ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/ambrel/CoreIdentityBridgeTest.cpp)
  target_include_directories(ambrel_core_identity_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_link_libraries(ambrel_core_identity_test PRIVATE ambrel_bindings OpenSSL::Crypto GTest::gtest)
  add_dependencies(ambrel_core_identity_test ambrel_core)
  tm_test_env(ambrel_core_identity_test "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core" "QT_QPA_PLATFORM=offscreen"
    "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/core-identity/data"
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/core-identity/config")
  gtest_discover_tests(ambrel_core_identity_test TEST_PREFIX "ambrel." DISCOVERY_TIMEOUT 30)
endif()
