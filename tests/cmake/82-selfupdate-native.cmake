# The Linux installer with real processes: a helper built with its test-only pause points and
# rename seam, and a stand-in for bin/tallowmark that reports the version it runs.
if(TARGET platform_selfupdate)
  add_executable(tessary-install-helper-testhooks
    ${CMAKE_SOURCE_DIR}/platform/selfupdate/InstallHelperMain.cpp
    ${CMAKE_SOURCE_DIR}/platform/selfupdate/InstallJournal.cpp)
  target_compile_definitions(tessary-install-helper-testhooks PRIVATE TESSARY_HELPER_TEST_HOOKS)
  target_link_libraries(tessary-install-helper-testhooks PRIVATE nlohmann_json::nlohmann_json)
  set_target_properties(tessary-install-helper-testhooks PROPERTIES AUTOMOC OFF)

  add_executable(tessary_fake_program ${CMAKE_SOURCE_DIR}/tests/platform/selfupdate/FakeProgramMain.cpp)
  target_link_libraries(tessary_fake_program PRIVATE platform_selfupdate_native nlohmann_json::nlohmann_json)
  set_target_properties(tessary_fake_program PROPERTIES AUTOMOC OFF)

  tm_add_test(selfupdate_native_test PREFIX "platform." QT_MAIN NO_MOC TIMEOUT 120
    SOURCES tests/platform/selfupdate/NativeInstallTest.cpp
    LIBS platform_selfupdate tessary_core
    DEFINES TESSARY_TEST_HELPER="bin/$<TARGET_FILE_NAME:tessary-install-helper-testhooks>"
      TESSARY_FAKE_PROGRAM="bin/$<TARGET_FILE_NAME:tessary_fake_program>"
    DEPENDS tessary-install-helper-testhooks tessary_fake_program)
endif()
