# The app lock: the wrong-PIN back-off and the owner confirmation against a scripted device
# authentication, the login-password check through a private PAM stack (pam_wrapper with
# pam_matrix, never the machine's accounts), and the lock screens (headless).
if(TARGET tm_lock)
  add_executable(lock_service_test ${CMAKE_SOURCE_DIR}/tests/app/lock/LockServiceTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/lock/LockTestMain.cpp)
  target_link_libraries(lock_service_test PRIVATE tm_lock Qt6::Test GTest::gtest)
  target_include_directories(lock_service_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(lock_service_test TEST_PREFIX "lock." DISCOVERY_TIMEOUT 30)

  find_package(pam_wrapper QUIET CONFIG)
  if(pam_wrapper_FOUND)
    # The stack is written at configure time: pam_wrapper reads its service folder when loaded.
    set(_pam ${CMAKE_BINARY_DIR}/tests/pam)
    file(MAKE_DIRECTORY ${_pam}/services)
    file(WRITE ${_pam}/passdb "tmowner:right horse battery:tallowmark_test\n")
    file(WRITE ${_pam}/services/tallowmark_test
      "auth required ${PAM_WRAPPER_MODULE_DIR}/pam_matrix.so passdb=${_pam}/passdb\n"
      "account required ${PAM_WRAPPER_MODULE_DIR}/pam_matrix.so passdb=${_pam}/passdb\n")
    add_executable(lock_pam_test ${CMAKE_SOURCE_DIR}/tests/app/lock/PamPasswordCheckTest.cpp
      ${CMAKE_SOURCE_DIR}/tests/app/lock/LockTestMain.cpp)
    target_link_libraries(lock_pam_test PRIVATE tm_lock Qt6::Test GTest::gtest)
    target_include_directories(lock_pam_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    tm_test_env(lock_pam_test LD_PRELOAD=${PAM_WRAPPER_LIBRARY} PAM_WRAPPER=1
      PAM_WRAPPER_SERVICE_DIR=${_pam}/services)
    gtest_discover_tests(lock_pam_test TEST_PREFIX "lock." DISCOVERY_TIMEOUT 30)
  endif()

  if(TM_UI)
    add_executable(lock_screen_test ${CMAKE_SOURCE_DIR}/tests/app/lock/LockScreenTest.cpp
      ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp)
    target_link_libraries(lock_screen_test PRIVATE tm_lock_ui tm_shell Qt6::Test GTest::gtest)
    target_include_directories(lock_screen_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    gtest_discover_tests(lock_screen_test TEST_PREFIX "lock." DISCOVERY_TIMEOUT 30
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
  endif()
endif()
