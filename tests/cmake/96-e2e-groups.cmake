# Presence across a key rotation on loopback: the headless peer and two processes of the
# messaging driver.
if(TARGET tm_msgdriver)
  tm_add_driver_test(tm_presence_rotation_test PREFIX "messaging." HOME presence_rotation TIMEOUT 120
    SOURCES tests/app/messaging/PresenceRotationTest.cpp)
endif()

# Group chats in the main window, offscreen, against the shell's scripted core.
if(TM_UI)
  tm_add_main_shell_test(main_shell_groups_test tests/app/shell/MainShellGroupsTest.cpp)
endif()
