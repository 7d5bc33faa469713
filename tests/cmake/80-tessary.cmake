# Self-update: formats, signatures and versions, the signing tool run as a process.
if(TARGET tessary_core)
  tm_add_test(tessary_formats_test PREFIX "tessary." GTEST_MAIN NO_MOC
    SOURCES tests/tessary/JsonTest.cpp tests/tessary/ReleaseSignatureTest.cpp
      tests/tessary/DesktopVersionTest.cpp tests/tessary/ReleaseDescriptorTest.cpp
      tests/tessary/ReleaseIndexTest.cpp tests/tessary/SignedFormsTest.cpp
    LIBS tessary_releasesign
    DEFINES TESSARY_TEST_DATA="${TM_SOURCE_FROM_BUILD}/tests/data/tessary")

  tm_add_test(tessary_sign_tool_test PREFIX "tessary." GTEST_MAIN NO_MOC
    SOURCES tests/tessary/ReleaseSignToolTest.cpp
    LIBS tessary_releasesign
    DEFINES TESSARY_SIGN_TOOL="bin/$<TARGET_FILE_NAME:tessary-sign>"
    DEPENDS tessary-sign)

  tm_add_test(tessary_staging_test PREFIX "tessary." QT_MAIN NO_MOC
    SOURCES tests/tessary/StagingTest.cpp
    LIBS tessary_core)

  tm_add_test(tessary_zip_test PREFIX "tessary." GTEST_MAIN NO_MOC TIMEOUT 120
    SOURCES tests/tessary/ZipTest.cpp
    LIBS tessary_core ZLIB::ZLIB)

  tm_add_test(tessary_macos_test PREFIX "tessary." QT_MAIN NO_MOC
    SOURCES tests/tessary/MacOSVerificationTest.cpp
    LIBS tessary_core)
endif()

# Transports and the update check against the test feed server on loopback.
if(TARGET tessary_io AND TARGET tessary_testfeed)
  tm_add_test(tessary_transport_test PREFIX "tessary." QT_MAIN NO_MOC TIMEOUT 120
    SOURCES tests/tessary/TransportTest.cpp
    LIBS tessary_io tessary_testfeed)
endif()

if(TARGET tessary_io AND TARGET tessary_feedscenario)
  tm_add_test(tessary_check_test PREFIX "tessary." QT_MAIN NO_MOC TIMEOUT 120
    SOURCES tests/tessary/UpdateCheckTest.cpp
    LIBS tessary_io tessary_feedscenario)

  tm_add_test(tessary_stage_flow_test PREFIX "tessary." QT_MAIN NO_MOC TIMEOUT 120
    SOURCES tests/tessary/StageFlowTest.cpp
    LIBS tessary_io tessary_feedscenario ZLIB::ZLIB)
endif()

if(TARGET tessary_core)
  add_executable(tessary_diagnostics_test ${CMAKE_SOURCE_DIR}/tests/tessary/UpdateDiagnosticsTest.cpp)
  target_link_libraries(tessary_diagnostics_test PRIVATE tessary_core GTest::gtest_main)
  set_target_properties(tessary_diagnostics_test PROPERTIES AUTOMOC OFF)
  gtest_discover_tests(tessary_diagnostics_test TEST_PREFIX "tessary." DISCOVERY_TIMEOUT 30)
endif()

if(TARGET tessary_controller AND TARGET tessary_feedscenario)
  add_executable(tessary_lock_holder ${CMAKE_SOURCE_DIR}/tests/tessary/LockHolderMain.cpp)
  target_link_libraries(tessary_lock_holder PRIVATE tessary_controller)
  set_target_properties(tessary_lock_holder PROPERTIES AUTOMOC OFF)

  tm_add_test(tessary_controller_test PREFIX "tessary." QT_MAIN NO_MOC TIMEOUT 120
    SOURCES tests/tessary/ControllerTest.cpp tests/tessary/ControllerRecoveryTest.cpp
      tests/tessary/TessaryPlatformTest.cpp
    LIBS tessary_controller tessary_io tessary_feedscenario ZLIB::ZLIB
    DEFINES TESSARY_LOCK_HOLDER="bin/$<TARGET_FILE_NAME:tessary_lock_holder>"
      TESSARY_TEST_DATA="${TM_SOURCE_FROM_BUILD}/tests/data/tessary"
    DEPENDS tessary_lock_holder)
endif()
