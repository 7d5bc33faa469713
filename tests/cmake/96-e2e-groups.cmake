# Presence across a key rotation on loopback: the headless peer and two processes of the
# messaging driver.
if(TARGET tm_msgdriver)
  tm_add_driver_test(tm_presence_rotation_test PREFIX "messaging." HOME presence_rotation TIMEOUT 120
    SOURCES tests/app/messaging/PresenceRotationTest.cpp)
endif()

# Group chats in the main window, offscreen, against the shell's scripted core.
if(TM_UI)
  add_executable(main_shell_groups_test
    ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/MainShellTestSupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/MainShellGroupsTest.cpp)
  target_link_libraries(main_shell_groups_test PRIVATE tm_app tm_shell_ui Qt6::Test GTest::gtest)
  gtest_discover_tests(main_shell_groups_test TEST_PREFIX "shell." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
endif()
