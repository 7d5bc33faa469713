# The main window and the app lock end to end under a virtual X server: a website's sign-in
# request copied to the clipboard, pasted with Ctrl+Shift+V and approved with the keyboard; the
# screen lock turned on in Settings, the program restarted locked and unlocked with the PIN; and
# the owner's confirmation before a sign-in.
if(TARGET tm_e2e_support AND TARGET tm_testsite)
  # The other desktop program that copied the request: it holds the X clipboard.
  add_executable(tm_clipboard_owner ${CMAKE_SOURCE_DIR}/tests/e2e/ClipboardOwner.cpp)
  target_link_libraries(tm_clipboard_owner PRIVATE Qt6::Gui)

  set(_main_e2e_env "TM_CLIPBOARD_BIN=$<TARGET_FILE:tm_clipboard_owner>")
  # Without it the machine's own PAM stack decides whether the login password is offered.
  if(pam_wrapper_FOUND)
    list(APPEND _main_e2e_env "TM_E2E_PAM_PRELOAD=${PAM_WRAPPER_LIBRARY}"
      "TM_E2E_PAM_SERVICES=${CMAKE_BINARY_DIR}/tests/pam/services")
  endif()
  tm_add_e2e_test(main_window_e2e_test NAME e2e.main SOURCE MainWindowE2ETest.cpp TIMEOUT 240 COST 30 LIBS tm_testsite
    DEPENDS tm_clipboard_owner ENV ${_main_e2e_env})
endif()
