# Runs every test of a target with the given environment variables. The ENVIRONMENT property of
# discovered tests keeps only the first entry of a list, so the variables go through `env`,
# which also serves the discovery run.
function(tm_test_env target)
  set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR env ${ARGN})
endfunction()

# Shared test helpers (WaitFor.h, QtTestMain.cpp, CoreHarness.h) for every test target.
include_directories(${CMAKE_SOURCE_DIR}/tests/support)
