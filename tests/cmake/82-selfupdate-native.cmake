# The Linux installer with real processes: a helper built with its test-only pause points and
# rename seam, and a stand-in for bin/tallowmark that reports the version it runs.
if(TARGET tessary_native)
  add_executable(tessary-install-helper-testhooks
    ${CMAKE_SOURCE_DIR}/tessary/src/native/InstallHelperMain.cpp
    ${CMAKE_SOURCE_DIR}/tessary/src/native/InstallJournal.cpp)
  target_compile_definitions(tessary-install-helper-testhooks PRIVATE TESSARY_HELPER_TEST_HOOKS)
  target_link_libraries(tessary-install-helper-testhooks PRIVATE nlohmann_json::nlohmann_json)
  set_target_properties(tessary-install-helper-testhooks PROPERTIES AUTOMOC OFF)

  add_executable(tessary_fake_program ${CMAKE_SOURCE_DIR}/tests/tessary/native/FakeProgramMain.cpp)
  target_link_libraries(tessary_fake_program PRIVATE platform_selfupdate_native nlohmann_json::nlohmann_json)
  set_target_properties(tessary_fake_program PROPERTIES AUTOMOC OFF)

  tm_add_test(tessary_native_test PREFIX "tessary.native." QT_MAIN NO_MOC TIMEOUT 120
    SOURCES tests/tessary/native/NativeInstallTest.cpp
    LIBS tessary_native
    DEFINES TESSARY_TEST_HELPER="bin/$<TARGET_FILE_NAME:tessary-install-helper-testhooks>"
      TESSARY_FAKE_PROGRAM="bin/$<TARGET_FILE_NAME:tessary_fake_program>"
    DEPENDS tessary-install-helper-testhooks tessary_fake_program)
endif()
