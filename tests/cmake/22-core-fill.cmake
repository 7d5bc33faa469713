# The core's fill formats from its sources, against the golden vectors of tests/data/fill.
add_executable(core_fill_test
  ${CMAKE_SOURCE_DIR}/tests/core/FillEnvelopeTest.cpp
  ${CMAKE_SOURCE_DIR}/core/src/crypto/Crypto.cpp
  ${CMAKE_SOURCE_DIR}/core/src/util/Files.cpp
  ${CMAKE_SOURCE_DIR}/core/src/identity/Plog.cpp
  ${CMAKE_SOURCE_DIR}/core/src/identity/IdentityStore.cpp
  ${CMAKE_SOURCE_DIR}/core/src/fill/Cbor.cpp
  ${CMAKE_SOURCE_DIR}/core/src/fill/Envelope.cpp
  ${CMAKE_SOURCE_DIR}/core/src/fill/FillKeys.cpp
  ${CMAKE_SOURCE_DIR}/core/src/fill/FillMessages.cpp)
target_include_directories(core_fill_test PRIVATE ${CMAKE_SOURCE_DIR}/core/src ${CMAKE_SOURCE_DIR}/tests/app/fill)
target_link_libraries(core_fill_test PRIVATE platform_bridge_abi OpenSSL::Crypto nlohmann_json::nlohmann_json
  GTest::gtest_main)
target_compile_definitions(core_fill_test PRIVATE TM_SOURCE_DIR="${TM_SOURCE_FROM_BUILD}")
set_target_properties(core_fill_test PROPERTIES AUTOMOC OFF)
gtest_discover_tests(core_fill_test TEST_PREFIX "core." DISCOVERY_TIMEOUT 30)

# The same through the bindings that load the built core.
if(TARGET ambrel_bindings)
  add_executable(ambrel_core_fill_test
    ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/ambrel/CoreFillBridgeTest.cpp)
  target_include_directories(ambrel_core_fill_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/fill)
  target_link_libraries(ambrel_core_fill_test PRIVATE ambrel_bindings tm_harness_wire nlohmann_json::nlohmann_json
    GTest::gtest)
  target_compile_definitions(ambrel_core_fill_test PRIVATE TM_SOURCE_DIR="${TM_SOURCE_FROM_BUILD}")
  add_dependencies(ambrel_core_fill_test ambrel_core)
  tm_test_env(ambrel_core_fill_test "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core" "QT_QPA_PLATFORM=offscreen"
    "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-home/core-fill/data"
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/test-home/core-fill/config")
  gtest_discover_tests(ambrel_core_fill_test TEST_PREFIX "ambrel." DISCOVERY_TIMEOUT 30)
endif()
