# Website sign-in: the request reader, the callback exchange against the test website, and the
# authorize sheet (headless). Each test program points XDG_* at a temporary folder of its own
# and finds the built core through SIGNIN_TEST_CORE_DIR unless AMBREL_CORE_DIR is set.
if(TARGET tm_signin)
  tm_add_test(signin_logic_test PREFIX "signin." GTEST_MAIN
    SOURCES tests/app/signin/LoginRequestTest.cpp tests/app/signin/DocumentSigningTextsTest.cpp
    LIBS tm_signin)

  tm_add_test(signin_callback_test PREFIX "signin."
    SOURCES tests/app/signin/SignInCallbackTest.cpp
    LIBS tm_signin_ui tm_testsite Qt6::Test)

  # An endless chunked answer read by a client pinned to one busy CPU (a child process).
  tm_add_test(signin_answer_limit_test PREFIX "signin." TIMEOUT 90 SERIAL
    SOURCES tests/app/signin/AnswerLimitTest.cpp
    LIBS tm_signin tm_testsite Qt6::Test)

  tm_add_test(signin_model_test PREFIX "signin."
    SOURCES tests/app/signin/AuthorizeSheetModelTest.cpp
    LIBS tm_signin Qt6::Test)

  if(TM_UI)
    # The sheet signs with the real core.
    tm_add_test(signin_sheet_test PREFIX "signin." TIMEOUT 120 COST 30
      SOURCES tests/app/signin/ui/AuthorizeSheetTest.cpp
      LIBS tm_signin_ui tm_testsite ambrel_entry Qt6::Test
      DEFINES SIGNIN_TEST_CORE_DIR="core"
      DEPENDS ambrel_core
      ENV "QT_QPA_PLATFORM=offscreen")

    # The signature images and the pad page.
    tm_add_test(signin_pad_test PREFIX "signin." TIMEOUT 60
      SOURCES tests/app/signin/SignaturePadTest.cpp
      LIBS tm_signin_ui Qt6::Test
      ENV "QT_QPA_PLATFORM=offscreen")

    # The document-signing page and its relying-party identity; signs with the real core.
    tm_add_test(signin_docsign_test PREFIX "signin." TIMEOUT 180
      SOURCES tests/app/signin/DocumentSigningPageTest.cpp
      LIBS tm_signin_ui tm_testsite ambrel_entry Qt6::Test
      DEFINES SIGNIN_TEST_CORE_DIR="core"
      DEPENDS ambrel_core
      ENV "QT_QPA_PLATFORM=offscreen")
  endif()
endif()

# The history tabs and the request-ingest page over a scripted core (headless).
if(TARGET tm_signin_ui AND TM_UI)
  add_executable(signin_history_test
    ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/signin/HistoryTabsTest.cpp)
  target_link_libraries(signin_history_test PRIVATE tm_signin_ui Qt6::Test GTest::gtest)
  gtest_discover_tests(signin_history_test TEST_PREFIX "signin." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
endif()
