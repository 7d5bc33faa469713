# Screen tests of the application frame (headless), the host's channels and the end-to-end start.
if(TM_UI)
  tm_add_test(shell_test PREFIX "shell."
    SOURCES tests/app/shell/ShellTestMain.cpp tests/app/ui/ShellPaletteTest.cpp
      tests/app/ui/ShellElementsTest.cpp tests/app/ui/ShellNavigationTest.cpp
      tests/app/shell/ShellFrameTest.cpp tests/app/shell/ShellTitleTest.cpp
    LIBS tm_app tm_shell_ui tm_activity Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen")

  tm_add_test(runner_host_test PREFIX "runner."
    SOURCES tests/runner/RunnerHostTest.cpp tests/app/shell/ShellTestMain.cpp
    LIBS runner_host platform_base platform_selfupdate_native platform_selfupdate tm_ui Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen")
  tm_host_build_info(runner_host_test VERSION "9.8.7" BUILD_NUMBER 987)

  # The desktop's colour scheme through a stand-in portal on a private session bus.
  tm_add_test(shell_brightness_test PREFIX "shell." TIMEOUT 60
    SOURCES tests/app/shell/ShellBrightnessTest.cpp tests/app/shell/ShellTestMain.cpp
    LIBS tm_ui Qt6::DBus Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen")

  # The start-up sequence in process, against the real core; each case runs in its own process
  # (the test main makes the platform offscreen).
  if(TARGET App)
    tm_add_test(shell_startup_test PREFIX "shell." TIMEOUT 60
      SOURCES tests/app/app/ShellStartupTest.cpp tests/app/shell/ShellTestMain.cpp
      LIBS App Qt6::Test
      ENV "AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core")
  endif()

  # The real program twice on one data directory under a virtual X server the test starts.
  find_package(X11 QUIET)
  find_program(TM_XVFB Xvfb)
  if(TARGET Runner AND X11_FOUND AND X11_Xtst_FOUND AND TM_XVFB)
    # Xlib's macros (None, Status, Bool …) must not reach the files batched with it.
    set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/e2e/XServer.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    add_library(tm_e2e_support STATIC ${CMAKE_SOURCE_DIR}/tests/e2e/XServer.cpp ${CMAKE_SOURCE_DIR}/tests/e2e/AppE2E.cpp
      ${CMAKE_SOURCE_DIR}/tests/e2e/E2EMain.cpp)
    target_link_libraries(tm_e2e_support PUBLIC Qt6::Gui X11::X11 X11::Xtst GTest::gtest)
    add_executable(shell_e2e_test ${CMAKE_SOURCE_DIR}/tests/e2e/StartupE2ETest.cpp)
    target_link_libraries(shell_e2e_test PRIVATE tm_e2e_support)
    add_test(NAME e2e.startup COMMAND shell_e2e_test)
    set_tests_properties(e2e.startup PROPERTIES TIMEOUT 180
      ENVIRONMENT "TALLOWMARK_BIN=$<TARGET_FILE:Runner>;AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core")

    # A website's signing request pasted, approved and verified by the website (xdotool input).
    find_program(TM_XDOTOOL xdotool)
    if(TM_XDOTOOL AND TARGET tm_testsite)
      add_executable(signing_e2e_test ${CMAKE_SOURCE_DIR}/tests/e2e/SigningE2ETest.cpp)
      target_link_libraries(signing_e2e_test PRIVATE tm_testsite tm_e2e_support)
      add_test(NAME e2e.signing COMMAND signing_e2e_test)
      set_tests_properties(e2e.signing PROPERTIES TIMEOUT 240
        ENVIRONMENT "TALLOWMARK_BIN=$<TARGET_FILE:Runner>;AMBREL_CORE_DIR=${CMAKE_BINARY_DIR}/core")
    endif()
  endif()
endif()

# The main window on its own: a scripted core, scripted drains and the movable clock.
if(TM_UI)
  add_executable(main_shell_test
    ${CMAKE_SOURCE_DIR}/tests/app/shell/ShellTestMain.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/MainShellTestSupport.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/MainShellLayoutTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/MainShellMessagesTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/MainShellPollTest.cpp
    ${CMAKE_SOURCE_DIR}/tests/app/shell/MainShellScreensTest.cpp)
  target_link_libraries(main_shell_test PRIVATE tm_app tm_shell_ui Qt6::Test GTest::gtest)
  gtest_discover_tests(main_shell_test TEST_PREFIX "shell." DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 60)
endif()
