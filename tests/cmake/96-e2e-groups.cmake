# Presence across a key rotation on loopback: the headless peer and two processes of the
# messaging driver.
if(TARGET tm_msgdriver)
  tm_add_test(tm_presence_rotation_test PREFIX "messaging." QT_MAIN HOME presence_rotation TIMEOUT 120
    SOURCES tests/app/messaging/PresenceRotationTest.cpp
    LIBS Qt6::Core
    INCLUDES ${CMAKE_SOURCE_DIR}/tests/app/messaging
    DEFINES TM_MSGDRIVER_PATH="$<TARGET_FILE:tm_msgdriver>" TM_PEER_PATH="$<TARGET_FILE:tallowmark-peer>"
      TM_CORE_DIR="${CMAKE_BINARY_DIR}/core"
    DEPENDS tm_msgdriver tallowmark-peer
    ENV "QT_QPA_PLATFORM=offscreen")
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
