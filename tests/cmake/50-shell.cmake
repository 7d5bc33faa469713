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
    LIBS runner_host platform_base platform_selfupdate_native tessary_native platform_securekey tm_ui Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen")
  tm_host_build_info(runner_host_test VERSION "9.8.7" BUILD_NUMBER 987)

  # The first window on scaled screens smaller than its content size (large text, 150 %).
  foreach(_screen 1600x1000-at-150 1920x1080-at-150)
    tm_add_test(runner_window_fit_${_screen} PREFIX "runner.${_screen}."
      SOURCES tests/runner/RunnerWindowFitTest.cpp tests/app/shell/ShellTestMain.cpp
      LIBS runner_host platform_base platform_selfupdate_native tessary_native platform_securekey tm_ui Qt6::Test
      ENV "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_SOURCE_DIR}/tests/data/screens/${_screen}.json")
    tm_host_build_info(runner_window_fit_${_screen} VERSION "0.1.0" BUILD_NUMBER 1)
  endforeach()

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
    tm_add_e2e_test(shell_e2e_test NAME e2e.startup SOURCE StartupE2ETest.cpp TIMEOUT 180 LIBS QCoro6::Core)

    # A website's signing request pasted, approved and verified by the website (xdotool input).
    find_program(TM_XDOTOOL xdotool)
    if(TM_XDOTOOL AND TARGET tm_testsite)
      tm_add_e2e_test(signing_e2e_test NAME e2e.signing SOURCE SigningE2ETest.cpp TIMEOUT 240 LIBS tm_testsite)
    endif()
  endif()
endif()

# A test of the main window on the shell's scripted core, offscreen: the shell's test main and
# support with the given sources (relative to the source root).
function(tm_add_main_shell_test target)
  tm_add_test(${target} PREFIX "shell." TIMEOUT 60
    SOURCES tests/app/shell/ShellTestMain.cpp tests/app/shell/MainShellTestSupport.cpp ${ARGN}
    LIBS tm_app tm_shell_ui Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen")
endfunction()

# The main window on its own: a scripted core, scripted drains and the movable clock.
if(TM_UI)
  tm_add_main_shell_test(main_shell_test tests/app/shell/MainShellLayoutTest.cpp tests/app/shell/MainShellMessagesTest.cpp
    tests/app/shell/MainShellPollTest.cpp tests/app/shell/MainShellScreensTest.cpp tests/app/shell/LivePaletteTest.cpp
    tests/app/shell/MainShellKeyboardTest.cpp
    tests/app/shell/MainShellSearchTest.cpp)
endif()

# The main window against a desktop keyring of its own (tests/support/KeyringSession.h).
if(TM_UI AND TARGET platform_securekey)
  tm_add_test(main_shell_keyring_test PREFIX "shell." TIMEOUT 120 COST 20
    SOURCES tests/app/shell/ShellTestMain.cpp tests/app/shell/MainShellTestSupport.cpp
      tests/app/shell/MainShellKeyringTest.cpp
    LIBS tm_app tm_shell_ui platform_securekey Qt6::Test
    ENV "QT_QPA_PLATFORM=offscreen")
endif()
