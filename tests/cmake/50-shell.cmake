# Screen tests of the application frame (headless), the host's channels and the end-to-end start.
if(TM_UI)
  add_executable(shell_test
    ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/ui/ShellPaletteTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/ui/ShellElementsTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/ui/ShellNavigationTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellFrameTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTitleTest.cpp)
  target_link_libraries(shell_test PRIVATE tm_app tm_shell_ui tm_activity Qt6::Test GTest::gtest)
  gtest_discover_tests(shell_test TEST_PREFIX "shell." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  add_executable(runner_host_test ${CMAKE_SOURCE_DIR}/tests/runner/RunnerHostTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp)
  target_link_libraries(runner_host_test PRIVATE runner_host platform_base platform_selfupdate_native tm_ui
    Qt6::Test GTest::gtest)
  gtest_discover_tests(runner_host_test TEST_PREFIX "runner." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")

  # The desktop's colour scheme through a stand-in portal on a private session bus.
  add_executable(shell_brightness_test ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellBrightnessTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp)
  target_link_libraries(shell_brightness_test PRIVATE tm_ui Qt6::DBus Qt6::Test GTest::gtest)
  gtest_discover_tests(shell_brightness_test TEST_PREFIX "shell." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)

  # The start-up sequence in process, against the real core; each case runs in its own process.
  # One variable only: the discovered tests keep just the first entry of a list (the test main
  # makes the platform offscreen).
  if(TARGET App)
    add_executable(shell_startup_test ${CMAKE_SOURCE_DIR}/tests/app/app/ShellStartupTest.cpp
      ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp)
    target_link_libraries(shell_startup_test PRIVATE App Qt6::Test GTest::gtest)
    gtest_discover_tests(shell_startup_test TEST_PREFIX "shell." DISCOVERY_TIMEOUT 30
      PROPERTIES ENVIRONMENT "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core" TIMEOUT 60)
  endif()

  # The real program twice on one data directory under a virtual X server the test starts.
  find_package(X11 QUIET)
  find_program(TM_XVFB Xvfb)
  if(TARGET Runner AND X11_FOUND AND TM_XVFB)
    add_executable(shell_e2e_test ${CMAKE_SOURCE_DIR}/tests/e2e/StartupE2ETest.cpp
      ${CMAKE_SOURCE_DIR}/tests/e2e/XServer.cpp)
    target_link_libraries(shell_e2e_test PRIVATE Qt6::Gui X11::X11 GTest::gtest)
    add_test(NAME e2e.startup COMMAND shell_e2e_test)
    set_tests_properties(e2e.startup PROPERTIES TIMEOUT 180
      ENVIRONMENT "TALLOWMARK_BIN=$<TARGET_FILE:Runner>;AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core")
  endif()
endif()
