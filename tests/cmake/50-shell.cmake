# Screen tests of the application frame (headless), the host's channels and the end-to-end start.
if(TM_UI)
  add_executable(shell_test
    ${CMAKE_SOURCE_DIR}/tests/src/ShellTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/src/ShellPaletteTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/src/ShellElementsTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/src/ShellNavigationTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/src/ShellFrameTest.cpp)
  target_link_libraries(shell_test PRIVATE tm_shell tm_stores Qt6::Test GTest::gtest)
  gtest_discover_tests(shell_test TEST_PREFIX "shell." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  add_executable(runner_host_test ${CMAKE_SOURCE_DIR}/tests/runner/RunnerHostTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/src/ShellTestMain.cpp)
  target_link_libraries(runner_host_test PRIVATE runner_host tm_shell Qt6::Test GTest::gtest)
  gtest_discover_tests(runner_host_test TEST_PREFIX "runner." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
