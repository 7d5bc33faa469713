# Start-up of the real program (first frame, idle memory) with a full installation; run by hand
# under a virtual X server, see README.md.
if(TM_UI AND TARGET App)
  add_executable(startup_bench ${CMAKE_CURRENT_SOURCE_DIR}/StartupBench.cpp)
  target_link_libraries(startup_bench PRIVATE App)
endif()

# The main window's cost of one incoming message in a large store; run by hand, see README.md.
if(TM_UI AND TARGET tm_shell_ui)
  add_executable(main_shell_bench ${CMAKE_CURRENT_SOURCE_DIR}/MainShellBench.cpp)
  target_link_libraries(main_shell_bench PRIVATE tm_app tm_shell_ui)
endif()
