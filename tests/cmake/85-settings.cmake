# The settings screens (headless): menu, detail, the dialogs and the pages, with the lock flows
# they start and the application frame for the theme switch.
if(TM_UI AND TARGET tm_settings_ui)
  add_executable(settings_screens_test ${CMAKE_SOURCE_DIR}/tests/app/settings/SettingsScreensTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp)
  target_link_libraries(settings_screens_test PRIVATE tm_settings_ui tm_app Qt6::Test GTest::gtest)
  target_include_directories(settings_screens_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(settings_screens_test TEST_PREFIX "settings." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
endif()
