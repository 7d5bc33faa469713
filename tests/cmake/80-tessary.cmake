# Self-update: formats, signatures and versions, the signing tool run as a process.
if(TARGET tessary_core)
  add_executable(tessary_formats_test
    ${CMAKE_SOURCE_DIR}/tests/tessary/JsonTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/tessary/ReleaseSignatureTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/tessary/DesktopVersionTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/tessary/ReleaseDescriptorTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/tessary/ReleaseIndexTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/tessary/SignedFormsTest.cpp)
  target_link_libraries(tessary_formats_test PRIVATE tessary_releasesign GTest::gtest_main)
  target_compile_definitions(tessary_formats_test PRIVATE
    TESSARY_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data/tessary")
  set_target_properties(tessary_formats_test PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(tessary_formats_test TEST_PREFIX "tessary." DISCOVERY_TIMEOUT 30)

  add_executable(tessary_sign_tool_test ${CMAKE_SOURCE_DIR}/tests/tessary/ReleaseSignToolTest.cpp)
  target_link_libraries(tessary_sign_tool_test PRIVATE tessary_releasesign GTest::gtest_main)
  add_dependencies(tessary_sign_tool_test tessary-sign)
  target_compile_definitions(tessary_sign_tool_test PRIVATE
    TESSARY_SIGN_TOOL="$<TARGET_FILE:tessary-sign>")
  set_target_properties(tessary_sign_tool_test PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(tessary_sign_tool_test TEST_PREFIX "tessary." DISCOVERY_TIMEOUT 30)
endif()

# Transports and the update check against the test feed server on loopback.
if(TARGET tessary_io AND TARGET tessary_testfeed)
  add_executable(tessary_transport_test
    ${CMAKE_SOURCE_DIR}/tests/tessary/TransportTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp)
  target_link_libraries(tessary_transport_test PRIVATE tessary_io tessary_testfeed GTest::gtest)
  set_target_properties(tessary_transport_test PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(tessary_transport_test TEST_PREFIX "tessary." DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 120)
endif()

if(TARGET tessary_io AND TARGET tessary_feedscenario)
  add_executable(tessary_check_test
    ${CMAKE_SOURCE_DIR}/tests/tessary/UpdateCheckTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp)
  target_link_libraries(tessary_check_test PRIVATE tessary_io tessary_feedscenario GTest::gtest)
  set_target_properties(tessary_check_test PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(tessary_check_test TEST_PREFIX "tessary." DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 120)
endif()

if(TARGET tessary_core)
  add_executable(tessary_staging_test
    ${CMAKE_SOURCE_DIR}/tests/tessary/StagingTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp)
  target_link_libraries(tessary_staging_test PRIVATE tessary_core GTest::gtest)
  set_target_properties(tessary_staging_test PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(tessary_staging_test TEST_PREFIX "tessary." DISCOVERY_TIMEOUT 30)
endif()

if(TARGET tessary_core)
  add_executable(tessary_zip_test ${CMAKE_SOURCE_DIR}/tests/tessary/ZipTest.cpp)
  target_link_libraries(tessary_zip_test PRIVATE tessary_core ZLIB::ZLIB GTest::gtest_main)
  set_target_properties(tessary_zip_test PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(tessary_zip_test TEST_PREFIX "tessary." DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
endif()

if(TARGET tessary_io AND TARGET tessary_feedscenario)
  add_executable(tessary_stage_flow_test
    ${CMAKE_SOURCE_DIR}/tests/tessary/StageFlowTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp)
  target_link_libraries(tessary_stage_flow_test PRIVATE tessary_io tessary_feedscenario ZLIB::ZLIB GTest::gtest)
  set_target_properties(tessary_stage_flow_test PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(tessary_stage_flow_test TEST_PREFIX "tessary." DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 120)
endif()

if(TARGET tessary_core)
  add_executable(tessary_macos_test
    ${CMAKE_SOURCE_DIR}/tests/tessary/MacOSVerificationTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/support/QtTestMain.cpp)
  target_link_libraries(tessary_macos_test PRIVATE tessary_core GTest::gtest)
  set_target_properties(tessary_macos_test PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(tessary_macos_test TEST_PREFIX "tessary." DISCOVERY_TIMEOUT 30)
endif()

if(TARGET tessary_core)
  add_executable(tessary_diagnostics_test ${CMAKE_SOURCE_DIR}/tests/tessary/UpdateDiagnosticsTest.cpp)
  target_link_libraries(tessary_diagnostics_test PRIVATE tessary_core GTest::gtest_main)
  set_target_properties(tessary_diagnostics_test PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(tessary_diagnostics_test TEST_PREFIX "tessary." DISCOVERY_TIMEOUT 30)
endif()
