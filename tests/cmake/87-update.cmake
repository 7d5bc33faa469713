# The updater glue and its files (no window), then the update dialogs headless.
if(TM_UI AND TARGET tm_update)
  tm_add_test(update_glue_test PREFIX "update." QT_MAIN
    SOURCES tests/app/update/UpdateStoresTest.cpp tests/app/update/AppUpdaterTest.cpp
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/app/update
    LIBS tm_update tm_ui
    HOME update_glue)
endif()

# The user's texts of refused releases, through the real controller against the test feed.
if(TM_UI AND TARGET tm_update AND TARGET tessary_feedscenario)
  tm_add_test(update_failure_texts_test PREFIX "update." QT_MAIN NO_MOC TIMEOUT 120
    SOURCES tests/app/update/UpdateFailureTextsTest.cpp
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/tessary
    LIBS tm_update tessary_feedscenario ZLIB::ZLIB)
endif()

if(TM_UI AND TARGET tm_update_ui)
  add_executable(update_dialogs_test ${CMAKE_SOURCE_DIR}/tests/app/update/UpdateDialogsTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/update/UpdaterMenuTest.cpp ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp)
  # The host's menu object with the application's updater in one process.
  target_link_libraries(update_dialogs_test PRIVATE tm_update_ui runner_host platform_selfupdate_native platform_securekey
    tessary_native Qt6::Test GTest::gtest)
  tm_host_build_info(update_dialogs_test VERSION "0.1.0" BUILD_NUMBER 1)
  target_include_directories(update_dialogs_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/app/update)
  gtest_discover_tests(update_dialogs_test TEST_PREFIX "update." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
endif()

# The dialog's Cancel with the real controller and transports against a feed on loopback.
if(TM_UI AND TARGET tm_update_ui AND TARGET tessary_feedscenario)
  tm_add_test(update_cancel_test PREFIX "update." TIMEOUT 120
    SOURCES tests/app/update/UpdateCancelTest.cpp
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/tessary
    LIBS tm_update_ui tessary_controller tessary_io tessary_feedscenario ZLIB::ZLIB
    ENV QT_QPA_PLATFORM=offscreen
    HOME update_cancel)
endif()
