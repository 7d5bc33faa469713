# Start-up of the real program (first frame, idle memory) with a full installation; run by hand
# under a virtual X server, see README.md.
if(TM_UI AND TARGET App)
  add_executable(startup_bench ${CMAKE_CURRENT_SOURCE_DIR}/StartupBench.cpp)
  target_link_libraries(startup_bench PRIVATE App)
endif()
