# The main window and the app lock end to end under a virtual X server: a website's sign-in
# request copied to the clipboard, pasted with Ctrl+Shift+V and approved with the keyboard; the
# screen lock turned on in Settings, the program restarted locked and unlocked with the PIN; and
# the owner's confirmation before a sign-in.
if(TARGET tm_e2e_support AND TARGET tm_testsite)
  # The other desktop program that copied the request: it holds the X clipboard.
  add_executable(tm_clipboard_owner ${CMAKE_SOURCE_DIR}/tests/e2e/ClipboardOwner.cpp)
  target_link_libraries(tm_clipboard_owner PRIVATE Qt6::Gui)

  add_executable(main_window_e2e_test ${CMAKE_SOURCE_DIR}/tests/e2e/MainWindowE2ETest.cpp)
  target_link_libraries(main_window_e2e_test PRIVATE tm_testsite tm_e2e_support)
  add_dependencies(main_window_e2e_test Runner tm_clipboard_owner)
  set(_main_e2e_env "TALLOWMARK_BIN=$<TARGET_FILE:Runner>;AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core;TM_CLIPBOARD_BIN=$<TARGET_FILE:tm_clipboard_owner>")
  # Without it the machine's own PAM stack decides whether the login password is offered.
  if(pam_wrapper_FOUND)
    string(APPEND _main_e2e_env ";TM_E2E_PAM_PRELOAD=${PAM_WRAPPER_LIBRARY};TM_E2E_PAM_SERVICES=${CMAKE_BINARY_DIR}/tests/pam/services")
  endif()
  add_test(NAME e2e.main COMMAND main_window_e2e_test)
  set_tests_properties(e2e.main PROPERTIES TIMEOUT 240 ENVIRONMENT "${_main_e2e_env}")
endif()
