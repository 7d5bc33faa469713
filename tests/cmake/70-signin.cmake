# Website sign-in: the request reader, the callback exchange against the test website, and the
# authorize sheet (headless). Each test program points XDG_* at a temporary folder of its own
# and finds the built core through SIGNIN_TEST_CORE_DIR unless AMBREL_CORE_DIR is set (a list in
# gtest_discover_tests' ENVIRONMENT property keeps only its first entry).
if(TARGET tm_signin)
  add_executable(signin_logic_test
    ${CMAKE_SOURCE_DIR}/tests/app/signin/LoginRequestTest.cpp)
  target_link_libraries(signin_logic_test PRIVATE tm_signin GTest::gtest_main)
  gtest_discover_tests(signin_logic_test TEST_PREFIX "signin." DISCOVERY_TIMEOUT 30)

  add_executable(signin_callback_test
    ${CMAKE_SOURCE_DIR}/tests/app/signin/SignInCallbackTest.cpp)
  target_link_libraries(signin_callback_test PRIVATE tm_signin_ui tm_testsite Qt6::Test GTest::gtest)
  gtest_discover_tests(signin_callback_test TEST_PREFIX "signin." DISCOVERY_TIMEOUT 30)

  add_executable(signin_model_test
    ${CMAKE_SOURCE_DIR}/tests/app/signin/AuthorizeSheetModelTest.cpp)
  target_link_libraries(signin_model_test PRIVATE tm_signin Qt6::Test GTest::gtest)
  gtest_discover_tests(signin_model_test TEST_PREFIX "signin." DISCOVERY_TIMEOUT 30)

  if(TM_UI)
    add_executable(signin_sheet_test
      ${CMAKE_SOURCE_DIR}/tests/app/signin/AuthorizeSheetTest.cpp)
    target_link_libraries(signin_sheet_test PRIVATE tm_signin_ui tm_testsite Qt6::Test GTest::gtest)
    # The sheet signs with the real core.
    add_dependencies(signin_sheet_test ambrel_core)
    target_compile_definitions(signin_sheet_test PRIVATE SIGNIN_TEST_CORE_DIR="${CMAKE_BINARY_DIR}/core")
    gtest_discover_tests(signin_sheet_test TEST_PREFIX "signin." DISCOVERY_TIMEOUT 30
      PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 120)
  endif()
endif()
