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

tm_add_test(ambrel_codec_test PREFIX "ambrel." GTEST_MAIN
  SOURCES tests/ambrel/bindings/CodecTest.cpp tests/ambrel/DecoderFuzzTest.cpp
  LIBS ambrel_bindings)

tm_add_test(ambrel_bridge_test PREFIX "ambrel." QT_MAIN
  SOURCES tests/ambrel/BridgeTest.cpp tests/ambrel/LibrarySearchTest.cpp
  LIBS ambrel_entry
  DEFINES TESTCORE_ROOT="tests/testcore"
  DEPENDS testcore_ok testcore_badhash testcore_noshutdown testcore_builder testcore_byname
  ENV "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/tests/testcore/ok")

tm_add_test(core_hooks_test PREFIX "core."
  SOURCES tests/core/CoreHooksTest.cpp
  LIBS ambrel_core platform_bridge_abi
  DEFINES CORE_TRACE_FILE="tests/core_trace.log")

tm_add_test(ambrel_realcore_test PREFIX "ambrel."
  SOURCES tests/ambrel/RealCoreTest.cpp
  LIBS ambrel_entry
  DEPENDS ambrel_core
  ENV "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core")

tm_add_test(core_shutdown_test PREFIX "core."
  SOURCES tests/core/CoreShutdownTest.cpp
  LIBS ambrel_core platform_bridge_abi)
