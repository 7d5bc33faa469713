# Website sign-in: the request reader, the callback exchange against the test website, and the
# authorize sheet (headless).
if(TARGET tm_signin)
  set(_signin_env
    "QT_QPA_PLATFORM=offscreen"
    "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/tests-tmp/signin/data"
    "XDG_CONFIG_HOME=${CMAKE_BINARY_DIR}/tests-tmp/signin/config"
    "XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/tests-tmp/signin/cache"
    "XDG_RUNTIME_DIR=${CMAKE_BINARY_DIR}/tests-tmp/signin/runtime"
    "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core")

  add_executable(signin_logic_test
    ${CMAKE_SOURCE_DIR}/tests/src/LoginRequestTest.cpp)
  target_link_libraries(signin_logic_test PRIVATE tm_signin GTest::gtest_main)
  gtest_discover_tests(signin_logic_test TEST_PREFIX "signin." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "${_signin_env}")

  add_executable(signin_callback_test
    ${CMAKE_SOURCE_DIR}/tests/src/SignInCallbackTest.cpp)
  target_link_libraries(signin_callback_test PRIVATE tm_signin tm_testsite GTest::gtest)
  gtest_discover_tests(signin_callback_test TEST_PREFIX "signin." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "${_signin_env}")

  add_executable(signin_model_test
    ${CMAKE_SOURCE_DIR}/tests/src/AuthorizeSheetModelTest.cpp)
  target_link_libraries(signin_model_test PRIVATE tm_signin Qt6::Test GTest::gtest)
  gtest_discover_tests(signin_model_test TEST_PREFIX "signin." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "${_signin_env}")

  if(TM_UI)
    add_executable(signin_sheet_test
      ${CMAKE_SOURCE_DIR}/tests/src/AuthorizeSheetTest.cpp)
    target_link_libraries(signin_sheet_test PRIVATE tm_signin tm_testsite Qt6::Test GTest::gtest)
    # The sheet signs with the real core, which the bindings load from AMBREL_CORE_DIR.
    add_dependencies(signin_sheet_test ambrel_core)
    gtest_discover_tests(signin_sheet_test TEST_PREFIX "signin." DISCOVERY_TIMEOUT 30
      PROPERTIES ENVIRONMENT "${_signin_env}" TIMEOUT 120)
  endif()
endif()
