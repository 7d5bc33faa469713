# The bindings' tests: codec and records (no core), the bridge against the scripted test core,
# and the bridge against the real core.

# The scripted test core and its variants, each a "libambrel_core.so" (or builder) in a folder
# of its own.
function(ambrel_testcore variant output_name)
  add_library(testcore_${variant} SHARED ${CMAKE_SOURCE_DIR}/tests/support/testcore/TestCore.cpp)
  target_link_libraries(testcore_${variant} PRIVATE platform_bridge_abi ambrel_generated Threads::Threads)
  set_target_properties(testcore_${variant} PROPERTIES
    OUTPUT_NAME ${output_name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/testcore/${variant}
    AUTOMOC OFF
    CXX_VISIBILITY_PRESET hidden)
  target_compile_definitions(testcore_${variant} PRIVATE ${ARGN})
endfunction()
ambrel_testcore(ok ambrel_core TESTCORE_MARK=1)
ambrel_testcore(badhash ambrel_core TESTCORE_MARK=2 TESTCORE_HASH_DELTA=1)
ambrel_testcore(noshutdown ambrel_core TESTCORE_MARK=3 TESTCORE_OMIT_SHUTDOWN)
ambrel_testcore(builder ambrel_builder TESTCORE_MARK=4)
ambrel_testcore(byname ambrel_core TESTCORE_MARK=5)

add_executable(ambrel_codec_test
  ${CMAKE_SOURCE_DIR}/tests/ambrel/CodecTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/ambrel/DecoderFuzzTest.cpp)
target_link_libraries(ambrel_codec_test PRIVATE ambrel_bindings GTest::gtest_main)
gtest_discover_tests(ambrel_codec_test TEST_PREFIX "ambrel." DISCOVERY_TIMEOUT 30)

add_executable(ambrel_bridge_test
  ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp
  ${CMAKE_SOURCE_DIR}/tests/ambrel/BridgeTest.cpp
  ${CMAKE_SOURCE_DIR}/tests/ambrel/LibrarySearchTest.cpp)
target_include_directories(ambrel_bridge_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(ambrel_bridge_test PRIVATE ambrel_bindings ambrel_keys GTest::gtest)
target_compile_definitions(ambrel_bridge_test PRIVATE TESTCORE_ROOT="${CMAKE_BINARY_DIR}/tests/testcore")
add_dependencies(ambrel_bridge_test testcore_ok testcore_badhash testcore_noshutdown testcore_builder testcore_byname)
gtest_discover_tests(ambrel_bridge_test TEST_PREFIX "ambrel." DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/tests/testcore/ok")

add_executable(core_hooks_test ${CMAKE_SOURCE_DIR}/tests/core/CoreHooksTest.cpp)
target_include_directories(core_hooks_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(core_hooks_test PRIVATE ambrel_core platform_bridge_abi GTest::gtest)
target_compile_definitions(core_hooks_test PRIVATE CORE_TRACE_FILE="${CMAKE_BINARY_DIR}/tests/core_trace.log")
gtest_discover_tests(core_hooks_test TEST_PREFIX "core." DISCOVERY_TIMEOUT 30)

add_executable(ambrel_realcore_test ${CMAKE_SOURCE_DIR}/tests/ambrel/RealCoreTest.cpp)
target_include_directories(ambrel_realcore_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
target_link_libraries(ambrel_realcore_test PRIVATE ambrel_bindings GTest::gtest)
add_dependencies(ambrel_realcore_test ambrel_core)
gtest_discover_tests(ambrel_realcore_test TEST_PREFIX "ambrel." DISCOVERY_TIMEOUT 30
  PROPERTIES ENVIRONMENT "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core")

add_executable(core_shutdown_test ${CMAKE_SOURCE_DIR}/tests/core/CoreShutdownTest.cpp)
target_link_libraries(core_shutdown_test PRIVATE ambrel_core platform_bridge_abi GTest::gtest)
gtest_discover_tests(core_shutdown_test TEST_PREFIX "core." DISCOVERY_TIMEOUT 30)
