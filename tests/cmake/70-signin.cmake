# Website sign-in: the request reader, the callback exchange against the test website, and the
# authorize sheet (headless). Each test program points XDG_* at a temporary folder of its own
# and finds the built core through SIGNIN_TEST_CORE_DIR unless AMBREL_CORE_DIR is set.
if(TARGET tm_signin)
  tm_add_test(signin_logic_test PREFIX "signin." GTEST_MAIN
    SOURCES tests/app/signin/LoginRequestTest.cpp
    LIBS tm_signin)

  tm_add_test(signin_callback_test PREFIX "signin."
    SOURCES tests/app/signin/SignInCallbackTest.cpp
    LIBS tm_signin_ui tm_testsite Qt6::Test)

  tm_add_test(signin_model_test PREFIX "signin."
    SOURCES tests/app/signin/AuthorizeSheetModelTest.cpp
    LIBS tm_signin Qt6::Test)

  if(TM_UI)
    # The sheet signs with the real core.
    tm_add_test(signin_sheet_test PREFIX "signin." TIMEOUT 120
      SOURCES tests/app/signin/AuthorizeSheetTest.cpp
      LIBS tm_signin_ui tm_testsite Qt6::Test
      DEFINES SIGNIN_TEST_CORE_DIR="${CMAKE_BINARY_DIR}/core"
      DEPENDS ambrel_core
      ENV "QT_QPA_PLATFORM=offscreen")
  endif()
endif()
