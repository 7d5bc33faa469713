# Screen tests of the application frame (headless), the host's channels and the end-to-end start.
if(TM_UI)
  add_executable(shell_test
    ${CMAKE_SOURCE_DIR}/tests/src/ShellTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/src/ShellPaletteTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/src/ShellElementsTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/src/ShellNavigationTest.cpp)
  target_link_libraries(shell_test PRIVATE tm_shell Qt6::Test GTest::gtest)
  gtest_discover_tests(shell_test TEST_PREFIX "shell." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
