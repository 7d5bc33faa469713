# The app lock: the wrong-PIN back-off and the owner confirmation against a scripted device
# authentication, the login-password check and its back-off through a private PAM stack
# (pam_wrapper with pam_matrix, never the machine's accounts), and the lock screens (headless).
if(TARGET tm_lock)
  tm_add_test(lock_service_test PREFIX "lock."
    SOURCES tests/app/lock/LockServiceTest.cpp tests/app/lock/LockTestMain.cpp
    LIBS tm_lock Qt6::Test
    INCLUDES ${CMAKE_SOURCE_DIR}/tests
    DEFINES TM_TEST_DATA="${TM_SOURCE_FROM_BUILD}/tests/data")

  find_package(pam_wrapper QUIET CONFIG)
  if(pam_wrapper_FOUND)
    # The stack is written at configure time: pam_wrapper reads its service folder when loaded.
    set(_pam ${CMAKE_BINARY_DIR}/tests/pam)
    file(MAKE_DIRECTORY ${_pam}/services)
    file(WRITE ${_pam}/passdb "tmowner:right horse battery:tallowmark_test\n")
    file(WRITE ${_pam}/services/tallowmark_test
      "auth required ${PAM_WRAPPER_MODULE_DIR}/pam_matrix.so passdb=${_pam}/passdb\n"
      "account required ${PAM_WRAPPER_MODULE_DIR}/pam_matrix.so passdb=${_pam}/passdb\n")
    tm_add_test(lock_pam_test PREFIX "lock."
      SOURCES tests/app/lock/PamPasswordCheckTest.cpp tests/app/lock/LockTestMain.cpp
      LIBS tm_lock Qt6::Test
      INCLUDES ${CMAKE_SOURCE_DIR}/tests
      DEFINES TM_TEST_DATA="${TM_SOURCE_FROM_BUILD}/tests/data"
      ENV LD_PRELOAD=${PAM_WRAPPER_LIBRARY} PAM_WRAPPER=1 PAM_WRAPPER_SERVICE_DIR=${_pam}/services)
  endif()

  if(TM_UI)
    tm_add_test(lock_screen_test PREFIX "lock." TIMEOUT 60
      SOURCES tests/app/lock/ui/LockScreenTest.cpp tests/app/shell/ShellTestMain.cpp
      LIBS tm_lock_ui tm_shell tm_notify Qt6::Test
      INCLUDES ${CMAKE_SOURCE_DIR}/tests
      ENV "QT_QPA_PLATFORM=offscreen")
    # The lock over the program's whole window: its pages, menu items and shortcuts.
    if(TARGET tm_app)
      tm_add_main_shell_test(app_lock_cover_test tests/app/app/AppLockCoverTest.cpp)
    endif()
  endif()
endif()
